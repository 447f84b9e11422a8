#include "midia/buffer_jitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace brivo::midia;

namespace {

// Cada quadro leva o próprio número de sequência na primeira amostra: o que toca se reconhece.
Quadro quadro_de(std::uint16_t seq, std::size_t amostras = 160) {
    Quadro q(amostras, 0);
    q[0] = static_cast<std::int16_t>(seq);
    return q;
}

struct Entra {
    std::uint16_t seq;
    std::uint32_t ssrc = 1;
};
struct Tique {
    std::optional<std::uint16_t> toca;  // vazio: nada toca
};
using Passo = std::variant<Entra, Tique>;

struct Contadores {
    std::uint64_t perdidos = 0, atrasados = 0, duplicados = 0, descartados = 0;
};

struct Caso {
    const char* nome;
    std::vector<Passo> passos;
    Contadores fim;
};

}  // namespace

TEST(BufferJitter, Casos) {
    const Caso casos[] = {
        {"em ordem: toca depois de 3 e volta a pré-bufferizar quando esvazia",
         {Entra{100}, Tique{}, Entra{101}, Tique{}, Entra{102}, Tique{100}, Entra{103},
          Tique{101}, Tique{102}, Tique{103}, Tique{}, Entra{104}, Tique{}, Entra{105},
          Entra{106}, Tique{104}},
         {}},
        {"uma perda conta na hora de tocar",
         {Entra{100}, Entra{101}, Entra{103}, Entra{104}, Tique{100}, Tique{101}, Tique{103},
          Tique{104}},
         {1, 0, 0}},
        {"13º quadro descarta o mais antigo: conta como descartado, não como perda",
         {Entra{1}, Entra{2}, Entra{3}, Entra{4}, Entra{5}, Entra{6}, Entra{7}, Entra{8},
          Entra{9}, Entra{10}, Entra{11}, Entra{12}, Entra{13}, Tique{2}, Tique{3}},
         {0, 0, 0, 1}},
        {"excesso que passa por cima de um buraco conta o buraco como perdido",
         {Entra{1}, Entra{2}, Entra{3}, Tique{1}, Entra{5}, Entra{6}, Entra{7}, Entra{8},
          Entra{9}, Entra{10}, Entra{11}, Entra{12}, Entra{13}, Entra{14}, Entra{15},
          Entra{16}, Entra{17}, Tique{6}},
         // 2, 3 e 5 a 17 são 15 quadros: saem 2, 3 e 5, e o 4, que nunca chegou, é perdido.
         {1, 0, 0, 3}},
        {"descartado por excesso que chega de novo é atrasado",
         {Entra{1}, Entra{2}, Entra{3}, Entra{4}, Entra{5}, Entra{6}, Entra{7}, Entra{8},
          Entra{9}, Entra{10}, Entra{11}, Entra{12}, Entra{13}, Entra{1}, Tique{2}},
         {0, 1, 0, 1}},
        {"volta da sequência em 65535 toca em ordem",
         {Entra{65534}, Entra{65535}, Entra{0}, Entra{1}, Tique{65534}, Tique{65535}, Tique{0},
          Tique{1}},
         {}},
        {"65534 depois de 2 é do ciclo anterior e, já passado, atrasado",
         {Entra{65533}, Entra{65535}, Entra{2}, Tique{65533}, Tique{65535}, Entra{65534},
          Tique{2}},
         // 65534 pulado ao tocar 65535; 0 e 1 pulados ao tocar 2 (65538).
         {3, 1, 0}},
        {"fora de ordem dentro da janela se reordena",
         {Entra{10}, Entra{12}, Entra{11}, Tique{10}, Tique{11}, Tique{12}},
         {}},
        {"atrasado e duplicado",
         {Entra{100}, Entra{101}, Entra{102}, Tique{100}, Entra{100}, Entra{101}, Entra{101},
          Tique{101}, Tique{102}},
         {0, 1, 2}},
        {"SSRC novo recomeça: números abaixo do próximo não são atrasados",
         {Entra{5000, 1}, Entra{5001, 1}, Entra{5002, 1}, Tique{5000}, Entra{10, 2},
          Tique{}, Entra{11, 2}, Entra{12, 2}, Tique{10}, Tique{11}, Tique{12}},
         // 5001 e 5002, que esperavam, não tocam mais.
         {0, 0, 0, 2}},
        {"SSRC novo depois de uma volta recomeça os ciclos",
         {Entra{65535, 1}, Entra{0, 1}, Entra{1, 1}, Tique{65535}, Entra{65000, 2},
          Entra{65001, 2}, Entra{65002, 2}, Tique{65000}},
         {0, 0, 0, 2}},
        {"dentro da janela: 2999 adiante é perda, 99 atrás é atrasado",
         {Entra{100}, Entra{3099}, Entra{3100}, Tique{100}, Tique{3099}, Entra{3001}, Tique{3100}},
         {2998, 1, 0}},
        // Mesmo SSRC nos três: um salto recomeça no segundo pacote seguido, e um solto cai.
        {"salto de 20000 adiante (dando a volta) recomeça no segundo pacote seguido",
         {Entra{60100}, Entra{60101}, Entra{60102}, Tique{60100}, Tique{60101}, Tique{60102},
          Entra{14566}, Entra{14567}, Tique{}, Entra{14568}, Tique{14566}, Tique{14567},
          Tique{14568}},
         {}},
        {"salto de 1000 para trás recomeça no segundo pacote seguido",
         {Entra{5000}, Entra{5001}, Entra{5002}, Tique{5000}, Tique{5001}, Tique{5002},
          Entra{4003}, Entra{4004}, Entra{4005}, Tique{4003}, Tique{4004}, Tique{4005}},
         {}},
        {"pacote solto 30000 adiante não move a hora de tocar, nem depois de um buraco",
         {Entra{100}, Entra{101}, Entra{102}, Tique{100}, Entra{30103}, Entra{103}, Entra{40000},
          Tique{101}, Tique{102}, Tique{103}, Tique{}, Tique{}, Entra{104}, Entra{105},
          Entra{106}, Tique{104}, Tique{105}},
         // 30103, trocado por 40000 como candidato a sequência nova, cai contado.
         {0, 0, 0, 1}},
    };
    for (const auto& c : casos) {
        BufferJitter b;
        std::size_t i = 0;
        for (const auto& passo : c.passos) {
            if (const auto* e = std::get_if<Entra>(&passo)) {
                b.inserir(e->ssrc, e->seq, quadro_de(e->seq));
            } else {
                const auto esperado = std::get<Tique>(passo).toca;
                const auto tocado = b.retirar();
                ASSERT_EQ(tocado.has_value(), esperado.has_value())
                    << c.nome << " passo " << i << ": " << b.descrever();
                if (tocado) {
                    EXPECT_EQ(static_cast<std::uint16_t>((*tocado)[0]), *esperado)
                        << c.nome << " passo " << i;
                }
            }
            ++i;
        }
        EXPECT_EQ(b.perdidos(), c.fim.perdidos) << c.nome;
        EXPECT_EQ(b.atrasados(), c.fim.atrasados) << c.nome;
        EXPECT_EQ(b.duplicados(), c.fim.duplicados) << c.nome;
        EXPECT_EQ(b.descartados(), c.fim.descartados) << c.nome;
    }
}

