#pragma once
// O fim de uma chamada estabelecida (a mídia parada na hora, o BYE com prazo) e a tarefa que
// acompanha o diálogo dela enquanto ele vive. Nenhuma das duas toca o estado do aplicativo.

#include "nucleo/canal.hpp"
#include "nucleo/resultado.hpp"
#include "sip/chamada/chamada.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string_view>

namespace brivo::sip {

/// Quanto se espera a central confirmar um BYE ou um CANCEL.
inline constexpr std::chrono::seconds prazo_desligamento{4};

/// Os segundos que contam para o registro da chamada: os da chamada em curso, ou os do fim já
/// publicado (0 antes do primeiro segundo).
std::uint64_t duracao_da_chamada(const ChamadaAtual& chamada);

/// Para a mídia da chamada (sem esperar) e manda o BYE do diálogo dela, esperando a central no
/// máximo `prazo_desligamento`. Sucesso quando a central confirmou ou não havia o que enviar;
/// senão a frase para o usuário. A chamada acaba no aplicativo em todo caso.
asio::awaitable<nucleo::Resultado<void>> encerrar_dialogo(std::shared_ptr<ChamadaAtual> chamada);

/// A resposta do par a um re-INVITE nosso (a espera e a retomada): o nosso áudio para quando
/// ela diz a=inactive ou a=sendonly (RFC 3264 §6.1) e volta quando diz sendrecv ou recvonly, e a
/// mídia segue o par se ele mudou de endereço. Um 2xx sem SDP, ou com um que não se lê, não muda
/// nada.
void seguir_resposta_do_par(midia::MidiaChamada& midia, std::string_view resposta);

/// A tarefa de uma chamada estabelecida (lançada depois que a mídia começou): responde os
/// pedidos do par no diálogo — o re-INVITE com o nosso SDP (e a mídia segue o par se ele mudou
/// de endereço; sem SDP no re-INVITE, a resposta dele vem no ACK e é seguida do mesmo jeito), com
/// 488 o que levaria a mídia a um endereço que `midia::destino_da_midia` recusa (ela fica onde
/// estava),
/// REFER com 603, PUBLISH com 501, os demais com 200 — e, quando o diálogo termina, para a
/// mídia. Acaba nesse fim ou quando o canal de eventos fecha. Não segura a mídia: depois que a
/// chamada acaba aqui e quem a encerrou a larga, um re-INVITE recebe 481.
asio::awaitable<void> acompanhar_chamada_estabelecida(std::shared_ptr<ChamadaAtual> chamada,
                                                      nucleo::ReceptorFila<dialogo::EventoDialogo> eventos);

}  // namespace brivo::sip
