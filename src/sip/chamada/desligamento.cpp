/*
 * Turns the outcome of a CANCEL or BYE into success or a phrase, and picks how the call record is
 * closed. Both evaluators read two layers: an empty optional means the deadline passed, and an
 * error inside it came from the stack.
 */
#include "sip/chamada/desligamento.hpp"

#include "diagnostico/log.hpp"
#include "sip/alvos_log.hpp"

namespace brivo::sip {

using nucleo::falha;

nucleo::Resultado<void> avaliar_cancelamento(const DesfechoComPrazo& desfecho) {
    if (!desfecho) {
        LOG_WARN(alvo_log::chamada, "[chamada] central não confirmou o cancelamento no prazo");
        return falha("A central não confirmou o cancelamento da chamada.");
    }
    // The outer check must come first, since dereferencing an empty optional is undefined
    // behaviour.
    if (!*desfecho) {
        const std::string descricao = desfecho->erro().exibir();
        LOG_WARN(alvo_log::chamada, "[chamada] falha ao cancelar na central: {}", descricao);
        return falha("A central não confirmou o cancelamento: " + descricao);
    }
    return {};
}

nucleo::Resultado<void> avaliar_bye(const DesfechoComPrazo& desfecho) {
    if (!desfecho) {
        LOG_WARN(alvo_log::chamada, "[chamada] central não confirmou o desligamento no prazo");
        return falha("A chamada foi encerrada no aplicativo, mas a central não confirmou o desligamento.");
    }
    if (!*desfecho) {
        const std::string descricao = desfecho->erro().exibir();
        LOG_WARN(alvo_log::chamada, "[chamada] falha ao encerrar na central: {}", descricao);
        return falha("A chamada foi encerrada no aplicativo, mas a central recusou o desligamento: " + descricao);
    }
    return {};
}

// Duration outranks a pending attempt: 42 seconds with an attempt still gives "atendida" and 42.
// With zero seconds, the attempt decides between "cancelada" and "nao_atendida".
FechamentoDesligamento fechamento_do_desligamento(std::uint64_t duracao_seg, bool havia_tentativa) {
    if (duracao_seg > 0) {
        LOG_INFO(alvo_log::aplicativo, "[chamada] encerrada pelo atendente · atendida · {}s", duracao_seg);
        return {"atendida", duracao_seg, false};
    }
    if (!havia_tentativa) {
        LOG_INFO(alvo_log::aplicativo, "[chamada] encerrada pelo atendente · nao_atendida · 0s");
        return {"nao_atendida", 0, false};
    }
    return {"cancelada", 0, true};
}

}  // namespace brivo::sip
