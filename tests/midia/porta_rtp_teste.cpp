/*
 * Checks how an RTP port gets opened: a random draw picks the first even port, the walk steps up
 * by two with wraparound, and port 0 hands the choice to the system once the walk is exhausted.
 * Most tests replace the draw and the bind through `RecursosPortaRtp`, so the order of attempts is
 * exact and doesn't depend on which ports the machine has free. The last two use the system's bind
 * to check real occupancy and the default resources. The SDP offer is checked alongside, since it
 * must carry the port the socket ended up with.
 */
#include "midia/porta_rtp.hpp"

#include "midia/sdp.hpp"
#include "nucleo/aleatorio.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include <vector>

using namespace brivo::midia;
using asio::ip::udp;

namespace {

const auto loopback = asio::ip::make_address("127.0.0.1");
// Differs from the bind address, so an offer that used the socket's own address would fail the
// `c=` check.
const auto anunciado = asio::ip::make_address("198.51.100.20");

// Um sorteio fixo e um bind que anota cada porta tentada; `faixa_tomada` faz toda porta
// diferente de 0 falhar como se estivesse em uso, e `sistema_falha` faz falhar também a 0.
struct BindAnotado {
    std::vector<std::uint16_t> tentadas;
    bool faixa_tomada = true;
    bool sistema_falha = false;

    RecursosPortaRtp recursos(std::uint32_t sorteio) {
        // The second lambda keeps `this`: the `BindAnotado` must stay alive, and in place, for as
        // long as the returned resources are used.
        return {[sorteio] { return sorteio; },
                [this](udp::socket& s, const udp::endpoint& ponto) -> std::error_code {
                    tentadas.push_back(ponto.port());
                    // With the defaults only port 0 reaches the real bind, so opening succeeds
                    // even when the whole range is busy on the machine.
                    const bool falha = ponto.port() == 0 ? sistema_falha : faixa_tomada;
                    if (falha) return std::make_error_code(std::errc::address_in_use);
                    std::error_code erro;
                    s.bind(ponto, erro);
                    return erro;
                }};
    }
};

std::uint16_t porta_ligada(const PortaRtp& p) { return p.socket->local_endpoint().port(); }

}  // namespace

TEST(PortaRtp, PrimeiraPortaVemDosDezesseisBitsBaixosDoSorteio) {
    // The port is 10000 + 2 * (low 16 bits mod 5000). For 65535 the remainder is 535, which gives
    // 11070; for 0xABCD0000 | 4998 the high bits drop out and 4998 gives 19996.
    const struct {
        std::uint32_t sorteio;
        std::uint16_t porta;
    } casos[] = {{0, 10000}, {4999, 19998}, {5000, 10000}, {0xABCD0000u | 4998, 19996},
                 {65535, 11070}};
    asio::io_context ctx;
    for (const auto& c : casos) {
        BindAnotado bind;
        ASSERT_TRUE(abrir_porta_rtp(ctx.get_executor(), loopback, anunciado,
                                    bind.recursos(c.sorteio))
                        .ok());
        ASSERT_FALSE(bind.tentadas.empty());
        EXPECT_EQ(bind.tentadas.front(), c.porta) << c.sorteio;
    }
}

TEST(PortaRtp, CinquentaPortasParesComVoltaDepoisAPortaDoSistema) {
    asio::io_context ctx;
    BindAnotado bind;
    // 4998 starts two ports before the end of the range, so the wrap shows up on the third
    // attempt.
    const auto r = abrir_porta_rtp(ctx.get_executor(), loopback, anunciado, bind.recursos(4998));
    ASSERT_TRUE(r.ok()) << r.erro();

    ASSERT_EQ(bind.tentadas.size(), 51u);
    std::vector<std::uint16_t> esperadas = {19996, 19998};
    // The 48 ports after the wrap run from 10000 to 10094; port 0 is the 51st attempt.
    for (std::uint16_t p = 10000; esperadas.size() < 50; p += 2) esperadas.push_back(p);
    esperadas.push_back(0);
    EXPECT_EQ(bind.tentadas, esperadas);

    // A porta anunciada é a que o sistema deu, lida de volta do socket.
    const std::uint16_t porta = porta_ligada(*r);
    EXPECT_NE(porta, 0);
    EXPECT_NE(r->oferta.find("m=audio " + std::to_string(porta) + " RTP/AVP 0 8 101\r\n"),
              std::string::npos);
    EXPECT_NE(r->oferta.find("c=IN IP4 198.51.100.20\r\n"), std::string::npos);
    EXPECT_EQ(ler_versao_sdp(r->oferta), r->id_sessao);
}

TEST(PortaRtp, PrimeiraPortaLivreDaCaminhada) {
    asio::io_context ctx;
    BindAnotado bind;
    int falhas = 3;
    auto recursos = bind.recursos(4998);
    recursos.vincular = [&](udp::socket& s, const udp::endpoint& ponto) -> std::error_code {
        bind.tentadas.push_back(ponto.port());
        // The post-decrement refuses exactly three attempts (3, 2, 1) and lets the fourth through.
        if (falhas-- > 0) return std::make_error_code(std::errc::address_in_use);
        // O bind de verdade vai para a porta 0: o teste não depende de 10002 estar livre.
        std::error_code erro;
        s.bind({ponto.address(), 0}, erro);
        return erro;
    };
    ASSERT_TRUE(abrir_porta_rtp(ctx.get_executor(), loopback, anunciado, recursos).ok());
    EXPECT_EQ(bind.tentadas, (std::vector<std::uint16_t>{19996, 19998, 10000, 10002}));
}

