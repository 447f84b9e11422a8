/*
 * Checks the RTP writer and reader byte by byte, first apart and then together. montar_pacote_rtp
 * writes the header from a sending state and then advances that state, so consecutive calls on one
 * state form a stream. interpretar_pacote_rtp takes a raw datagram and gives back the header
 * fields and the payload, or nothing when the lengths declared inside do not fit the bytes
 * received.
 */
#include "midia/rtp_pacote.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace brivo::midia;
using Bytes = std::vector<std::uint8_t>;

TEST(RtpPacote, CabecalhoEmBigEndianEAvancoDoEstado) {
    EstadoEnvioRtp estado{.ssrc = 0x11223344, .timestamp = 0xA0B0C0D0, .sequencia = 0x1234,
                          .tipo_carga = 8};
    const Bytes carga = {0xD5, 0xD5, 0x55};
    const Bytes pacote = montar_pacote_rtp(estado, carga, 160, true);
    // The second byte joins the marker bit and the payload type: 0x80 | 8 = 0x88. The packet
    // carries the sequence and timestamp from before the call; the state moves on only afterwards.
    const Bytes esperado = {0x80, 0x88, 0x12, 0x34, 0xA0, 0xB0, 0xC0, 0xD0,
                            0x11, 0x22, 0x33, 0x44, 0xD5, 0xD5, 0x55};
    EXPECT_EQ(pacote, esperado);
    EXPECT_EQ(estado.sequencia, 0x1235);
    EXPECT_EQ(estado.timestamp, 0xA0B0C0D0u + 160);

    // Sem marcador e com passo 0 (evento de telefone): o timestamp fica.
    const Bytes evento = montar_pacote_rtp(estado, carga, 0, false);
    EXPECT_EQ(evento[1], 0x08);
    EXPECT_EQ(estado.timestamp, 0xA0B0C0D0u + 160);
}

TEST(RtpPacote, SequenciaETimestampDaoAVolta) {
    // The start is 2^32 - 96, so adding 160 wraps to 64. The sequence goes from 65535 to 0 in the
    // same call.
    EstadoEnvioRtp estado{.ssrc = 1, .timestamp = 0xFFFFFFFFu - 95, .sequencia = 65535,
                          .tipo_carga = 0};
    const Bytes pacote = montar_pacote_rtp(estado, {}, 160, false);
    ASSERT_EQ(pacote.size(), tamanho_cabecalho_rtp);
    EXPECT_EQ(pacote[2], 0xFF);
    EXPECT_EQ(pacote[3], 0xFF);
    EXPECT_EQ(estado.sequencia, 0);
    EXPECT_EQ(estado.timestamp, 64u);
}

