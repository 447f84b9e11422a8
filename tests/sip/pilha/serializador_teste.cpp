/*
 * Checks how SIP messages are written back to text, partly by reading text with analisar_mensagem
 * and comparing what serializar returns byte for byte. Recorded server replies and a hand-written
 * request cover that round trip. Messages built in memory cover what the serializer decides by
 * itself: the Content-Length and line breaks inside values. The recorded replies also go through
 * the Via, address and digest readers.
 */
#include "sip/pilha/serializador.hpp"

#include "sip/pilha/analisador.hpp"
#include "sip/pilha/digest.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/via.hpp"

#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace brivo::sip::pilha {
namespace {

// Binary mode keeps each CRLF pair intact, which a byte comparison needs. ASSERT macros cannot be
// used in a function that returns a value, so a file that does not open is recorded as a failure
// and yields an empty string.
std::string ler_dado(const std::string& caminho) {
    std::ifstream f(brivo::teste::dir_fontes() + "/tests/dados/" + caminho, std::ios::binary);
    EXPECT_TRUE(f.good()) << caminho;
    return {std::istreambuf_iterator<char>(f), {}};
}

// Respostas reais de kamailio 5.6 a um REGISTER (401, 200) e a um INVITE (404): lidas e
// escritas de novo, saem byte a byte iguais.
TEST(Serializador, RespostasDoKamailioVoltamIguais) {
    for (const char* arquivo : {"sip-kamailio/kamailio_401_register.txt", "sip-kamailio/kamailio_200_register.txt",
                                "sip-kamailio/kamailio_404_invite.txt"}) {
        SCOPED_TRACE(arquivo);
        auto bruto = ler_dado(arquivo);
        auto m = analisar_mensagem(bruto);
        ASSERT_TRUE(m.ok()) << descrever(m.erro().tipo);
        EXPECT_EQ(serializar(*m), bruto);
    }
    auto ok = analisar_mensagem(ler_dado("sip-kamailio/kamailio_200_register.txt"));
    ASSERT_TRUE(ok.ok());
    auto topo = via_do_topo(*ok);
    ASSERT_TRUE(topo.ok());
    EXPECT_EQ(topo->received(), "127.0.0.1");
    EXPECT_TRUE(topo->rport().has_value());
    auto contatos = enderecos(*ok, "Contact");
    ASSERT_TRUE(contatos.ok());
    EXPECT_EQ((*contatos)[0].expires(), 300u);
    auto desafio = analisar_mensagem(ler_dado("sip-kamailio/kamailio_401_register.txt"));
    ASSERT_TRUE(desafio.ok());
    auto d = analisar_desafio(*desafio->valor("WWW-Authenticate"));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->realm, "pbx.test");
    EXPECT_EQ(d->qop, std::vector<std::string>{"auth"});
}

TEST(Serializador, ContentLengthVemDoCorpo) {
    auto m = Mensagem::nova_requisicao("INVITE", "sip:2002@pbx.example");
    m.adicionar("Via", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1");
    // Both stated lengths, this 999 and the 3 under the compact name l, are discarded. One header
    // remains, in the place of the first, carrying the 5 bytes of the body.
    m.adicionar("Content-Length", "999");
    m.adicionar("Content-Type", "application/sdp");
    m.adicionar("l", "3");
    m.corpo = "v=0\r\n";
    EXPECT_EQ(serializar(m),
              "INVITE sip:2002@pbx.example SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1\r\n"
              "Content-Length: 5\r\n"
              "Content-Type: application/sdp\r\n"
              "\r\n"
              "v=0\r\n");
    // The length is written even when there is no body and no such header was added.
    auto r = Mensagem::nova_resposta(180);
    EXPECT_EQ(serializar(r), "SIP/2.0 180 Ringing\r\nContent-Length: 0\r\n\r\n");
}

TEST(Serializador, CabecalhosDesconhecidosEFormasCompactasFicamComoVieram) {
    const std::string bruto =
        "MESSAGE sip:a@b SIP/2.0\r\n"
        "v: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
        "f: <sip:x@b>;tag=1\r\n"
        "t: <sip:a@b>\r\n"
        "i: id\r\n"
        "CSeq: 1 MESSAGE\r\n"
        "X-Estranho: ;;,,  \"aspas, vírgula\"  <nada>\r\n"
        "Content-Length: 2\r\n"
        "\r\n"
        "oi";
    // The stated length already equals the two bytes of the body, so deriving it again changes
    // nothing.
    auto m = analisar_mensagem(bruto);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(serializar(*m), bruto);
}

TEST(Serializador, QuebraDeLinhaNumValorNaoViraCabecalhoNovo) {
    auto m = Mensagem::nova_resposta(200, "OK\r\nX-Injetado: 1");
    m.adicionar("Subject", "a\r\nVia: SIP/2.0/UDP mal");
    auto texto = serializar(m);
    // CR and LF each become one space, hence the double spaces, in the reason phrase as well as in
    // a header value.
    EXPECT_EQ(texto, "SIP/2.0 200 OK  X-Injetado: 1\r\nSubject: a  Via: SIP/2.0/UDP mal\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace brivo::sip::pilha
