// Os comandos do painel: entrada por senha, código, segundo fator e QR Code, o usuário da
// sessão, restauração e saída, histórico e contatos. Os corpos ficam em api/; aqui só os
// argumentos e o estado.
#include "app/areas_comandos.hpp"

#include "api/aplicar_sessao.hpp"
#include "api/contatos.hpp"
#include "api/entrar.hpp"
#include "api/historico.hpp"
#include "api/qr.hpp"
#include "api/restaurar_sessao.hpp"
#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

// Carries the panel requests of the page to the api coroutines and forwards their answers without
// further handling, except for sign-out, which is answered with null. The sign-in, code, QR,
// restore and sign-out bodies build a bundle with the keyring and the blocking pool through
// servicos_painel, while user, history and contact lookups need just a slot of the state. Bodies
// that use the managed state ask for it before reading arguments, so until startup registers it
// they fail whatever the page sent.
api::ServicosPainel servicos_painel(Chamada& chamada) {
    api::ServicosPainel s;
    s.chaveiro = chamada.servicos().chaveiro;
    s.pool_bloqueio = &chamada.ambiente().runtime.pool_bloqueio();
    return s;
}

// The credentials come as one nested object converted in a single step, so a bad field inside it
// is reported under the argument name credenciais.
asio::awaitable<Resposta> painel_entrar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto credenciais = chamada.argumento<api::Credenciais>("credenciais");
    if (!credenciais) co_return falha(std::move(credenciais.erro()));
    auto s = servicos_painel(chamada);
    // The session slot belongs to the object held by the local estado. That local and s live in
    // the coroutine frame, so both remain valid until the awaited sign-in finishes.
    co_return co_await api::painel_entrar(s, (*estado)->sessao_painel, std::move(*credenciais));
}

// Asking for a code does not use the managed state, so this command can be answered before startup
// has registered it.
asio::awaitable<Resposta> painel_solicitar_codigo(Chamada& chamada) {
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto identificador = chamada.argumento<std::string>("identificador");
    if (!identificador) co_return falha(std::move(identificador.erro()));
    // Absent and null both arrive as an empty optional, which is passed on as it is; a value of
    // another type is still an argument error.
    auto canal = chamada.argumento<std::optional<std::string>>("canal");
    if (!canal) co_return falha(std::move(canal.erro()));
    auto s = servicos_painel(chamada);
    co_return co_await api::painel_solicitar_codigo(s, std::move(*base), std::move(*identificador), std::move(*canal));
}

// Arguments are read one at a time and the first bad one ends the command: a request with baseUrl
// alone gets the error for email, and codigo is not looked at.
asio::awaitable<Resposta> painel_entrar_codigo(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto email = chamada.argumento<std::string>("email");
    if (!email) co_return falha(std::move(email.erro()));
    auto codigo = chamada.argumento<std::string>("codigo");
    if (!codigo) co_return falha(std::move(codigo.erro()));
    auto s = servicos_painel(chamada);
    co_return co_await api::painel_entrar_codigo(s, (*estado)->sessao_painel, std::move(*base), std::move(*email),
                                                 std::move(*codigo));
}

// Nothing from the earlier sign-in step is kept here, so the page has to send back tempToken
// together with the code and the same kind of baseUrl argument.
asio::awaitable<Resposta> painel_confirmar_2fa(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto temp = chamada.argumento<std::string>("tempToken");
    if (!temp) co_return falha(std::move(temp.erro()));
    auto codigo = chamada.argumento<std::string>("codigo");
    if (!codigo) co_return falha(std::move(codigo.erro()));
    auto s = servicos_painel(chamada);
    co_return co_await api::painel_confirmar_2fa(s, (*estado)->sessao_painel, std::move(*base), std::move(*temp),
                                                 std::move(*codigo));
}

// Generating a QR code touches no session slot, hence no state check; that begins with
// painel_qr_status.
asio::awaitable<Resposta> painel_qr_gerar(Chamada& chamada) {
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto s = servicos_painel(chamada);
    co_return co_await api::painel_qr_gerar(s, std::move(*base));
}

