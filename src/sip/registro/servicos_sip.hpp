#pragma once
// O que a partida e as tarefas de uma sessão SIP recebem de fora.

#include "sip/pilha/endpoint_inspetor.hpp"
#include "sip/registro/conta.hpp"
#include "sip/tempos.hpp"

#include <asio/any_io_executor.hpp>

#include <memory>

namespace brivo::sip {

/// O que a partida e as tarefas da sessão usam de fora: o executor, a consulta de nomes, as
/// durações e o inspetor de pacotes.
struct ServicosSip {
    asio::any_io_executor executor;
    ResolvedorNomes resolver;
    TemposSip tempos;
    std::shared_ptr<pilha::InspetorMensagens> inspetor;
};

}  // namespace brivo::sip