TEST(PortaRtp, SemPortaNenhumaFalhaComOTextoDoSistema) {
    asio::io_context ctx;
    BindAnotado bind;
    bind.sistema_falha = true;
    const auto r = abrir_porta_rtp(ctx.get_executor(), loopback, anunciado, bind.recursos(1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Não foi possível abrir a porta de áudio: " +
                            std::make_error_code(std::errc::address_in_use).message());
}

TEST(PortaRtp, FonteAleatoriaQueFalhaFalhaAAberturaSemTentarPorta) {
    asio::io_context ctx;
    BindAnotado bind;
    auto recursos = bind.recursos(1);
    recursos.sortear = [] { return brivo::nucleo::Resultado<std::uint32_t>(brivo::nucleo::falha(brivo::nucleo::erro_fonte_aleatoria)); };
    const auto r = abrir_porta_rtp(ctx.get_executor(), loopback, anunciado, recursos);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), std::string("Não foi possível abrir a porta de áudio: ") + brivo::nucleo::erro_fonte_aleatoria);
    EXPECT_TRUE(bind.tentadas.empty());
    // A oferta também sorteia (o id de sessão): sem fonte, falha em vez de usar outra.
    auto anterior = brivo::nucleo::trocar_fonte_aleatoria([](unsigned char*, std::size_t) { return false; });
    auto oferta = montar_oferta_sdp(anunciado, 10000);
    // Restored before the asserts: an ASSERT that fails leaves the test at once and would leave
    // the failing source in place for the tests that follow.
    brivo::nucleo::trocar_fonte_aleatoria(anterior);
    ASSERT_FALSE(oferta.ok());
    EXPECT_EQ(oferta.erro(), brivo::nucleo::erro_fonte_aleatoria);
}

TEST(PortaRtp, PortaOcupadaFazACaminhadaAndarDeVerdade) {
    // O ocupante liga SO_REUSEADDR: se o nosso socket também ligasse, o Linux deixaria os dois
    // dividirem a porta e a caminhada pararia nela.
    asio::io_context ctx;
    udp::socket ocupante(ctx, udp::v4());
    // Has to come before the bind, which is when the system looks at the option.
    ocupante.set_option(asio::socket_base::reuse_address(true));
    std::uint16_t ocupada = 0;
    for (std::uint16_t p = 17000; p < 17200 && ocupada == 0; p += 2) {
        std::error_code erro;
        ocupante.bind({loopback, p}, erro);
        if (!erro) ocupada = p;
    }
    ASSERT_NE(ocupada, 0);

    std::vector<std::pair<std::uint16_t, std::error_code>> tentativas;
    auto recursos = RecursosPortaRtp::do_sistema();
    // Inverts the draw formula so that the walk starts on the occupied port: 17000 gives 3500, and
    // 10000 + 2 * 3500 is 17000 again.
    recursos.sortear = [ocupada] { return std::uint32_t{(ocupada - 10000u) / 2}; };
    // `real` is a copy taken before the assignment; calling `recursos.vincular` from inside the
    // lambda would make it call itself.
    recursos.vincular = [&, real = recursos.vincular](udp::socket& s, const udp::endpoint& ponto) {
        auto erro = real(s, ponto);
        tentativas.emplace_back(ponto.port(), erro);
        return erro;
    };
    const auto r = abrir_porta_rtp(ctx.get_executor(), loopback, anunciado, recursos);
    ASSERT_TRUE(r.ok()) << r.erro();
    ASSERT_GE(tentativas.size(), 2u);
    EXPECT_EQ(tentativas[0].first, ocupada);
    EXPECT_TRUE(tentativas[0].second == asio::error::address_in_use) << tentativas[0].second;
    EXPECT_EQ(tentativas[1].first, ocupada + 2);
    EXPECT_NE(porta_ligada(*r), ocupada);
    // Compared with the last attempt, not the second, because another process may hold the next
    // port too.
    EXPECT_EQ(porta_ligada(*r), tentativas.back().first);
}

TEST(PortaRtp, RecursosDoSistemaDaoPortaParNaFaixa) {
    asio::io_context ctx;
    const auto r = abrir_porta_rtp(ctx.get_executor(), loopback, anunciado);
    ASSERT_TRUE(r.ok()) << r.erro();
    const std::uint16_t porta = porta_ligada(*r);
    EXPECT_GE(porta, primeira_porta_rtp);
    EXPECT_LE(porta, ultima_porta_rtp);
    // Holds only while the walk finds a free port: one chosen by the system could be odd or
    // outside the range.
    EXPECT_EQ(porta % 2, 0);
    EXPECT_EQ(r->socket->local_endpoint().address(), loopback);
    EXPECT_NE(r->oferta.find("m=audio " + std::to_string(porta) + " "), std::string::npos);
}
