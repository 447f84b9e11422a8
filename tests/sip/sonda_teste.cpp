/*
 * Checks the SIP probe's pure text functions, with no network: the OPTIONS request is compared
 * byte for byte, and the report's closing verdict is checked for several mixes of UDP, TCP and TLS
 * results.
 */
#include "sip/registro/sonda.hpp"

#include <gtest/gtest.h>

namespace brivo::sip {
namespace {

TEST(Sonda, NumeroEPedido) {
    EXPECT_EQ(numero_sonda(40000), 440000u);
    // The number returns in the branch, the From tag and the Call-ID. The final empty line ends
    // the headers.
    EXPECT_EQ(montar_options_sonda("pbx.test", "UDP", "0.0.0.0:40000", 440000),
              "OPTIONS sip:pbx.test SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 0.0.0.0:40000;branch=z9hG4bKsonda440000;rport\r\n"
              "Max-Forwards: 70\r\n"
              "From: <sip:sonda@pbx.test>;tag=sonda440000\r\n"
              "To: <sip:pbx.test>\r\n"
              "Call-ID: sonda440000@brivotui\r\n"
              "CSeq: 1 OPTIONS\r\n"
              "Contact: <sip:sonda@0.0.0.0:40000>\r\n"
              "Accept: application/sdp\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
}

TEST(Sonda, VereditoDoRelatorio) {
    using R = ResultadoSonda::Tipo;
    const ResultadoSonda respondeu{R::respondeu, {}}, mudo{R::sem_resposta, {}}, aceitou{R::conectou_sem_resposta, {}},
        recusado{R::erro, "Connection refused"};
    // A finished TLS handshake alone does not count as an answer.
    EXPECT_EQ(montar_relatorio("10.0.0.1:5060", 5060, 5061, "pbx.test", mudo, recusado, true),
              "Central: 10.0.0.1:5060 · domínio SIP: pbx.test\nUDP 5060: sem resposta\nTCP 5060: não conectou: "
              "Connection refused\nTLS 5061: handshake concluído\nNada respondeu em nenhum transporte. Verifique a "
              "conexão, o endereço e se a              rede local libera SIP na saída.");
    auto r = montar_relatorio("10.0.0.1:5060", 5060, 5061, "pbx.test", respondeu, aceitou, false);
    // Takes only the last line, the verdict. One UDP answer settles it, even with TCP silent and
    // TLS failed.
    EXPECT_EQ(r.substr(r.rfind('\n') + 1), "A central responde: o caminho de rede está aberto.");
    r = montar_relatorio("10.0.0.1:5060", 5060, 5061, "pbx.test", mudo, aceitou, true);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(r.substr(r.rfind('\n') + 1).rfind("A conexão TCP foi aceita", 0), 0u);
}

}  // namespace
}  // namespace brivo::sip
