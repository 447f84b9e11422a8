#pragma once
// O conteúdo do compartimento chamada_tocando do estado do aplicativo, leve o bastante para o
// cabeçalho do estado: a chamada que toca e o contato achado para quem liga.

#include "api/contato.hpp"

#include <memory>
#include <optional>

namespace brivo::sip {

struct ChamadaTocando;

/// A chamada que toca, com o contato que a busca no painel achou para quem liga (ou nenhum).
struct ChamadaTocandoIdentificada {
    std::shared_ptr<ChamadaTocando> chamada;
    std::optional<api::Contato> contato;
};

}  // namespace brivo::sip
