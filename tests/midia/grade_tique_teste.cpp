#include "midia/grade_tique.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace brivo::midia;
using namespace std::chrono_literals;
using relogio = std::chrono::steady_clock;

namespace {

const relogio::time_point prazo{1h};

}  // namespace

TEST(GradeTique, QuadrosDevidosEProximoPrazo) {
    struct Caso {
        const char* nome;
        relogio::duration atraso;  // de quando o tique acordou, depois do prazo
        std::size_t quadros;
        relogio::duration proximo;  // depois do prazo
    };
    const Caso casos[] = {
        {"no prazo", 0ms, 1, 20ms},
        {"7 ms atrasado: um quadro, e a grade fica onde estava", 7ms, 1, 20ms},
        {"19,9 ms atrasado", 19900us, 1, 20ms},
        {"20 ms: o prazo seguinte também venceu", 20ms, 2, 40ms},
        {"45 ms: recupera 2 quadros além do seu", 45ms, 3, 60ms},
        {"99 ms: 5 quadros, o limite", 99ms, 5, 100ms},
        {"100 ms: 6 devidos, tocam 5 e a grade recomeça de agora", 100ms, 5, 120ms},
        {"parada de 2 s: tocam 5 e a grade recomeça de agora", 2s, 5, 2s + 20ms},
        {"acordado antes do prazo (timer cancelado): nada toca", -3ms, 0, 0ms},
    };
    for (const auto& c : casos) {
        const auto passo = avancar_grade(prazo, prazo + c.atraso);
        EXPECT_EQ(passo.quadros, c.quadros) << c.nome;
        EXPECT_EQ(passo.proximo - prazo, c.proximo) << c.nome;
    }
}

// Um tique que acorda atrasado de tempos em tempos (a máquina carregada) ainda toca um quadro
// por período: tocando 1 quadro por acordar e empurrando a grade, 10 s davam só 219.
TEST(GradeTique, SobCargaTocaUmQuadroPorPeriodo) {
    const relogio::duration atrasos[] = {0ms, 7ms, 13ms, 45ms, 2ms, 61ms, 0ms, 30ms, 9ms, 95ms};
    auto proximo = prazo;
    std::size_t tocados = 0, acordou = 0;
    const auto fim = prazo + 10s;
    while (proximo < fim) {
        const auto passo = avancar_grade(proximo, proximo + atrasos[acordou++ % std::size(atrasos)]);
        tocados += passo.quadros;
        proximo = passo.proximo;
    }
    EXPECT_EQ(proximo, fim);
    EXPECT_EQ(tocados, 500u);
    EXPECT_LT(acordou, 500u);
}
