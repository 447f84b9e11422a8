/*
 * Computes SIP transaction timer intervals from the table's base times: inicial gives the first
 * wait, and proximo derives the next one from the current wait.
 */
#include "sip/pilha/temporizador.hpp"

#include <algorithm>

namespace brivo::sip::pilha {

std::string_view nome_timer(Timer t) {
    switch (t) {
        case Timer::A: return "A";
        case Timer::B: return "B";
        case Timer::D: return "D";
        case Timer::E: return "E";
        case Timer::F: return "F";
        case Timer::G: return "G";
        case Timer::H: return "H";
        case Timer::I: return "I";
        case Timer::J: return "J";
        case Timer::K: return "K";
        case Timer::L: return "L";
        case Timer::M: return "M";
        case Timer::sem_resposta: return "sem_resposta";
    }
    return "?";
}

Milis TabelaTimers::inicial(Timer t, bool confiavel) const {
    switch (t) {
        case Timer::A:
        case Timer::E:
        case Timer::G: return confiavel ? Milis{0} : t1;
        case Timer::B:
        case Timer::F:
        case Timer::H:
        case Timer::L:
        case Timer::M: return 64 * t1;
        // The 32-second floor wins when t1 is small: t1 = 100 ms gives 6400, so 32000 is used,
        // while t1 = 1000 ms gives 64000.
        case Timer::D: return confiavel ? Milis{0} : std::max(Milis{32000}, 64 * t1);
        case Timer::I:
        case Timer::K: return confiavel ? Milis{0} : t4;
        case Timer::J: return confiavel ? Milis{0} : 64 * t1;
        case Timer::sem_resposta: return sem_resposta;
    }
    return Milis{0};
}

Milis TabelaTimers::proximo(Timer t, Milis atual) const {
    // Timer A doubles without a ceiling; the others stop at t2. With t2 = 4000 ms, a wait of 500
    // grows to 1000, 2000, 4000 and then stays there.
    if (t == Timer::A) return 2 * atual;
    return std::min(2 * atual, t2);
}

}  // namespace brivo::sip::pilha
