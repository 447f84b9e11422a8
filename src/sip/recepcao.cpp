#include "sip/recepcao.hpp"

#include "diagnostico/log.hpp"
#include "diagnostico/utf8_log.hpp"
#include "sip/alvos_log.hpp"
#include "sip/chamador.hpp"
#include "nucleo/tempo.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <limits>

namespace brivo::sip {

namespace {

using pilha::TransacaoServidor;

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
    if (auto r = co_await d->rejeitar(480); !r) {
        expirou->store(false, std::memory_order_release);
        co_return;
    }
    LOG_INFO(alvo_log::entrante, "[entrante] chamada de {} sem resposta no tempo máximo do toque: 480", origem);
}

/// Um INVITE novo: uma chamada, que toca e vai para a fila.
asio::awaitable<Seguir> receber_convite(EntradasRecepcao& e, std::shared_ptr<TransacaoServidor> tx) {
    const auto ex = co_await asio::this_coro::executor;
    // Cancelado antes de chegarmos a ele: a pilha já respondeu 487.
    if (tx->cancelada()) co_return Seguir::sim;
    auto [emissor, receptor] = nucleo::canal_ilimitado<dialogo::EventoDialogo>();
    auto servidor = co_await e.dialogos->servidor(tx, std::move(emissor), e.contato);
    // Sem diálogo, a camada já respondeu 481 e escreveu a linha.
    if (!servidor) co_return Seguir::sim;
    auto d = std::move(*servidor);
    const auto& invite = tx->requisicao();
    auto chamador = identificar_chamador(invite);
    if (auto r = co_await d->tocar(); !r)
        LOG_WARN(alvo_log::entrante, "[entrante] falha ao sinalizar toque: {}", r.erro().exibir());
    if (tx->cancelada()) {
        // O CANCEL cruzou a criação do diálogo: ele fica encerrado, não na fila.
        (void)co_await d->rejeitar(487);
        co_return Seguir::sim;
    }
    ChamadaTocando chamada{std::move(chamador.origem),
                           diagnostico::sanear_utf8(invite.corpo, std::numeric_limits<std::size_t>::max()),
                           std::move(chamador.nome), d, std::move(receptor)};
    auto limite = limitar_toque(d, chamada.expirou, chamada.origem, e.toque_maximo, e.esperar, e.cancelamento);
    if (e.fila.tentar_enviar(std::move(chamada))) {
        asio::co_spawn(ex, std::move(limite), asio::detached);
        co_return Seguir::sim;
    }
    if (!e.fila.fechado()) {
        (void)co_await d->rejeitar(486);  // fila cheia: ninguém atenderia esta a tempo
        co_return Seguir::sim;
    }
    (void)co_await d->rejeitar(480);
    co_return Seguir::nao;
}

}  // namespace

std::pair<nucleo::EmissorLimitado<ChamadaTocando>, FilaEntrantes> criar_fila_entrantes() {
    return nucleo::canal_limitado<ChamadaTocando>(max_chamadas_na_fila);
}

asio::awaitable<void> receber_requisicoes(EntradasRecepcao entradas) {
    for (;;) {
        auto proximo = co_await nucleo::ate_cancelar(entradas.cancelamento, entradas.dialogos->proximo_convite());
        if (!proximo || !*proximo) co_return;
        if (co_await receber_convite(entradas, std::move(**proximo)) == Seguir::nao) co_return;
    }
}

}  // namespace brivo::sip
