#pragma once
// O que o desligamento conclui: a frase de um CANCEL ou de um BYE que a central não confirmou
// e o fechamento do registro da chamada pela duração. O fim local (mídia parada, slots
// esvaziados) não depende de nada disto.

#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brivo::sip {

/// O desfecho de um CANCEL ou BYE esperado com prazo: nada quando o prazo venceu antes.
using DesfechoComPrazo = std::optional<nucleo::Resultado<void, pilha::ErroSip>>;

/// A frase do CANCEL de uma tentativa, com os avisos no log; sucesso quando a central confirmou.
nucleo::Resultado<void> avaliar_cancelamento(const DesfechoComPrazo& desfecho);
/// A frase do BYE de uma chamada, com os avisos no log; sucesso quando a central confirmou.
nucleo::Resultado<void> avaliar_bye(const DesfechoComPrazo& desfecho);

/// Como o desligamento fecha o registro: o status, os segundos e se o motivo da tentativa
/// passa a ser "Chamada cancelada.".
struct FechamentoDesligamento {
    std::string status;
    std::uint64_t duracao_seg = 0;
    bool cancelada = false;
};

/// Pela duração da chamada encerrada (0 sem chamada; a do estado `encerrada` quando ela já
/// tinha acabado) e por haver uma tentativa pendente; com a linha de log de cada caso.
FechamentoDesligamento fechamento_do_desligamento(std::uint64_t duracao_seg, bool havia_tentativa);

}  // namespace brivo::sip
