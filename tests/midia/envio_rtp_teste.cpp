/*
 * Drives a G.711 sender packet by packet and parses each result back, so the checks see the RTP
 * fields and payload a receiver would get. Audio and digit events leave through one object that
 * shares sequence number, timestamp and pending marker, which makes the order of calls part of
 * each test. Events are obtained for a digit first, then turned into packets one at a time.
 */
#include "midia/envio_rtp.hpp"

#include "midia/rtp_pacote.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace brivo::midia;

namespace {

struct Lido {
    bool marcador;
    std::uint8_t tipo;
    std::uint16_t seq;
    std::uint32_t ts;
    std::vector<std::uint8_t> carga;
};

// Copies the payload into a vector, so a result can still be compared after the sender has built
// another packet.
Lido ler(std::span<const std::uint8_t> bytes) {
    const auto p = interpretar_pacote_rtp(bytes);
    EXPECT_TRUE(p);
    return {p->marcador, p->tipo_carga, p->sequencia, p->timestamp,
            {p->carga.begin(), p->carga.end()}};
}

const std::vector<std::int16_t> voz(160, 1000);

}  // namespace

TEST(EnvioRtp, MarcadorSoNoPrimeiroENoPrimeiroDepoisDeUmDigito) {
    EnvioRtp envio(CodecG711::Pcmu, 101, 0xCAFE, 65534, 1000);
    EXPECT_TRUE(ler(envio.pacote_audio(voz, false)).marcador);
    EXPECT_FALSE(ler(envio.pacote_audio(voz, false)).marcador);

    const auto eventos = envio.eventos_do_digito('5');
    ASSERT_TRUE(eventos);
    // Os 13 eventos: PT 101, mesmo timestamp (o do próximo áudio), sequências seguidas,
    // marcador só no primeiro.
    for (std::size_t i = 0; i < eventos->size(); ++i) {
        const auto e = ler(envio.pacote_evento((*eventos)[i]));
        EXPECT_EQ(e.tipo, 101);
        EXPECT_EQ(e.ts, 1000u + 2 * 160) << i;
        // The start at 65534 forces a wrap: two audio packets use 65534 and 65535, so the events
        // run from 0 to 12 and the next audio gets 13.
        EXPECT_EQ(e.seq, static_cast<std::uint16_t>(65534 + 2 + i)) << i;
        EXPECT_EQ(e.marcador, i == 0) << i;
        EXPECT_EQ(e.carga[0], 5);
    }
    const auto depois = ler(envio.pacote_audio(voz, false));
    EXPECT_TRUE(depois.marcador);
    EXPECT_EQ(depois.tipo, 0);
    EXPECT_EQ(depois.ts, 1000u + 2 * 160);
    EXPECT_EQ(depois.seq, static_cast<std::uint16_t>(65534 + 15));
    EXPECT_FALSE(ler(envio.pacote_audio(voz, false)).marcador);
}

TEST(EnvioRtp, DigitoSemEventoNegociadoOuSemCodigoNaoSaiNemMarca) {
    EnvioRtp sem_evento(CodecG711::Pcma, std::nullopt, 1, 0, 0);
    (void)sem_evento.pacote_audio(voz, false);
    EXPECT_FALSE(sem_evento.eventos_do_digito('1'));
    // The first audio packet already used up the initial marker, so a marker here could only come
    // from the refused digit.
    EXPECT_FALSE(ler(sem_evento.pacote_audio(voz, false)).marcador);

    EnvioRtp com_evento(CodecG711::Pcma, 96, 1, 0, 0);
    (void)com_evento.pacote_audio(voz, false);
    EXPECT_FALSE(com_evento.eventos_do_digito('x'));
    EXPECT_FALSE(ler(com_evento.pacote_audio(voz, false)).marcador);
}

TEST(EnvioRtp, SilencioSao160AmostrasZeroNaLeiNegociada) {
    struct Caso {
        CodecG711 codec;
        std::uint8_t byte;
    };
    for (const auto c : {Caso{CodecG711::Pcmu, 0xFF}, Caso{CodecG711::Pcma, 0xD5}}) {
        EnvioRtp envio(c.codec, 101, 1, 0, 0);
        // The samples passed are non-zero, so the expected bytes prove that the silence flag
        // overrides them.
        const auto p = ler(envio.pacote_audio(voz, true));
        EXPECT_EQ(p.tipo, tipo_carga(c.codec));
        EXPECT_EQ(p.carga, std::vector<std::uint8_t>(160, c.byte));
        // Um quadro de voz na mesma lei não é silêncio.
        EXPECT_NE(ler(envio.pacote_audio(voz, false)).carga, p.carga);
    }
}
