/*
 * Checks how a TCP byte stream is cut into SIP messages, pings and pongs, whatever the size of the
 * pieces in which it arrives. Bytes go into an Enquadrador through alimentar, and what proximo
 * returns is turned into short strings, so that a whole stream compares as one vector. One table
 * of cases runs first in a single piece and then split at each offset; the other tests feed single
 * bytes or go over the size limit.
 */
#include "sip/pilha/enquadrador.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brivo::sip::pilha {
namespace {

const std::string register_sem_corpo =
    "REGISTER sip:pbx.example SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.0.0.5:40000;branch=z9hG4bK1\r\n"
    "From: <sip:7001@pbx.example>;tag=a\r\n"
    "To: <sip:7001@pbx.example>\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Content-Length: 0\r\n\r\n";

// Uses the compact form l of Content-Length. The five bytes of the body are v=0 plus CRLF, so that
// last CRLF has to be counted as body and not read as a pong.
const std::string pedido_com_corpo =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/TCP 10.0.0.5:40000;branch=z9hG4bK2\r\n"
    "l: 5\r\n\r\n"
    "v=0\r\n";

/// O que sai de um fluxo, como texto: "M<bytes>", "ping", "pong", "erro:N".
std::vector<std::string> drenar(Enquadrador& e) {
    std::vector<std::string> saida;
    // The bound turns a framer that keeps returning items without asking for more bytes into a
    // test failure instead of a hang.
    for (int voltas = 0; voltas < 1000; ++voltas) {
        auto r = e.proximo();
        if (!r) {
            saida.push_back("erro:" + std::to_string(static_cast<int>(r.erro())));
            return saida;
        }
        if (std::holds_alternative<FaltamBytes>(*r)) return saida;
        if (std::holds_alternative<KeepAlivePing>(*r)) saida.push_back("ping");
        if (std::holds_alternative<KeepAlivePong>(*r)) saida.push_back("pong");
        if (auto* q = std::get_if<QuadroMensagem>(&*r)) saida.push_back("M" + std::string(q->bruto));
    }
    ADD_FAILURE() << "proximo() não parou";
    return saida;
}

std::vector<std::string> de_uma_vez(const std::string& fluxo) {
    Enquadrador e;
    e.alimentar(fluxo);
    return drenar(e);
}

struct Caso {
    const char* nome;
    std::string fluxo;
    std::vector<std::string> esperado;
    // Needed by the split test alone: a cut in the middle of these four bytes changes the expected
    // result.
    std::size_t ping_em = std::string::npos;  // offset do CRLFCRLF entre mensagens, se houver
};

std::string erro(ErroEnquadramento e) { return "erro:" + std::to_string(static_cast<int>(e)); }

// Without Content-Length the start of the next message can't be known, so the valid REGISTER that
// follows in that case must not come out. The length of 70000 is refused from the header alone,
// with no body in the stream.
const std::vector<Caso>& casos() {
    static const std::vector<Caso> c = {
        {"uma mensagem", register_sem_corpo, {"M" + register_sem_corpo}},
        {"duas mensagens e um corpo", register_sem_corpo + pedido_com_corpo, {"M" + register_sem_corpo, "M" + pedido_com_corpo}},
        {"ping entre mensagens", register_sem_corpo + "\r\n\r\n" + pedido_com_corpo, {"M" + register_sem_corpo, "ping", "M" + pedido_com_corpo}, register_sem_corpo.size()},
        {"pong depois de mensagem", register_sem_corpo + "\r\n", {"M" + register_sem_corpo, "pong"}},
        {"pong antes de mensagem", "\r\n" + register_sem_corpo, {"pong", "M" + register_sem_corpo}},
        {"ping sozinho", "\r\n\r\n", {"ping"}, 0},
        {"sem Content-Length fecha a conexão",
         "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP h\r\n\r\n" + register_sem_corpo,
         {erro(ErroEnquadramento::sem_content_length)}},
        {"Content-Length negativo", "SIP/2.0 200 OK\r\nContent-Length: -1\r\n\r\n",
         {erro(ErroEnquadramento::content_length_invalido)}},
        {"dois Content-Length diferentes", "SIP/2.0 200 OK\r\nContent-Length: 1\r\nl: 2\r\n\r\nab",
         {erro(ErroEnquadramento::content_length_invalido)}},
        {"Content-Length acima do limite", "SIP/2.0 200 OK\r\nContent-Length: 70000\r\n\r\n",
         {erro(ErroEnquadramento::content_length_invalido)}},
    };
    return c;
}

TEST(Enquadrador, CadaCasoDeUmaVez) {
    for (const auto& c : casos()) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(de_uma_vez(c.fluxo), c.esperado);
    }
}

