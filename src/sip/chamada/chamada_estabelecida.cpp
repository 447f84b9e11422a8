#include "sip/chamada/chamada_estabelecida.hpp"

#include "diagnostico/log.hpp"
#include "midia/sdp.hpp"
#include "nucleo/tempo.hpp"
#include "nucleo/texto.hpp"
#include "sip/alvos_log.hpp"
#include "sip/chamada/desligamento.hpp"
#include "sip/chamador.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;
using dialogo::TipoEvento;

namespace {

void responder(pilha::TransacaoServidor& tx, std::uint16_t status, std::vector<pilha::Cabecalho> extras = {},
               std::string corpo = {}) {
    auto r = tx.montar_resposta(status);
    for (auto& c : extras) r.adicionar(std::move(c.nome), std::move(c.valor));
    r.corpo = std::move(corpo);
    tx.responder(std::move(r));
}

// O par trocou o endereço da mídia no SDP dele? Então o envio passa a ir para lá (a espera à
// moda antiga, c=0.0.0.0, não move nada). Devolve o SDP lido; nada quando não há SDP ou ele
// não se lê.
std::optional<midia::SdpRemoto> seguir_par(midia::MidiaChamada& m, std::string_view sdp) {
    if (nucleo::em_branco(sdp)) return std::nullopt;
    auto lida = midia::interpretar_sdp_remoto(sdp);
    if (!lida) return std::nullopt;
    if (auto r = m.atualizar_par(sdp); !r)
        LOG_DEBUG(alvo_log::chamada, "[chamada] mídia mantida no endereço anterior: {}", r.erro());
    return std::move(*lida);
}

/// true quando o re-INVITE veio sem SDP: o nosso 200 leva então uma oferta, e a resposta do par
/// vem no ACK (RFC 3264 §4).
bool responder_reinvite(midia::MidiaChamada& m, const std::optional<std::string>& contato,
                        pilha::TransacaoServidor& tx) {
    const auto& oferta = tx.requisicao().corpo;
    // Uma oferta que leva a mídia para onde não mandamos áudio (multicast, broadcast, IPv6…)
    // recebe 488, e a sessão segue como estava (RFC 3261 §14.2): aceitá-la com 200 e ficar no
    // endereço antigo deixaria o par esperando o nosso áudio noutro lugar.
    if (auto lida = midia::interpretar_sdp_remoto(oferta)) {
        if (auto destino = midia::destino_da_midia(*lida); !destino) {
            LOG_INFO(alvo_log::chamada, "[chamada] re-INVITE recusado com 488: {}", destino.erro());
            responder(tx, 488);
            return false;
        }
    }
    seguir_par(m, oferta);
    const auto versao = m.proxima_versao_sdp();
    auto resposta =
        midia::responder_reoferta(m.sdp_local, oferta, m.em_espera->load(std::memory_order_relaxed), versao);
    // O que respondemos decide o envio: recvonly/inactive (o par em espera) param o nosso áudio,
    // sendrecv/sendonly o retomam (na nossa espera sai silêncio).
    const bool sem_envio =
        resposta.direcao == midia::DirecaoSdp::recvonly || resposta.direcao == midia::DirecaoSdp::inactive;
    m.sem_envio->store(sem_envio, std::memory_order_relaxed);
    LOG_DEBUG(alvo_log::chamada, "[sip >] resposta ao re-INVITE remoto · direção SDP={} · versão SDP={}",
              midia::nome_direcao(resposta.direcao), versao);
    std::vector<pilha::Cabecalho> extras{{"Content-Type", "application/sdp"}};
    // O 2xx de um pedido que renova o alvo leva o nosso Contact (RFC 3261 §12.2.2).
    if (contato) extras.emplace_back("Contact", "<" + *contato + ">");
    responder(tx, 200, std::move(extras), std::move(resposta.corpo));
    return nucleo::em_branco(oferta);
}

}  // namespace

void seguir_resposta_do_par(midia::MidiaChamada& m, std::string_view resposta) {
    if (auto lida = seguir_par(m, resposta)) m.sem_envio->store(lida->sem_envio, std::memory_order_relaxed);
}

