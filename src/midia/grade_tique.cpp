/*
 * Turns how late a tick woke into the frames owed and the next deadline, keeping no state.
 */
#include "midia/grade_tique.hpp"

namespace brivo::midia {

PassoGrade avancar_grade(std::chrono::steady_clock::time_point prazo,
                         std::chrono::steady_clock::time_point agora) {
    if (agora < prazo) return {0, prazo};
    // Waking 45 ms late gives 45 / 20 + 1 = 3 frames, with the next deadline at `prazo` + 60 ms.
    const auto devidos = static_cast<std::size_t>((agora - prazo) / periodo_tique) + 1;
    if (devidos > recuperacao_maxima) return {recuperacao_maxima, agora + periodo_tique};
    return {devidos, prazo + static_cast<int>(devidos) * periodo_tique};
}

}  // namespace brivo::midia
