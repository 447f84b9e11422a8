#pragma once
// Apoio dos testes de diálogo através do kamailio proxy: o canal de eventos de um diálogo e o AoR
// do 7002.

#include "sip/pilha/sip_pilha_pares_sessao.hpp"

#include "dialogo_apoio.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

namespace brivo::teste_dialogo {

using Canal = std::pair<nucleo::EmissorIlimitado<EventoDialogo>, nucleo::ReceptorFila<EventoDialogo>>;

inline const sip::pilha::UriSip aor_7002 =
    sip::pilha::montar_uri_sip("7002", "pbx.test", std::nullopt, sip::pilha::Protocolo::udp);

}  // namespace brivo::teste_dialogo
