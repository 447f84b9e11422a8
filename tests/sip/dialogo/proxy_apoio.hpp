#pragma once
// Apoio dos testes de diálogo através do kamailio proxy: o canal de eventos de um diálogo, o AoR
// do 7002 e a entrega do próximo pedido que chega a um ramal.

#include "sip/pilha/sip_pilha_pares_sessao.hpp"

#include "dialogo_apoio.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

namespace brivo::teste_dialogo {

using Canal = std::pair<nucleo::EmissorIlimitado<EventoDialogo>, nucleo::ReceptorFila<EventoDialogo>>;

inline const sip::pilha::UriSip aor_7002 =
    sip::pilha::montar_uri_sip("7002", "pbx.test", std::nullopt, sip::pilha::Protocolo::udp);

/// O próximo pedido que chega ao ramal, entregue ao diálogo dele quando casa com um.
inline std::shared_ptr<sip::pilha::TransacaoServidor> proximo(teste_pilha::Ambiente& amb, teste_pilha::Sessao& s,
                                                         CamadaDialogos& c) {
    auto t = teste_pilha::rodar(amb.rt.executor(), s.ep->proxima_requisicao(), 15s);
    if (!t || !*t) throw std::runtime_error("nenhum pedido chegou");
    if (auto d = c.buscar((*t)->requisicao())) d->processar(*t);
    return *t;
}

}  // namespace brivo::teste_dialogo