std::uint64_t duracao_da_chamada(const ChamadaAtual& chamada) {
    if (!chamada.midia) return 0;
    const auto estado = chamada.midia->estado_chamada.atual();
    if (const auto* em = std::get_if<midia::fase_chamada::EmChamada>(&estado)) return em->desde_seg;
    if (const auto* fim = std::get_if<midia::fase_chamada::Encerrada>(&estado)) return fim->duracao_seg;
    return 0;
}

asio::awaitable<nucleo::Resultado<void>> encerrar_dialogo(std::shared_ptr<ChamadaAtual> chamada) {
    if (!chamada) co_return nucleo::Resultado<void>{};
    if (chamada->midia) chamada->midia->cancelamento.cancelar();
    std::shared_ptr<dialogo::DialogoConvite> d;
    if (chamada->dialogo_saida) {
        LOG_INFO(alvo_log::chamada, "[sip >] BYE da chamada de saída");
        d = chamada->dialogo_saida;
    } else if (chamada->dialogo_entrada) {
        LOG_INFO(alvo_log::chamada, "[sip >] BYE da chamada recebida");
        d = chamada->dialogo_entrada;
    } else {
        co_return nucleo::Resultado<void>{};
    }
    const auto limite = std::chrono::steady_clock::now() + prazo_desligamento;
    auto bye = d->bye();
    auto prazo = nucleo::prazo_ate(limite);
    auto r = co_await (std::move(bye) || std::move(prazo));
    DesfechoComPrazo desfecho;
    if (r.index() == 0) desfecho = std::get<0>(std::move(r));
    co_return avaliar_bye(desfecho);
}

asio::awaitable<void> acompanhar_chamada_estabelecida(std::shared_ptr<ChamadaAtual> chamada,
                                                      nucleo::ReceptorFila<dialogo::EventoDialogo> eventos) {
    if (!chamada || !chamada->midia) co_return;
    // A tarefa não é dona de nada da chamada: segurar o diálogo (dono do emissor dos eventos)
    // impediria o canal de fechar quando a pilha o larga, e segurar a mídia a deixaria (socket
    // RTP, laço da chamada, conexão com o servidor de som) viva até o diálogo acabar — 32 s
    // depois de um BYE que a central não confirma. Quem encerra a chamada aqui a larga, e a mídia
    // sai com o último handle; a tarefa segue respondendo o par até o diálogo acabar.
    const std::weak_ptr<midia::MidiaChamada> fraca = chamada->midia;
    const auto cancelamento = chamada->midia->cancelamento;
    std::optional<std::string> contato;
    if (auto d = chamada->dialogo()) contato = d->contato();
    chamada.reset();
    bool oferta_no_200 = false;
    while (auto ev = co_await eventos.receber()) {
        auto* tx = ev->transacao.get();
        switch (ev->tipo) {
        case TipoEvento::updated:
            if (!tx) break;
            if (auto midia = fraca.lock(); midia && !cancelamento.cancelado()) {
                oferta_no_200 = responder_reinvite(*midia, contato, *tx);
            } else {
                // A chamada já acabou aqui (o nosso BYE está a caminho): nada a renegociar.
                responder(*tx, 481);
            }
            break;
        case TipoEvento::ack:
            if (auto midia = fraca.lock(); midia && oferta_no_200) seguir_resposta_do_par(*midia, ev->motivo);
            oferta_no_200 = false;
            break;
        case TipoEvento::notify:
        case TipoEvento::message:
        case TipoEvento::info:
        case TipoEvento::options:
            if (tx) responder(*tx, 200);
            break;
        // Sem resposta, a central repete o pedido e pode acabar derrubando a chamada.
        case TipoEvento::refer:
            if (tx) responder(*tx, 603);
            break;
        case TipoEvento::publish:
            if (tx) responder(*tx, 501);
            break;
        case TipoEvento::terminated:
            // A camada de diálogos já respondeu 200 ao BYE da central e o entrega aqui.
            if (tx && tx->requisicao().metodo == "BYE")
                LOG_INFO(alvo_log::entrante, "[entrante] BYE recebido da central: {}", motivo_bye(tx->requisicao()));
            LOG_INFO(alvo_log::chamada, "[chamada] encerrada pela sinalização SIP: {}", ev->motivo);
            cancelamento.cancelar();
            co_return;
        default:
            break;
        }
    }
}

}  // namespace brivo::sip
