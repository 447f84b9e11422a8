// Quando a reprodução apara a fila do servidor de som: só com a fila medida acima do alvo em
// toda uma janela, nunca pela falta de pedidos do servidor.
#include "plataforma/aparo_reproducao.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brivo::plataforma {
namespace {

using namespace std::chrono_literals;
using us = std::chrono::microseconds;

// Alvo de 30 ms (o tlength que o PulseAudio dá a um fluxo de 40 ms com pedidos de 10 ms),
// folga de 10 ms, no máximo meio quadro por vez, janelas de 5 medidas.
AparoReproducao aparo_padrao() { return AparoReproducao(30ms, 10ms, 10ms, 5); }

TEST(AparoReproducao, SoAparaAFilaMedidaAcimaDoAlvoNumaJanelaInteira) {
    struct Caso {
        const char* nome;
        std::vector<std::optional<us>> medidas;
        /// O que cada medida manda jogar fora, na ordem.
        std::vector<us> aparos;
    };
    const std::optional<us> sem_hora;
    const Caso casos[] = {
        {"fila no alvo: nada", {30ms, 31ms, 29ms, 30ms, 30ms}, {0ms, 0ms, 0ms, 0ms, 0ms}},
        {"fila na folga: nada", {40ms, 40ms, 40ms, 40ms, 40ms}, {0ms, 0ms, 0ms, 0ms, 0ms}},
        {"fila abaixo do alvo (o servidor pede atrasado, tiques recuperando): nada",
         {12ms, 5ms, 0ms, 18ms, 25ms},
         {0ms, 0ms, 0ms, 0ms, 0ms}},
        {"uma medida alta na janela (a hora nova do servidor): nada",
         {30ms, 55ms, 30ms, 30ms, 30ms},
         {0ms, 0ms, 0ms, 0ms, 0ms}},
        {"fila acima da folga em toda a janela: apara no fim dela, meio quadro no máximo",
         {45ms, 46ms, 41ms, 45ms, 48ms},
         {0ms, 0ms, 0ms, 0ms, 10ms}},
        {"fila bem acima: meio quadro por janela, a janela recomeça depois do aparo",
         {90ms, 90ms, 90ms, 90ms, 90ms, 80ms, 80ms, 80ms, 80ms, 80ms},
         {0ms, 0ms, 0ms, 0ms, 10ms, 0ms, 0ms, 0ms, 0ms, 10ms}},
        {"sem a hora do servidor: não conta na janela",
         {sem_hora, 60ms, sem_hora, 60ms, 60ms, 60ms, sem_hora, 60ms},
         {0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 0ms, 10ms}},
        {"a fila desce no meio da janela: nada",
         {60ms, 60ms, 60ms, 35ms, 60ms},
         {0ms, 0ms, 0ms, 0ms, 0ms}},
    };
    for (const auto& c : casos) {
        ASSERT_EQ(c.medidas.size(), c.aparos.size()) << c.nome;
        auto aparo = aparo_padrao();
        for (std::size_t i = 0; i < c.medidas.size(); ++i)
            EXPECT_EQ(aparo.medir(c.medidas[i]), c.aparos[i]) << c.nome << ", medida " << i;
    }
    // Com um teto maior que a folga, a fila desce exatamente ao alvo, nunca abaixo.
    AparoReproducao largo(30ms, 5ms, 20ms, 2);
    EXPECT_EQ(largo.medir(38ms), 0ms);
    EXPECT_EQ(largo.medir(37ms), 7ms);
}

// Um dispositivo 1 % mais lento que o tique: a fila cresce 0,2 ms por quadro, medida a cada 5
// quadros. O aparo a segura perto do alvo, e o total aparado é o que ela cresceu.
TEST(AparoReproducao, DerivaDoDispositivoFicaPresaPertoDoAlvo) {
    auto aparo = aparo_padrao();
    us fila = 30ms;
    us aparado{0};
    us maior{0};
    for (int medida = 0; medida < 1000; ++medida) {  // 100 s de chamada
        fila += 1ms;
        maior = std::max(maior, fila);
        const auto a = aparo.medir(fila);
        fila -= a;
        aparado += a;
    }
    // O alvo, a folga e o que a fila cresce numa janela.
    EXPECT_LE(maior, 30ms + 10ms + 5ms);
    EXPECT_GE(fila, 30ms);
    EXPECT_EQ(aparado, 1000ms - (fila - 30ms));
}

}  // namespace
}  // namespace brivo::plataforma
