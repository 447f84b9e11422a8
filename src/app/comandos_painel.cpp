// Os comandos de entrada no painel: senha, código, segundo fator, QR Code e o usuário da
// sessão. Os corpos ficam em api/; aqui só os argumentos e o estado.
#include "app/areas_comandos.hpp"

#include "api/aplicar_sessao.hpp"
#include "api/entrar.hpp"
#include "api/qr.hpp"
#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

api::ServicosPainel servicos(Chamada& chamada) {
    api::ServicosPainel s;
    s.chaveiro = chamada.servicos().chaveiro;
    s.pool_bloqueio = &chamada.ambiente().runtime.pool_bloqueio();
    return s;
}

asio::awaitable<Resposta> painel_entrar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto credenciais = chamada.argumento<api::Credenciais>("credenciais");
    if (!credenciais) co_return falha(std::move(credenciais.erro()));
    auto s = servicos(chamada);
    co_return co_await api::painel_entrar(s, (*estado)->sessao_painel, std::move(*credenciais));
}

asio::awaitable<Resposta> painel_solicitar_codigo(Chamada& chamada) {
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto identificador = chamada.argumento<std::string>("identificador");
    if (!identificador) co_return falha(std::move(identificador.erro()));
    auto canal = chamada.argumento<std::optional<std::string>>("canal");
    if (!canal) co_return falha(std::move(canal.erro()));
    auto s = servicos(chamada);
    co_return co_await api::painel_solicitar_codigo(s, std::move(*base), std::move(*identificador), std::move(*canal));
}

asio::awaitable<Resposta> painel_entrar_codigo(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto email = chamada.argumento<std::string>("email");
    if (!email) co_return falha(std::move(email.erro()));
    auto codigo = chamada.argumento<std::string>("codigo");
    if (!codigo) co_return falha(std::move(codigo.erro()));
    auto s = servicos(chamada);
    co_return co_await api::painel_entrar_codigo(s, (*estado)->sessao_painel, std::move(*base), std::move(*email),
                                                 std::move(*codigo));
}

asio::awaitable<Resposta> painel_confirmar_2fa(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto temp = chamada.argumento<std::string>("tempToken");
    if (!temp) co_return falha(std::move(temp.erro()));
    auto codigo = chamada.argumento<std::string>("codigo");
    if (!codigo) co_return falha(std::move(codigo.erro()));
    auto s = servicos(chamada);
    co_return co_await api::painel_confirmar_2fa(s, (*estado)->sessao_painel, std::move(*base), std::move(*temp),
                                                 std::move(*codigo));
}

asio::awaitable<Resposta> painel_qr_gerar(Chamada& chamada) {
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto s = servicos(chamada);
    co_return co_await api::painel_qr_gerar(s, std::move(*base));
}

asio::awaitable<Resposta> painel_qr_status(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto base = chamada.argumento<std::string>("baseUrl");
    if (!base) co_return falha(std::move(base.erro()));
    auto codigo = chamada.argumento<std::string>("codigo");
    if (!codigo) co_return falha(std::move(codigo.erro()));
    auto s = servicos(chamada);
    co_return co_await api::painel_qr_status(s, (*estado)->sessao_painel, std::move(*base), std::move(*codigo));
}

asio::awaitable<Resposta> painel_usuario(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    co_return co_await api::painel_usuario((*estado)->sessao_painel);
}

constexpr std::array<DefinicaoComando, 7> comandos{{
    {"painel_entrar", painel_entrar},
    {"painel_solicitar_codigo", painel_solicitar_codigo},
    {"painel_entrar_codigo", painel_entrar_codigo},
    {"painel_confirmar_2fa", painel_confirmar_2fa},
    {"painel_qr_gerar", painel_qr_gerar},
    {"painel_qr_status", painel_qr_status},
    {"painel_usuario", painel_usuario},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_painel() { return comandos; }

}  // namespace brivo::app
