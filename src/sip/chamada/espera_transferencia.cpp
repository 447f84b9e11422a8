// Os corpos de tui_espera e tui_transferir (declarados com os outros comandos da chamada) e o fim
// de uma chamada com o seu registro.
#include "sip/chamada/comandos.hpp"

#include "diagnostico/log.hpp"
#include "midia/sdp.hpp"
#include "nucleo/tempo.hpp"
#include "nucleo/texto.hpp"
#include "sip/alvos_log.hpp"
#include "sip/chamada/chamada_estabelecida.hpp"
#include "sip/chamada/convite.hpp"
#include "sip/chamada/pedidos_chamada.hpp"
#include "sip/registro/sessao.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;
using nucleo::falha;

namespace {

/// Um handle da chamada atual; o compartimento fica com ela.
asio::awaitable<std::shared_ptr<ChamadaAtual>> copiar_chamada(SlotChamadaAtual& chamada_atual,
                                                              nucleo::OrdemTravas posse) {
    // The guard lives only until this coroutine returns, so callers talk to the central with the
    // slot unlocked. Their copy of the pointer keeps the call alive even if another command
    // empties the slot meanwhile.
    auto guarda = co_await chamada_atual.travar(std::move(posse));
    co_return guarda->value_or(nullptr);
}

}  // namespace

// Checks come first, then an SDP version is spent, the re-INVITE is raced against the deadline,
// and the answer is judged. The em_espera flag is written last, so any failure on the way leaves
// it at its old value.
asio::awaitable<nucleo::Resultado<bool>> tui_espera(SlotChamadaAtual& chamada_atual, bool em_espera,
                                                    std::chrono::steady_clock::duration prazo) {
    LOG_INFO(alvo_log::aplicativo, "[chamada] {} a chamada", em_espera ? "colocando em espera" : "retomando");
    nucleo::OrdemTravas posse;
    auto chamada = co_await copiar_chamada(chamada_atual, posse);
    if (!chamada || !chamada->midia) co_return falha("Nenhuma chamada em andamento.");
    auto& midia = *chamada->midia;
    if (midia.cancelamento.cancelado()) co_return falha("A chamada já foi encerrada.");
    // Asking for the state already in force succeeds without sending a re-INVITE or spending an
    // SDP version.
    if (midia.em_espera->load(std::memory_order_relaxed) == em_espera) co_return em_espera;

    // In SDP, sendonly says this side sends but does not want to receive, while sendrecv restores
    // both directions.
    const std::string_view direcao = em_espera ? "sendonly" : "sendrecv";
    // A versão gasta fica gasta, mesmo que a central recuse: nenhum SDP repete uma versão.
    const auto versao = midia.proxima_versao_sdp();
    auto corpo = midia::reescrever_direcao_sdp(midia.sdp_local, direcao, versao);
    LOG_INFO(alvo_log::chamada, "[sip >] re-INVITE para {} a espera · direção SDP={} · versão SDP={}",
             em_espera ? "ativar" : "retomar", direcao, versao);
    LOG_DEBUG(alvo_log::chamada, "[sip >] SDP do re-INVITE:\n{}", corpo);

    auto dialogo = chamada->dialogo();
    if (!dialogo) co_return falha("Chamada sem diálogo ativo.");
    std::vector<pilha::Cabecalho> extras{{"Content-Type", "application/sdp"}};
    auto pedido = dialogo->requisicao("INVITE", std::move(extras), std::move(corpo));
    // Neither awaitable has started yet: the request and the timer both begin at the co_await
    // below, so the deadline covers the whole exchange.
    auto limite = nucleo::prazo(prazo);
    // The first to finish cancels the other, and the variant's index tells which it was: 0 for the
    // answer, 1 for the timer. Cancelling the request only abandons the wait, since its
    // transaction goes on inside the stack.
    auto r = co_await (std::move(pedido) || std::move(limite));
    if (r.index() == 1) co_return falha("A central não confirmou a alteração da espera a tempo.");
    // The token is read again because the call may have ended while the request was in flight,
    // after the check made at the start.
    auto avaliada = avaliar_resposta_espera(std::get<0>(r), midia.cancelamento.cancelado());
    if (!avaliada) co_return falha(std::move(avaliada.erro()));
    midia.em_espera->store(em_espera, std::memory_order_relaxed);
    // The double dereference is valid because the evaluation above has already turned away both a
    // stack error and an empty answer.
    seguir_resposta_do_par(midia, (*std::get<0>(r))->corpo);
    LOG_INFO(alvo_log::chamada, "[chamada] espera {} pela central", em_espera ? "ativada" : "retomada");
    co_return em_espera;
}

