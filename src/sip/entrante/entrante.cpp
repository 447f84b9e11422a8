#include "sip/entrante/entrante.hpp"

#include "diagnostico/log.hpp"
#include "diagnostico/utf8_log.hpp"
#include "sip/alvos_log.hpp"
#include "sip/entrante/chamador.hpp"
#include "nucleo/tempo.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <limits>

namespace brivo::sip {

namespace {

using pilha::TransacaoServidor;

void responder(const std::shared_ptr<TransacaoServidor>& tx, std::uint16_t status) {
    tx->responder(tx->montar_resposta(status));
}

/// Um pedido de dentro de um diálogo conhecido: o diálogo responde e avisa o dono dele.
void entregar_ao_dialogo(const std::shared_ptr<dialogo::DialogoConvite>& d,
                         const std::shared_ptr<TransacaoServidor>& tx) {
    const auto& req = tx->requisicao();
    if (req.metodo == "BYE") LOG_INFO(alvo_log::entrante, "[entrante] BYE recebido da central: {}", motivo_bye(req));
    if (d->fase() == dialogo::Fase::terminated) {
        // Num diálogo que acabou, um INVITE não pode abrir sessão; o resto só é confirmado.
        responder(tx, req.metodo == "INVITE" ? 481 : 200);
        return;
    }
    d->processar(tx);
}

enum class Seguir : bool { nao, sim };

bool sem_resposta_final(dialogo::Fase f) {
    return f == dialogo::Fase::calling || f == dialogo::Fase::trying || f == dialogo::Fase::early;
}

// Sem um limite, um INVITE que nunca é cancelado (uma central que reinicia durante o toque faz
// isso) tocaria para sempre, na fila ou na tela, e toda chamada de verdade ouviria ocupado: o
// proxy daria 408 pelo Timer C; aqui quem recusa é o telefone, com 480. Só observa o diálogo
// (atendida ou recusada antes, nada acontece).
asio::awaitable<void> limitar_toque(std::weak_ptr<dialogo::DialogoServidor> fraco, std::shared_ptr<std::atomic<bool>> expirou,
                                    std::string origem, std::chrono::steady_clock::duration toque_maximo,
                                    EsperarDuracao esperar, nucleo::TokenCancelamento token) {
    auto espera = esperar ? esperar(toque_maximo) : nucleo::prazo(toque_maximo);
    if (!co_await nucleo::ate_cancelar(std::move(token), std::move(espera))) co_return;
    auto d = fraco.lock();
    if (!d || !sem_resposta_final(d->fase())) co_return;
    // Marcada antes da recusa: quem acha o diálogo encerrado já sabe por quê.
    expirou->store(true, std::memory_order_release);
    if (auto r = d->rejeitar(480); !r) {
        expirou->store(false, std::memory_order_release);
        co_return;
    }
    LOG_INFO(alvo_log::entrante, "[entrante] chamada de {} sem resposta no tempo máximo do toque: 480", origem);
}

/// Um INVITE fora de diálogo: uma chamada nova, ou um re-INVITE de diálogo que não existe (481).
Seguir receber_convite(EntradasRecepcao& e, std::shared_ptr<TransacaoServidor> tx,
                       const asio::any_io_executor& ex) {
    // Cancelado antes de chegarmos a ele: a pilha já respondeu 487.
    if (tx->cancelada()) return Seguir::sim;
    auto [emissor, receptor] = nucleo::canal_ilimitado<dialogo::EventoDialogo>();
    auto servidor = e.dialogos->servidor(tx, std::move(emissor), e.contato);
    if (!servidor) {
        LOG_DEBUG(alvo_log::entrante, "[entrante] transação sem diálogo: {}", servidor.erro().exibir());
        responder(tx, 481);
        return Seguir::sim;
    }
    auto d = std::move(*servidor);
    const auto& invite = tx->requisicao();
    auto chamador = identificar_chamador(invite);
    if (auto r = d->tocar(); !r) LOG_WARN(alvo_log::entrante, "[entrante] falha ao sinalizar toque: {}", r.erro().exibir());
    if (tx->cancelada()) {
        // O CANCEL cruzou a criação do diálogo: ele fica encerrado, não na fila.
        (void)d->rejeitar(487);
        return Seguir::sim;
    }
    ChamadaTocando chamada{std::move(chamador.origem),
                           diagnostico::sanear_utf8(invite.corpo, std::numeric_limits<std::size_t>::max()),
                           std::move(chamador.nome), d, std::move(receptor)};
    auto limite = limitar_toque(d, chamada.expirou, chamada.origem, e.toque_maximo, e.esperar, e.cancelamento);
    if (e.fila.tentar_enviar(std::move(chamada))) {
        asio::co_spawn(ex, std::move(limite), asio::detached);
        return Seguir::sim;
    }
    if (!e.fila.fechado()) {
        (void)d->rejeitar(486);  // fila cheia: ninguém atenderia esta a tempo
        return Seguir::sim;
    }
    (void)d->rejeitar(480);
    return Seguir::nao;
}

Seguir tratar(EntradasRecepcao& e, std::shared_ptr<TransacaoServidor> tx, const asio::any_io_executor& ex) {
    const auto& req = tx->requisicao();
    if (req.metodo == "ACK") return Seguir::sim;  // ACK nunca tem resposta
    if (auto d = e.dialogos->buscar(req)) {
        entregar_ao_dialogo(d, tx);
        return Seguir::sim;
    }
    if (req.metodo == "INVITE") return receber_convite(e, std::move(tx), ex);
    LOG_DEBUG(alvo_log::entrante, "[entrante] recebido {}", req.metodo);
    // Um CANCEL sem INVITE pendente não tem o que cancelar (RFC 3261 §9.2).
    responder(tx, req.metodo == "CANCEL" ? 481 : 200);
    return Seguir::sim;
}

}  // namespace

std::pair<nucleo::EmissorLimitado<ChamadaTocando>, FilaEntrantes> criar_fila_entrantes() {
    return nucleo::canal_limitado<ChamadaTocando>(max_chamadas_na_fila);
}

asio::awaitable<void> receber_requisicoes(EntradasRecepcao entradas) {
    const auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto proxima = co_await nucleo::ate_cancelar(entradas.cancelamento, entradas.endpoint->proxima_requisicao());
        if (!proxima || !*proxima) co_return;
        if (tratar(entradas, std::move(**proxima), ex) == Seguir::nao) co_return;
    }
}

}  // namespace brivo::sip
