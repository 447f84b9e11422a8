/*
 * Registers an extension with the central, reports its state, drops it, and tries out an account
 * without keeping it. Connecting empties the session slot and cancels the old session before
 * registering, then stores the new one; state queries and disconnects use that same slot. One lock
 * makes connects take turns, while an atomic flag lets a query answer without waiting. A test
 * session never enters the slot.
 */
#include "sip/comandos_conexao.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"
#include "sip/alvos_log.hpp"
#include "sip/maquina_registro.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;

namespace {

void encerrar(std::shared_ptr<SessaoSip>& sessao) {
    if (!sessao) return;
    // Cancelling must come first: the reset drops only this reference, and other holders of the
    // session would not notice it.
    sessao->cancelamento.cancelar();
    sessao.reset();
}
}  // namespace

asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> sip_conectar(SlotsConexao slots, api::ContaSip conta,
                                                                        const ServicosSip& servicos) {
    nucleo::OrdemTravas posse;
    // Held to the end, so two connects cannot interleave between emptying the slot and filling it.
    auto conexao = co_await slots.trava_conexao.travar(posse);
    slots.conectando.store(true, std::memory_order_release);

    // Quem tira a sessão do compartimento a encerra ao soltá-la.
    auto anterior = (co_await nucleo::retirar(slots.sessao_sip, posse)).value_or(nullptr);
    if (anterior) {
        LOG_INFO(alvo_log::aplicativo, "[sip] derrubando o registro anterior antes de reconectar");
        encerrar(anterior);
    }
    LOG_INFO(alvo_log::aplicativo, "[sip] registrando {}@{} via {}:{} (expira em {}s)", conta.usuario, conta.dominio, conta.servidor,
             conta.porta, conta.expira);

    nucleo::Resultado<nlohmann::ordered_json> resposta = nlohmann::ordered_json();
    // The session slot is not locked during registration, so a disconnect arriving now need not
    // wait for the central.
    auto nova = co_await conectar_ramal(std::move(conta), servicos);
    if (!nova) {
        auto texto = nova.erro().exibir();
        LOG_ERROR(alvo_log::aplicativo, "[sip] registro recusado: {}", texto);
        resposta = nucleo::falha(std::move(texto));
    } else {
        // Read before the session is moved into the slot, after which nova no longer holds it.
        auto estado = (*nova)->estado_atual();
        LOG_INFO(alvo_log::aplicativo, "[sip] estado do registro: {}", forma_log(estado));
        auto guarda = co_await slots.sessao_sip.travar(posse);
        // A session found here is taken out and cancelled, since merely overwriting it would leave
        // its token untouched. The slot is released before that cancellation runs.
        auto substituida = std::move(*guarda).value_or(nullptr);
        *guarda = std::move(*nova);
        guarda.liberar();
        encerrar(substituida);
        resposta = estado_json(estado);
    }
    // Cleared while the connection lock is still held; otherwise the next connect could set the
    // flag and have this store wipe it.
    slots.conectando.store(false, std::memory_order_release);
    conexao.liberar();
    co_return resposta;
}

asio::awaitable<nlohmann::ordered_json> sip_estado(SlotsConexao slots) {
    // A connect empties the slot while it works, so without this test the answer would be
    // disconnected instead of connecting.
    if (slots.conectando.load(std::memory_order_acquire)) co_return estado_json(EstadoRegistro::conectando());
    nucleo::OrdemTravas posse;
    auto guarda = co_await slots.sessao_sip.travar(posse);
    auto estado = *guarda && **guarda ? (**guarda)->estado_atual() : EstadoRegistro::desconectado();
    co_return estado_json(estado);
}

asio::awaitable<void> sip_desconectar(SlotSessaoSip& sessao_sip) {
    nucleo::OrdemTravas posse;
    auto sessao = (co_await nucleo::retirar(sessao_sip, posse)).value_or(nullptr);
    if (sessao) {
        LOG_INFO(alvo_log::aplicativo, "[sip] encerrando o registro na central");
        encerrar(sessao);
    }
}

asio::awaitable<nlohmann::ordered_json> sip_testar(api::ContaSip conta, const ServicosSip& servicos) {
    auto nova = co_await conectar_ramal(std::move(conta), servicos);
    // A registration that fails outright becomes a state too, so the caller gets the same JSON
    // form for failures and successes.
    if (!nova) co_return estado_json(EstadoRegistro::falha(classificar_erro_registro(nova.erro().exibir()), false));
    auto sessao = std::move(*nova);
    auto rx = *sessao->estado;
    // The deadline is fixed once, outside the loop, so repeated connecting states cannot extend
    // the test.
    auto limite = std::chrono::steady_clock::now() + servicos.tempos.em(servicos.tempos.veredito_teste);
    // This initial value is the verdict when the timer wins, as that exit assigns nothing.
    EstadoRegistro veredito = EstadoRegistro::falha("A central não respondeu dentro do tempo limite.", false);
    // Uma publicação desde a partida conta como mudança: o receptor começou na versão inicial.
    for (;;) {
        // Both awaitables are rebuilt on each round because the wait consumes them.
        auto mudou = rx.mudou();
        auto prazo = nucleo::prazo_ate(limite);
        auto r = co_await (std::move(mudou) || std::move(prazo));
        if (r.index() == 1) break;
        // A false result means no further state will be published, so waiting for the deadline
        // would be pointless.
        if (!std::get<0>(r)) {
            veredito = EstadoRegistro::falha("Conexão encerrada.", false);
            break;
        }
        auto e = rx.atual();
        if (e.tipo != EstadoRegistro::Tipo::conectando) {
            veredito = e;
            break;
        }
    }
    // Each way out of the loop passes here, so even a successful test does not keep its session.
    encerrar(sessao);
    co_return estado_json(veredito);
}

}  // namespace brivo::sip
