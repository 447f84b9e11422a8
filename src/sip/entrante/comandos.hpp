#pragma once
// Os corpos de tui_tocando, tui_atender e tui_recusar: a chamada do par que toca, da fila de
// chamadas entrantes da sessão até virar a chamada atual ou ser recusada. Recebem só os
// compartimentos do estado do aplicativo que travam.

#include "api/contatos.hpp"
#include "api/registro_chamada.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/plataforma_audio.hpp"
#include "sip/chamada/chamada.hpp"
#include "sip/chamada/comandos.hpp"
#include "sip/entrante/tocando.hpp"
#include "sip/recepcao.hpp"
#include "sip/registro/comandos.hpp"

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <memory>

namespace brivo::sip {

using SlotChamadaTocando = nucleo::TravaOrdenada<std::optional<ChamadaTocandoIdentificada>>;

/// Os compartimentos, na ordem de travas.
struct SlotsEntrante {
    SlotSessaoSip& sessao_sip;
    SlotDiscagem& discagem;
    SlotChamadaAtual& chamada_atual;
    SlotChamadaTocando& chamada_tocando;
    api::SlotSessaoPainel& sessao_painel;
    api::SlotIdRegistro& id_registro;
    api::SlotContatoAtual& contato_atual;
};

/// {"origem", "nome", "contato"} da chamada que toca, ou null. Com o compartimento vazio, tira a
/// próxima chamada da fila (as que quem ligou já desistiu ficam de fora); com uma chamada em
/// curso, ela recebe 486 e a resposta é null. Uma chamada que o chamador cancelou sai do
/// compartimento.
asio::awaitable<nlohmann::ordered_json> tui_tocando(SlotsEntrante slots);

/// O que atender usa de fora: o executor da mídia e o áudio do sistema.
struct MeiosAtender {
    asio::any_io_executor executor;
    std::shared_ptr<midia::PlataformaAudio> audio;
};

/// Atende a chamada que toca: 200 OK com a resposta SDP, mídia, chamada atual e registro
/// "entrada"; uma discagem sem resposta é cancelada e a chamada em curso desligada antes.
/// Devolve o estado da chamada nova, ou a frase da falha; a chamada que não pôde ser
/// atendida recebe 488 (oferta inutilizável) ou 500 (falha nossa), ou BYE se o 200 já saiu.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> tui_atender(SlotsEntrante slots, MeiosAtender meios,
                                                                       midia::Dispositivos dispositivos);

/// Recusa com 603 a chamada que toca e grava o registro "recusada"; sem chamada, nada.
asio::awaitable<void> tui_recusar(SlotsEntrante slots);

}  // namespace brivo::sip
