// Quando a reprodução apara a fila do servidor de som (só com a fila medida acima do alvo em
// toda uma janela, nunca pela falta de pedidos do servidor) e quando pede um quadro a mais (só
// com a fila medida abaixo do alvo em toda uma janela).
#include "plataforma/aparo_reproducao.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

namespace brivo::plataforma {
namespace {

using namespace std::chrono_literals;
using us = std::chrono::microseconds;

// Alvo de 30 ms (o tlength que o PulseAudio dá a um fluxo de 40 ms com pedidos de 10 ms),
// folga de 10 ms, no máximo meio quadro por vez, janelas de 5 medidas.
AparoReproducao aparo_padrao() { return AparoReproducao(30ms, 10ms, 10ms, 5); }

struct Caso {
    const char* nome;
    std::vector<std::optional<us>> medidas;
    /// O que cada medida manda jogar fora, na ordem.
    std::vector<us> aparos;
};

/// Cada caso num aparo novo, feito por `novo`.
void conferir(AparoReproducao (*novo)(), std::initializer_list<Caso> casos) {
    for (const auto& c : casos) {
        ASSERT_EQ(c.medidas.size(), c.aparos.size()) << c.nome;
        auto aparo = novo();
        for (std::size_t i = 0; i < c.medidas.size(); ++i)
            EXPECT_EQ(aparo.medir(c.medidas[i]), c.aparos[i]) << c.nome << ", medida " << i;
    }
}

TEST(AparoReproducao, SoAparaAFilaMedidaAcimaDoAlvoNumaJanelaInteira) {
    const std::optional<us> sem_hora;
    conferir(aparo_padrao, {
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
    });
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

// Como a reprodução o usa: alvo de 30 ms, folga de um quadro, meio quadro por janela de 5
// medidas; com a fila mais de 30 ms acima do alvo em toda a janela, até cinco quadros.
AparoReproducao aparo_com_depressa() {
    return AparoReproducao(30ms, 20ms, 10ms, 5, AparoReproducao::Depressa{30ms, 100ms});
}

TEST(AparoReproducao, ExcessoGrandeEmTodaAJanelaSaiInteiro) {
    conferir(aparo_com_depressa, {
        {"excesso na folga e meio quadro: só meio quadro", {60ms, 60ms, 60ms, 60ms, 60ms}, {0ms, 0ms, 0ms, 0ms, 10ms}},
        {"excesso grande em toda a janela: até o alvo, pela menor",
         {115ms, 110ms, 120ms, 110ms, 112ms},
         {0ms, 0ms, 0ms, 0ms, 80ms}},
        {"no máximo cinco quadros de uma vez", {200ms, 200ms, 200ms, 200ms, 200ms}, {0ms, 0ms, 0ms, 0ms, 100ms}},
        {"medidas altas soltas (tiques recuperando, a hora nova do servidor): só a menor vale",
         {110ms, 110ms, 55ms, 110ms, 110ms},
         {0ms, 0ms, 0ms, 0ms, 10ms}},
    });
}

// Sem tempo real, um tique parado a cada 2 s deixa a fila 60 ms mais funda (três quadros que a
// grade escreve de uma vez), e o dispositivo é 1 % mais lento que o tique. Com o aparo depressa a
// fila volta para perto do alvo no fim da janela; só com meio quadro por janela ela passaria segundos
// acima, e o próximo tique parado a empurraria mais para cima.
TEST(AparoReproducao, TiquesParadosNaoDeixamFilaEmPe) {
    const auto simular = [](AparoReproducao aparo) {
        us fila = 30ms;
        us soma{0};
        for (int medida = 0; medida < 600; ++medida) {  // 60 s de chamada
            fila += 1ms;
            if (medida % 20 == 10) fila += 60ms;
            fila -= aparo.medir(fila);
            soma += fila;
        }
        return soma / 600;
    };
    const auto com_depressa = simular(aparo_com_depressa());
    const auto so_janela = simular(AparoReproducao(30ms, 20ms, 10ms, 5));
    // Em média: o alvo, a folga que fica e uns 60 ms por meio segundo a cada 2 s.
    EXPECT_LE(com_depressa, 30ms + 20ms + 20ms);
    EXPECT_GE(so_janela, 30ms + 60ms);
    // A deriva sozinha nunca chega ao depressa: a janela a segura como antes.
    auto aparo = aparo_com_depressa();
    us fila = 30ms, maior{0};
    for (int medida = 0; medida < 1000; ++medida) {
        fila += 1ms;
        maior = std::max(maior, fila);
        const auto a = aparo.medir(fila);
        EXPECT_LE(a, 10ms) << "medida " << medida;
        fila -= a;
    }
    EXPECT_LE(maior, 30ms + 20ms + 5ms);
}

// A recarga como a reprodução a usa: um quadro a mais com a fila abaixo de 27 ms em duas
// medidas seguidas.
RecargaReproducao recarga_padrao() { return RecargaReproducao(30ms, 3ms, 2); }

TEST(RecargaReproducao, SoPedeUmQuadroAMaisComAFilaAbaixoDoAlvoEmMedidasSeguidas) {
    struct Caso {
        const char* nome;
        std::vector<std::optional<us>> medidas;
        /// As medidas que pedem um quadro a mais, em ordem.
        std::vector<std::size_t> recargas;
    };
    const std::optional<us> sem_hora;
    const Caso casos[] = {
        {"fila no alvo: nada", {30ms, 29ms, 31ms, 30ms, 30ms}, {}},
        {"fila no limite da folga: nada", {27ms, 27ms, 27ms, 27ms}, {}},
        {"fila acima do alvo: nada", {60ms, 60ms, 60ms, 60ms}, {}},
        {"fila abaixo da folga em duas medidas seguidas: um quadro na segunda", {26ms, 22ms, 30ms}, {1}},
        {"medidas fundas soltas (tiques atrasados): nada", {30ms, 2ms, 30ms, 5ms, 30ms, 0ms}, {}},
        {"fila vazia: um quadro a cada duas medidas, a contagem recomeça depois dele",
         {0ms, 0ms, 0ms, 0ms, 0ms},
         {1, 3}},
        {"sem a hora do servidor: não conta nem interrompe a sequência", {20ms, sem_hora, sem_hora, 20ms}, {3}},
    };
    for (const auto& c : casos) {
        auto recarga = recarga_padrao();
        std::vector<std::size_t> recargas;
        for (std::size_t i = 0; i < c.medidas.size(); ++i)
            if (recarga.medir(c.medidas[i])) recargas.push_back(i);
        EXPECT_EQ(recargas, c.recargas) << c.nome;
    }
}

// Um dispositivo 1 % mais rápido que o tique: a fila desce 0,2 ms por quadro, medida a cada 5
// quadros, com o aparo (alvo mais um quadro, como a reprodução o usa) e a recarga olhando as
// mesmas medidas. A recarga a segura perto do alvo sem que o aparo desfaça o quadro a mais, e o
// total recarregado é o que a deriva levou.
TEST(RecargaReproducao, DerivaDoDispositivoMaisRapidoFicaPresaPertoDoAlvo) {
    AparoReproducao aparo(30ms, 20ms, 10ms, 5);
    auto recarga = recarga_padrao();
    const us quadro = 20ms;
    us fila = 30ms;
    us menor = fila, maior = fila;
    us aparado{0};
    int recargas = 0;
    for (int medida = 0; medida < 1000; ++medida) {  // 100 s de chamada
        fila -= 1ms;
        menor = std::min(menor, fila);
        const auto a = aparo.medir(fila);
        aparado += a;
        fila -= a;
        if (recarga.medir(fila)) {
            ++recargas;
            fila += quadro;
        }
        maior = std::max(maior, fila);
    }
    // O limite da folga, menos o que a fila desce nas medidas seguidas; um quadro acima dele,
    // no máximo.
    EXPECT_GE(menor, 30ms - 3ms - 2ms);
    EXPECT_LE(maior, 30ms - 3ms + quadro);
    EXPECT_EQ(aparado, 0ms);
    EXPECT_EQ(recargas * quadro, 1000ms + (fila - 30ms));
}

}  // namespace
}  // namespace brivo::plataforma
