/*
 * Checks how DTMF characters map to event codes and how one digit becomes a series of four-byte
 * payloads. Characters with no code must be refused by both the lookup and the builder.
 */
#include "midia/telefone_evento.hpp"

#include <gtest/gtest.h>

#include <string_view>

using namespace brivo::midia;

TEST(TelefoneEvento, CodigosDosCaracteres) {
    const std::string_view com_evento = "0123456789*#ABCDabcd";
    const int esperados[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15};
    for (std::size_t i = 0; i < com_evento.size(); ++i) {
        EXPECT_EQ(codigo_evento_dtmf(com_evento[i]), esperados[i]) << com_evento[i];
    }
    // The explicit length of 9 keeps the final NUL in the view; without it the view would stop
    // before that character.
    for (char c : std::string_view("EeFf /+ \0", 9)) {
        EXPECT_FALSE(codigo_evento_dtmf(c)) << static_cast<int>(c);
        EXPECT_FALSE(montar_eventos_dtmf(c)) << static_cast<int>(c);
    }
}

TEST(TelefoneEvento, TrezeCargasDeUmDigito) {
    const auto eventos = montar_eventos_dtmf('#');
    ASSERT_TRUE(eventos);
    for (std::size_t i = 0; i < eventos->size(); ++i) {
        const auto& e = (*eventos)[i];
        const bool fim = i >= 10;
        // Duration grows by 160 per payload: index 0 gives 160, index 9 gives 1600, and the
        // closing payloads from index 10 on repeat 1600.
        const unsigned duracao = fim ? 1600 : 160 * (i + 1);
        EXPECT_EQ(e.carga[0], 11) << i;
        // The closing payloads set the top bit over the same low bits: 0x80 | 0x0A = 0x8A.
        EXPECT_EQ(e.carga[1], fim ? 0x8A : 0x0A) << i;
        // The duration is big-endian: 1600 is 0x0640, so byte 2 holds 0x06 and byte 3 holds 0x40.
        EXPECT_EQ(unsigned(e.carga[2] << 8 | e.carga[3]), duracao) << i;
        EXPECT_EQ(e.marcador, i == 0) << i;
    }
}