TEST(RtpPacote, LeituraVerificada) {
    // Um cabeçalho mínimo com sequência 0x0102 e PT 0, ao qual cada caso acrescenta bytes.
    auto pacote = [](std::uint8_t b0, std::uint8_t b1, Bytes resto) {
        Bytes p = {b0, b1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
        p.insert(p.end(), resto.begin(), resto.end());
        return p;
    };
    struct Caso {
        const char* nome;
        Bytes datagrama;
        std::optional<Bytes> carga;  // vazio = descartado
        std::uint8_t tipo = 0;
    };
    // The length cases sit on the limits. Two CSRC entries take 2 * 4 = 8 bytes, which leaves only
    // the 7 as payload. An extension needs 4 header bytes plus its declared words. Padding is
    // counted by the last byte: with 14 bytes in all, 5 would leave 9, less than the 12-byte
    // header, so the datagram is dropped. With 13 bytes, a padding of 1 leaves exactly the header
    // and an empty payload. In the case with an extension, 20 - 2 = 18 would cut into its data.
    const Caso casos[] = {
        {"11 bytes", Bytes(11, 0x80), std::nullopt},
        {"12 bytes: carga vazia", pacote(0x80, 0x00, {}), Bytes{}},
        {"carga simples", pacote(0x80, 0x08, {1, 2, 3}), Bytes{1, 2, 3}, 8},
        {"marcador fora do PT", pacote(0x80, 0xE5, {9}), Bytes{9}, 101},
        {"versão 1", pacote(0x40, 0x00, {1}), std::nullopt},
        {"versão 3", pacote(0xC0, 0x00, {1}), std::nullopt},
        {"RTCP PT 72 com marcador", pacote(0x80, 0xC8, {1, 2, 3, 4}), std::nullopt},
        {"RTCP PT 76", pacote(0x80, 76, {1, 2, 3, 4}), std::nullopt},
        {"PT 71 passa", pacote(0x80, 71, {1}), Bytes{1}, 71},
        {"PT 77 passa", pacote(0x80, 77, {1}), Bytes{1}, 77},
        {"dois CSRC", pacote(0x82, 0x00, {0, 0, 0, 1, 0, 0, 0, 2, 7}), Bytes{7}},
        {"CSRC além do datagrama", pacote(0x8F, 0x00, {1, 2, 3}), std::nullopt},
        {"CSRC exato, carga vazia", pacote(0x81, 0x00, {0, 0, 0, 1}), Bytes{}},
        {"extensão com 15 bytes", pacote(0x90, 0x00, {0xBE, 0xDE, 0x00}), std::nullopt},
        {"extensão vazia", pacote(0x90, 0x00, {0xBE, 0xDE, 0, 0, 5}), Bytes{5}},
        {"extensão de uma palavra", pacote(0x90, 0x00, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 6}),
         Bytes{6}},
        {"extensão maior que o datagrama", pacote(0x90, 0x00, {0xBE, 0xDE, 0xFF, 0xFF, 1}),
         std::nullopt},
        {"extensão depois de CSRC", pacote(0x91, 0x00, {0, 0, 0, 1, 0xBE, 0xDE, 0, 0, 4}),
         Bytes{4}},
        {"padding de 2", pacote(0xA0, 0x00, {1, 2, 0, 2}), Bytes{1, 2}},
        {"padding que come a carga", pacote(0xA0, 0x00, {1}), Bytes{}},
        {"padding 0", pacote(0xA0, 0x00, {1, 2, 0}), std::nullopt},
        {"padding maior que o datagrama", pacote(0xA0, 0x00, {1, 200}), std::nullopt},
        {"padding dentro do cabeçalho", pacote(0xA0, 0x00, {1, 5}), std::nullopt},
        {"padding dentro da extensão", pacote(0xB0, 0x00, {0xBE, 0xDE, 0, 1, 9, 9, 9, 2}),
         std::nullopt},
        {"padding do tamanho do datagrama", pacote(0xA0, 0x00, {1, 14}), std::nullopt},
    };
    for (const auto& c : casos) {
        const auto r = interpretar_pacote_rtp(c.datagrama);
        // Stops the test on a mismatch, because the lines below open both optionals.
        ASSERT_EQ(r.has_value(), c.carga.has_value()) << c.nome;
        if (!r) continue;
        EXPECT_EQ(r->sequencia, 0x0102) << c.nome;
        EXPECT_EQ(r->tipo_carga, c.tipo) << c.nome;
        EXPECT_EQ(Bytes(r->carga.begin(), r->carga.end()), *c.carga) << c.nome;
    }
}

TEST(RtpPacote, MontadoELidoDeVolta) {
    EstadoEnvioRtp estado{.ssrc = 0xF1E2D3C4, .timestamp = 0x89ABCDEF, .sequencia = 40000,
                          .tipo_carga = 101};
    const Bytes carga(160, 0x5A);
    std::vector<std::uint8_t> buffer;
    montar_pacote_rtp(estado, carga, 160, true, buffer);
    const auto r = interpretar_pacote_rtp(buffer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sequencia, 40000);
    EXPECT_EQ(r->tipo_carga, 101);
    EXPECT_TRUE(r->marcador);
    EXPECT_EQ(r->timestamp, 0x89ABCDEFu);
    EXPECT_EQ(r->ssrc, 0xF1E2D3C4u);
    // The same buffer is reused and must be replaced, not extended: with the first packet still at
    // its front, the marker would read as true.
    montar_pacote_rtp(estado, carga, 160, false, buffer);
    EXPECT_FALSE(interpretar_pacote_rtp(buffer)->marcador);
    EXPECT_EQ(Bytes(r->carga.begin(), r->carga.end()), carga);
}
