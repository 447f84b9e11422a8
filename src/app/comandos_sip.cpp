// Os comandos da conexão SIP: conectar, estado, desconectar, sondar e testar. Os corpos ficam
// em sip/; aqui só os argumentos e os compartimentos do estado que cada um trava.
#include "app/areas_comandos.hpp"

#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"
#include "sip/registro/conta.hpp"
#include "sip/registro/sonda.hpp"

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

// Connects the SIP account commands of the page to the sip coroutines. Connect, probe and test
// receive a fresh service bundle whose resolver is created on the same runtime executor that the
// bundle carries. Connect and status share the lock, the session and the connecting mark through
// slots_conexao, while disconnect and probe are given the session alone. Test takes an account but
// no managed state, so it works apart from the application's session.
sip::ServicosSip servicos_sip(Chamada& chamada) {
    auto ex = chamada.ambiente().runtime.executor();
    return {ex, sip::resolvedor_do_sistema(ex), {}, sip::pilha::inspetor_pacotes_sip()};
}

// The members are matched by position, so their order must follow SlotsConexao. conectando is
// dereferenced and must therefore hold an object before any command gets here.
sip::SlotsConexao slots_conexao(EstadoApp& e) { return {e.trava_conexao, e.sessao_sip, *e.conectando}; }

asio::awaitable<Resposta> sip_conectar(Chamada& chamada) {
    auto conta = chamada.argumento<api::ContaSip>("conta");
    if (!conta) co_return falha(std::move(conta.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto s = servicos_sip(chamada);
    // This copy of the shared_ptr keeps the lock and the session alive while the connection
    // attempt is suspended.
    auto dono = *estado;
    co_return co_await sip::sip_conectar(slots_conexao(*dono), std::move(*conta), s);
}

asio::awaitable<Resposta> sip_estado(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    co_return co_await sip::sip_estado(slots_conexao(*dono));
}

asio::awaitable<Resposta> sip_desconectar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    co_await sip::sip_desconectar(dono->sessao_sip);
    // Disconnecting yields no value; the default-constructed JSON is null.
    co_return nlohmann::ordered_json();
}

asio::awaitable<Resposta> sip_sondar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    auto s = servicos_sip(chamada);
    // Probing returns a Resultado: a failure is answered with its text, a report is converted to
    // JSON by its own type's conversion.
    auto relatorio = co_await sip::sondar_central(dono->sessao_sip, s);
    if (!relatorio) co_return falha(std::move(relatorio.erro()));
    co_return nlohmann::ordered_json(*relatorio);
}

// Without a state check, an account can be tested before startup registers the state.
asio::awaitable<Resposta> sip_testar(Chamada& chamada) {
    auto conta = chamada.argumento<api::ContaSip>("conta");
    if (!conta) co_return falha(std::move(conta.erro()));
    auto s = servicos_sip(chamada);
    co_return co_await sip::sip_testar(std::move(*conta), s);
}

constexpr std::array<DefinicaoComando, 5> definicoes_sip{{
    {"sip_conectar", sip_conectar},
    {"sip_estado", sip_estado},
    {"sip_desconectar", sip_desconectar},
    {"sip_sondar", sip_sondar},
    {"sip_testar", sip_testar},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_sip() { return definicoes_sip; }

}  // namespace brivo::app