// Cada caso partido em cada offset de byte dá o mesmo resultado (exceto o ping partido ao meio,
// que é lido como dois pongs: quem pinga é este lado, e um pong a mais não faz mal).
TEST(Enquadrador, CadaCasoPartidoEmCadaOffset) {
    for (const auto& c : casos()) {
        // Runs from 1 to size - 1, so neither part is ever empty.
        for (std::size_t corte = 1; corte < c.fluxo.size(); ++corte) {
            SCOPED_TRACE(std::string(c.nome) + " cortado em " + std::to_string(corte));
            auto esperado = c.esperado;
            // With the ping at offset 0, a cut at 2 leaves one whole CRLF on each side, and each
            // is read as a pong. A cut at 1 or 3 leaves a lone CR at the end of the first part,
            // which waits for its LF, so the ping still comes out whole.
            if (c.ping_em != std::string::npos && corte == c.ping_em + 2) {
                auto it = std::find(esperado.begin(), esperado.end(), "ping");
                *it = "pong";
                esperado.insert(it, "pong");
            }
            Enquadrador e;
            e.alimentar(std::string_view(c.fluxo).substr(0, corte));
            auto saida = drenar(e);
            // Depois de um erro a conexão fecha: não se lê mais.
            if (saida.empty() || saida.back().rfind("erro:", 0) != 0) {
                e.alimentar(std::string_view(c.fluxo).substr(corte));
                for (auto& s : drenar(e)) saida.push_back(std::move(s));
            }
            EXPECT_EQ(saida, esperado);
        }
    }
}

TEST(Enquadrador, ByteAByte) {
    const std::string fluxo = "\r\n" + register_sem_corpo + "\r\n\r\n" + pedido_com_corpo + register_sem_corpo;
    Enquadrador e;
    std::vector<std::string> saida;
    // Draining after each byte forces the framer to keep its partial state across calls that end
    // in FaltamBytes.
    for (char c : fluxo) {
        e.alimentar(std::string_view(&c, 1));
        for (auto& s : drenar(e)) saida.push_back(std::move(s));
    }
    // Byte a byte o ping chega partido: dois pongs.
    EXPECT_EQ(saida, (std::vector<std::string>{"pong", "M" + register_sem_corpo, "pong", "pong", "M" + pedido_com_corpo, "M" + register_sem_corpo}));
    EXPECT_EQ(e.pendentes(), 0u);
}

TEST(Enquadrador, CabecalhosSemFimAlemDoLimiteFechamAConexao) {
    LimitesMensagem limites;
    // The request line takes 24 bytes and the X header 1003 more, so 1027 bytes arrive with no
    // blank line. Waiting for the end of the headers without this limit would let the buffer grow
    // for as long as the peer sends.
    limites.tamanho_maximo = 1000;
    Enquadrador e{limites};
    e.alimentar("INVITE sip:a@b SIP/2.0\r\n");
    EXPECT_TRUE(std::holds_alternative<FaltamBytes>(*e.proximo()));
    e.alimentar("X: " + std::string(1000, 'a'));
    auto r = e.proximo();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), ErroEnquadramento::grande_demais);
    // O erro é definitivo: o fluxo perdeu a fronteira.
    e.alimentar(register_sem_corpo);
    EXPECT_FALSE(e.proximo().ok());
}

TEST(Enquadrador, MensagemQueUltrapassaOLimitePeloCorpo) {
    LimitesMensagem limites;
    // The declared body of 290 bytes fits by itself, but the headers take 39, and 329 is over 300.
    // The error comes before a single byte of the body has arrived.
    limites.tamanho_maximo = 300;
    Enquadrador e{limites};
    e.alimentar("SIP/2.0 200 OK\r\nContent-Length: 290\r\n\r\n");
    auto r = e.proximo();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), ErroEnquadramento::grande_demais);
}

}  // namespace
}  // namespace brivo::sip::pilha