// Collects the domain and the call under short locks, sends the REFER with none held, and hangs up
// only if the slot still holds the same call afterwards.
asio::awaitable<nucleo::Resultado<void>> tui_transferir(SlotSessaoSip sessao_sip, SlotsChamada s, std::string destino) {
    nucleo::OrdemTravas posse;
    std::string dominio;
    {
        // This scope frees the session lock before the call slot is locked. The domain is copied
        // out because it is still needed once the guard is gone. An empty slot and a null session
        // both count as not connected.
        auto sessao = co_await sessao_sip.travar(posse);
        if (!*sessao || !**sessao) co_return falha("O ramal não está conectado.");
        dominio = texto_dominio((**sessao)->uri_registro);
    }
    LOG_INFO(alvo_log::aplicativo, "[chamada] transferindo para {} no domínio {}", nucleo::aparar_espacos(destino), dominio);
    auto chamada = co_await copiar_chamada(s.chamada_atual, posse);
    if (!chamada) co_return falha("Nenhuma chamada em andamento.");
    auto uri = destino_transferencia(destino, dominio);
    if (!uri) co_return falha(std::move(uri.erro()));
    auto dialogo = chamada->dialogo();
    if (!dialogo) co_return falha("Chamada sem diálogo ativo.");

    // The angle brackets keep any parameters inside the URI from being read as parameters of the
    // Refer-To header.
    std::vector<pilha::Cabecalho> extras{{"Refer-To", "<" + pilha::escrever(*uri) + ">"}};
    // No timer is raced against this request, unlike the hold: the wait lasts until the dialog
    // delivers an outcome.
    auto resposta = co_await dialogo->requisicao("REFER", std::move(extras));
    // Só o 2xx desliga: recusada, a transferência deixa o usuário com a chamada.
    if (auto aceita = avaliar_resposta_transferencia(resposta); !aceita) co_return falha(std::move(aceita.erro()));

    bool retirada = false;
    {
        auto slot = co_await s.chamada_atual.travar(posse);
        // Pointer identity tells whether this is still the transferred call; an emptied slot also
        // fails the test. Testing and resetting under one lock keeps another command from swapping
        // the call in between.
        if (*slot && **slot == chamada) {
            slot->reset();
            retirada = true;
        }
    }
    // Trocada enquanto o REFER corria: a chamada nova não é desligada por esta transferência.
    if (!retirada) co_return nucleo::Resultado<void>{};
    // The slot guard is already gone here, so the hang-up does not block other commands on the
    // current call.
    co_return co_await encerrar_e_registrar(s.contato_atual, s.id_registro_chamada, s.sessao_painel, std::move(chamada),
                                           std::move(posse));
}

asio::awaitable<nucleo::Resultado<void>> encerrar_e_registrar(api::SlotContatoAtual& contato_atual,
                                                              api::SlotIdRegistro& id_registro,
                                                              api::SlotSessaoPainel& sessao_painel,
                                                              std::shared_ptr<ChamadaAtual> chamada,
                                                              nucleo::OrdemTravas posse) {
    // Measured before hanging up, so the time spent ending the dialog is not counted as talk time.
    const auto duracao = duracao_da_chamada(*chamada);
    // Copied now because the next line gives the call away.
    auto registro = chamada->registro;
    auto fim = co_await encerrar_dialogo(std::move(chamada));
    // The record is closed whatever fim holds; a failed hang-up is reported only after that.
    co_await api::fechar_registro_chamada(contato_atual, id_registro, sessao_painel, std::move(registro), "atendida",
                                          duracao, std::move(posse));
    co_return fim;
}

}  // namespace brivo::sip