TEST(BufferJitter, NuncaPassaDeDozeQuadros) {
    BufferJitter b;
    for (std::uint16_t s = 0; s < 200; ++s) {
        b.inserir(7, s, quadro_de(s));
        ASSERT_LE(b.tamanho(), BufferJitter::capacidade);
    }
    EXPECT_EQ(b.tamanho(), 12u);
    EXPECT_EQ(b.descartados(), 188u);
    EXPECT_EQ(static_cast<std::uint16_t>((*b.retirar())[0]), 188);
}

// Um par que manda pacotes de 30 ms (240 amostras) enche mais devagar do que o tique de 20 ms
// esvazia: o buffer esvazia e junta 3 pacotes de novo, a cada vez, sem crescer.
TEST(BufferJitter, ParDe30msEsvaziaEPreBufferizaDeNovo) {
    BufferJitter b;
    std::uint16_t seq = 0;
    int tocados = 0, esvaziamentos = 0;
    for (int ms = 0; ms < 6000; ms += 10) {
        if (ms % 30 == 0) {
            b.inserir(1, seq, quadro_de(seq, 240));
            ++seq;
        }
        if (ms % 20 == 0) {
            const bool tocava = !b.aguardando();
            if (const auto q = b.retirar()) {
                ++tocados;
                EXPECT_EQ(q->size(), 240u);
            }
            if (tocava && b.aguardando()) ++esvaziamentos;
        }
        ASSERT_LE(b.tamanho(), BufferJitter::pre_buffer);
    }
    // Tocando, o buffer perde 1/3 de quadro por tique: 3 quadros duram uns 9 tiques (180 ms),
    // e juntar 3 de novo leva 90 ms. Uns 22 ciclos em 6 s, nenhum pacote perdido.
    EXPECT_EQ(tocados + static_cast<int>(b.tamanho()), seq);
    EXPECT_GE(esvaziamentos, 20);
    EXPECT_EQ(b.perdidos(), 0u);
}

