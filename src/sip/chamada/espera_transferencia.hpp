#pragma once
// Os corpos de tui_espera (re-INVITE com a=sendonly ou a=sendrecv) e tui_transferir (REFER
// cego, e BYE quando a central o aceita). Nenhum segura compartimento enquanto espera a central.

#include "sip/entrante/comandos.hpp"

#include <chrono>

namespace brivo::sip {

/// O prazo da central para responder ao re-INVITE de espera.
inline constexpr std::chrono::seconds prazo_espera{4};

/// A espera da chamada depois do comando, ou a frase da falha. Só um 2xx muda a espera.
asio::awaitable<nucleo::Resultado<bool>> tui_espera(SlotChamadaAtual& chamada_atual, bool em_espera,
                                                    std::chrono::steady_clock::duration prazo = prazo_espera);

/// REFER cego para `destino` no domínio da sessão. Com um 2xx a chamada sai do compartimento
/// (se ainda é a mesma), recebe BYE e o registro fecha "atendida"; qualquer outro desfecho deixa
/// a chamada como estava e responde a frase.
asio::awaitable<nucleo::Resultado<void>> tui_transferir(SlotsEntrante slots, std::string destino);

}  // namespace brivo::sip