// Works on the session slot, unlike the generation step. The page supplies baseUrl and the code
// again on each query, because this layer remembers nothing between the two commands.
asio::awaitable<Resposta> painel_qr_status(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto codigo = chamada.argumento<std::string>("codigo");
    if (!codigo) co_return falha(std::move(codigo.erro()));
    auto s = servicos_painel(chamada);
    co_return co_await api::painel_qr_status(s, (*estado)->sessao_painel, std::move(*base), std::move(*codigo));
}

// Needs neither the keyring nor the blocking pool: the answer is drawn from the session slot
// alone.
asio::awaitable<Resposta> painel_usuario(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    co_return co_await api::painel_usuario((*estado)->sessao_painel);
}

// Takes no arguments from the page; what the restore works with is the service bundle and the
// session slot.
asio::awaitable<Resposta> painel_restaurar_sessao(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto s = servicos_painel(chamada);
    co_return co_await api::painel_restaurar_sessao(s, (*estado)->sessao_painel);
}

asio::awaitable<Resposta> painel_sair(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto s = servicos_painel(chamada);
    // The await gives no result to test, so once the state exists the page gets null when sign-out
    // completes. The null is sent after the await, which lets the page treat the answer as the end
    // of the operation.
    co_await api::painel_sair(s, (*estado)->sessao_painel);
    co_return nullptr;
}

asio::awaitable<Resposta> painel_historico(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    // The type bounds the amount to 0 through 65535. An explicit 0 stays distinct from no amount,
    // which arrives as an empty optional.
    auto quantidade = chamada.argumento<std::optional<std::uint16_t>>("quantidade");
    if (!quantidade) co_return falha(std::move(quantidade.erro()));
    co_return co_await api::painel_historico((*estado)->sessao_painel, *quantidade);
}

asio::awaitable<Resposta> painel_buscar_contatos(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    // The term is required, but an empty string counts as present and is passed on.
    auto termo = chamada.argumento<std::string>("termo");
    if (!termo) co_return falha(std::move(termo.erro()));
    co_return co_await api::painel_buscar_contatos((*estado)->sessao_painel, std::move(*termo));
}

// Looks up the number given by the page through the panel session. It does not use contato_atual,
// the slot that the next command reads.
asio::awaitable<Resposta> tui_identificar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto numero = chamada.argumento<std::string>("numero");
    if (!numero) co_return falha(std::move(numero.erro()));
    co_return co_await api::tui_identificar((*estado)->sessao_painel, std::move(*numero));
}

// Reads the same contato_atual member that the call commands pass to sip in their slots, so it
// needs no number from the page and no panel session.
asio::awaitable<Resposta> tui_contato_atual(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    co_return co_await api::tui_contato_atual((*estado)->contato_atual);
}

// These names are the exact strings the page uses, so renaming a function is harmless but changing
// a string breaks its caller.
constexpr std::array<DefinicaoComando, 13> definicoes_painel{{
    {"painel_entrar", painel_entrar},
    {"painel_solicitar_codigo", painel_solicitar_codigo},
    {"painel_entrar_codigo", painel_entrar_codigo},
    {"painel_confirmar_2fa", painel_confirmar_2fa},
    {"painel_qr_gerar", painel_qr_gerar},
    {"painel_qr_status", painel_qr_status},
    {"painel_usuario", painel_usuario},
    {"painel_restaurar_sessao", painel_restaurar_sessao},
    {"painel_sair", painel_sair},
    {"painel_historico", painel_historico},
    {"painel_buscar_contatos", painel_buscar_contatos},
    {"tui_identificar", tui_identificar},
    {"tui_contato_atual", tui_contato_atual},
}};

}  // namespace

// The span points to a constant array with static storage, so callers may keep it for the life of
// the program without copying the rows.
std::span<const DefinicaoComando> comandos_painel() { return definicoes_painel; }

}  // namespace brivo::app
