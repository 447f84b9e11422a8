/*
 * Feeds RTP datagrams into the receiver through receber, which filters them by source address and
 * payload type, and takes decoded frames out through tique. Each test has its own receiver, so the
 * jitter buffer, the last codec seen and the count of foreign packets carry over only between
 * steps of the same test.
 */
#include "midia/recepcao_rtp.hpp"

#include "midia/rtp_pacote.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace brivo::midia;

namespace {

const auto par = asio::ip::make_address("192.0.2.10");

// Builds the sending state anew on each call, so the packets all have timestamp 0 and differ in
// order only by seq. The default payload is mu-law silence: 0xFF decodes to 0.
std::vector<std::uint8_t> pacote(std::uint16_t seq, std::uint8_t tipo,
                                 std::vector<std::uint8_t> carga = std::vector<std::uint8_t>(160, 0xFF),
                                 std::uint32_t ssrc = 42) {
    EstadoEnvioRtp e{.ssrc = ssrc, .timestamp = 0, .sequencia = seq, .tipo_carga = tipo};
    return montar_pacote_rtp(e, carga, 160, false);
}

}  // namespace

TEST(RecepcaoRtp, SoOIpDoParTocaDeQualquerPorta) {
    RecepcaoRtp r(par);
    EXPECT_EQ(r.receber(asio::ip::make_address("192.0.2.66"), pacote(1, 0)), std::nullopt);
    EXPECT_EQ(r.receber(asio::ip::make_address("::ffff:192.0.2.66"), pacote(2, 0)), std::nullopt);
    EXPECT_EQ(r.de_outra_origem(), 2u);
    EXPECT_EQ(r.buffer().tamanho(), 0u);

    // A porta não entra no filtro; a forma IPv4 mapeada em IPv6 vale como o próprio IPv4.
    EXPECT_TRUE(r.receber(par, pacote(3, 0)));
    r.receber(asio::ip::make_address("::ffff:192.0.2.10"), pacote(4, 0));
    EXPECT_EQ(r.buffer().tamanho(), 2u);

    // Um re-INVITE move a mídia: o IP antigo deixa de tocar.
    r.mudar_par(asio::ip::make_address("198.51.100.1"));
    // Changing the peer keeps frames 3 and 4 queued. Packet 5 only raises the foreign count to 3,
    // and packet 6 becomes the third frame.
    r.receber(par, pacote(5, 0));
    r.receber(asio::ip::make_address("198.51.100.1"), pacote(6, 0));
    EXPECT_EQ(r.buffer().tamanho(), 3u);
    EXPECT_EQ(r.de_outra_origem(), 3u);
}

TEST(RecepcaoRtp, SoPcmuEPcmaTocamEOCodecMudadoEAvisado) {
    RecepcaoRtp r(par);
    EXPECT_EQ(r.receber(par, pacote(1, 101, {5, 0x0A, 0, 160})), std::nullopt);
    EXPECT_EQ(r.receber(par, pacote(2, 13, {0x40})), std::nullopt);
    EXPECT_EQ(r.receber(par, std::vector<std::uint8_t>{0x80, 0xC8, 0, 1}), std::nullopt);
    EXPECT_EQ(r.buffer().tamanho(), 0u);

    // The first accepted packet already counts as a codec change; the next one with the same law
    // reports nothing.
    EXPECT_EQ(r.receber(par, pacote(3, 0)), "PCMU");
    EXPECT_EQ(r.receber(par, pacote(4, 0)), std::nullopt);
    EXPECT_EQ(r.receber(par, pacote(5, 8, {0xD5, 0x55})), "PCMA");
    EXPECT_EQ(r.receber(par, pacote(6, 0, {})), "PCMU");  // carga vazia é aceita
    EXPECT_EQ(r.buffer().tamanho(), 4u);

    // Cada pacote decodificado pela sua própria lei; o vazio dá um quadro vazio.
    std::vector<Quadro> tocados;
    while (auto q = r.tique(false)) tocados.push_back(*q);
    ASSERT_EQ(tocados.size(), 4u);
    EXPECT_EQ(tocados[0], Quadro(160, 0));
    // Index 2 is sequence 5, sent as A-law: 0xD5 gives 8 and 0x55 gives -8.
    EXPECT_EQ(tocados[2], (Quadro{8, -8}));
    EXPECT_TRUE(tocados[3].empty());
}

TEST(RecepcaoRtp, EmEsperaDescartaATempoSemCrescerEVoltaNaHora) {
    RecepcaoRtp r(par);
    std::uint16_t seq = 0;
    for (int i = 0; i < 200; ++i) {
        r.receber(par, pacote(seq++, 0));
        EXPECT_EQ(r.tique(true), std::nullopt);
        ASSERT_LE(r.buffer().tamanho(), BufferJitter::pre_buffer);
    }
    // Leaving hold needs no new filling period: one more packet and the first tick already yields
    // a frame.
    r.receber(par, pacote(seq++, 0));
    EXPECT_TRUE(r.tique(false));
}