TEST(BufferJitter, Descrever) {
    BufferJitter b;
    b.inserir(1, 100, quadro_de(100));
    b.inserir(1, 102, quadro_de(102));
    EXPECT_EQ(b.descrever(), "pre-buffer proximo=- quadros=[100 102] perdidos=0 atrasados=0 "
                             "duplicados=0 descartados=0");
}

// Um par com o seu relógio e a sua rede contra o tique de 20 ms, em milissegundos simulados: o
// buffer volta à profundidade de regime quando o que sobra nele não iria embora sozinho, e
// todo quadro aceito ou toca, ou fica no buffer, ou é contado como descartado.
TEST(BufferJitter, AparaDeVoltaAoAlvoEContaOQueDescarta) {
    struct Caso {
        const char* nome;
        int periodo_par_us;      // 20000 é o ritmo do tique
        int buraco_ms;           // aos 2 s, a rede segura os pacotes por isto e solta de uma vez
        int atraso_a_cada_3_ms;  // jitter: um pacote em cada três chega atrasado por isto
        std::uint64_t descartados_min, descartados_max;
    };
    const Caso casos[] = {
        {"par no mesmo ritmo: nada apara", 20000, 0, 0, 0, 0},
        {"jitter de 30 ms sem buraco: a profundidade cai a cada 3 tiques e nada apara", 20000, 0,
         30, 0, 0},
        // 60 s a 1 % adiantado: 30 quadros a mais que o tique toca.
        {"par 1 % adiantado: o excesso sai aparado", 19800, 0, 0, 28, 30},
        {"par 1 % atrasado: esvazia e pré-bufferiza, nada apara", 20200, 0, 0, 0, 0},
        // O buraco de 120 ms esvazia o buffer em 2 tiques e deixa 4 em silêncio; a rajada chega
        // com esses 4 quadros de atraso a mais, que não iriam embora e saem na primeira janela.
        {"rajada depois de um buraco de 120 ms: volta ao alvo", 20000, 120, 0, 4, 4},
    };
    for (const auto& c : casos) {
        const int fim_ms = 60'000;
        // Os números de sequência que chegam em cada milissegundo, na ordem de envio.
        std::vector<std::vector<std::uint16_t>> chegam(fim_ms);
        for (int i = 0; i * std::int64_t{c.periodo_par_us} / 1000 < fim_ms; ++i) {
            int t = static_cast<int>(i * std::int64_t{c.periodo_par_us} / 1000);
            if (c.atraso_a_cada_3_ms && i % 3 == 2) t += c.atraso_a_cada_3_ms;
            if (t >= 2000 && t < 2000 + c.buraco_ms) t = 2000 + c.buraco_ms;
            if (t < fim_ms) chegam[t].push_back(static_cast<std::uint16_t>(i));
        }
        BufferJitter b;
        std::uint64_t inseridos = 0, tocados = 0;
        std::size_t maior_depois_de_5s = 0;
        for (int ms = 0; ms < fim_ms; ++ms) {
            // As chegadas de um milissegundo entram antes do tique dele.
            for (const auto s : chegam[ms]) {
                b.inserir(1, s, quadro_de(s));
                ++inseridos;
            }
            if (ms % 20 == 0 && b.retirar()) ++tocados;
            if (ms >= 5000) maior_depois_de_5s = std::max(maior_depois_de_5s, b.tamanho());
        }
        EXPECT_GE(b.descartados(), c.descartados_min) << c.nome << ": " << b.descrever();
        EXPECT_LE(b.descartados(), c.descartados_max) << c.nome << ": " << b.descrever();
        // O que espera no buffer: o alvo, mais o que a janela em curso ainda não aparou (a 1 %,
        // meio quadro por janela).
        EXPECT_LE(maior_depois_de_5s, BufferJitter::profundidade_alvo + 1) << c.nome;
        EXPECT_EQ(b.perdidos() + b.atrasados() + b.duplicados(), 0u) << c.nome;
        EXPECT_EQ(inseridos, tocados + b.descartados() + b.tamanho()) << c.nome;
    }
}
