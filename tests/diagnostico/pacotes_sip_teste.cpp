/*
 * Checks what is done to SIP packets before they are logged. One layer hides the value of response
 * in a single Authorization or Proxy-Authorization line; the next splits a whole message into
 * lines, applies the same masking also to folded continuations and joins them again with CRLF. The
 * other tests cover the address text and the inspector, which asks for the packet text only when
 * TRACE is enabled.
 */
#include "diagnostico/pacotes_sip.hpp"

#include <gtest/gtest.h>

using namespace brivo::diagnostico;

namespace {

// nome only describes the row; the generated test name uses the index instead.
struct CasoLinha {
    const char* nome;
    std::string_view entrada;
    std::string_view esperado;
};

// The mask always comes out in quotes, even if the value had none. In the realm case the quote
// after "response=" opens a value that ends just before segredo, so stopping there would show the
// secret; the expected text hides everything up to the comma before nc=1. The name must stand
// alone, which is why xresponse is left as it is.
const CasoLinha casos_linha[] = {
    {"Authorization com aspas: vírgula e algorithm ficam",
     R"(Authorization: Digest username="7001", realm="pbx.test", nonce="abc", uri="sip:pbx.test", response="0123456789abcdef", algorithm=MD5)",
     R"(Authorization: Digest username="7001", realm="pbx.test", nonce="abc", uri="sip:pbx.test", response="<oculto>", algorithm=MD5)"},
    {"PROXY-AUTHORIZATION sem aspas mantém a caixa de RESPONSE=",
     "PROXY-AUTHORIZATION: Digest RESPONSE=deadbeef, nc=00000001",
     "PROXY-AUTHORIZATION: Digest RESPONSE=\"<oculto>\", nc=00000001"},
    {"aspas sem fechamento: tudo depois de response=",
     "Authorization: Digest response=\"abc, algorithm=MD5",
     "Authorization: Digest response=\"<oculto>\""},
    {"linha termina em response=", "Authorization: Digest username=\"a\", response=",
     "Authorization: Digest username=\"a\", response=\"<oculto>\""},
    {"espaço antes dos dois-pontos também é Authorization",
     "Authorization : Digest response=\"segredo\"", "Authorization : Digest response=\"<oculto>\""},
    {"tab antes dos dois-pontos", "proxy-authorization\t: Digest response=x",
     "proxy-authorization\t: Digest response=\"<oculto>\""},
    {"brancos em volta do igual", "Authorization: Digest response = \"segredo\", nc=1",
     "Authorization: Digest response = \"<oculto>\", nc=1"},
    {"toda response da linha, não só a primeira",
     "Authorization: Digest nonce=\"response=nada\", response=\"segredo\"",
     "Authorization: Digest nonce=\"response=\"<oculto>\", response=\"<oculto>\""},
    {"realm com response=\" dentro não deixa a resposta de verdade à vista",
     "Authorization: Digest realm=\"x response=\", response=\"segredo\", nc=1",
     "Authorization: Digest realm=\"x response=\"<oculto>\", nc=1"},
    {"duas credenciais na mesma linha",
     "Authorization: Digest response=\"um\", Digest response=dois, nc=1",
     "Authorization: Digest response=\"<oculto>\", Digest response=\"<oculto>\", nc=1"},
    {"cnonce não é response", "Authorization: Digest xresponse=1, response=2",
     "Authorization: Digest xresponse=1, response=\"<oculto>\""},
    {"WWW-Authenticate fica", "WWW-Authenticate: Digest realm=\"x\", response=\"y\"",
     "WWW-Authenticate: Digest realm=\"x\", response=\"y\""},
    {"outro cabeçalho fica", "Subject: response=\"y\"", "Subject: response=\"y\""},
    {"Authorization no meio da linha não conta", "X-Authorization: response=1",
     "X-Authorization: response=1"},
};

class LinhaAutorizacao : public testing::TestWithParam<CasoLinha> {};

TEST_P(LinhaAutorizacao, EscondeSoAResposta) {
    EXPECT_EQ(ocultar_linha_autorizacao(GetParam().entrada), GetParam().esperado);
}

// Test names may hold only letters, digits and underscores, so the descriptions with spaces and
// accents cannot be used. The index also keeps them unique.
INSTANTIATE_TEST_SUITE_P(Tabela, LinhaAutorizacao, testing::ValuesIn(casos_linha),
                         [](const auto& info) { return "caso" + std::to_string(info.index); });

}  // namespace

TEST(CredenciaisSip, JuntaComCrLfSemTerminadorFinalEEscondeContinuacoes) {
    // The secret is in a continuation line, which does not name its header and is recognised only
    // by its leading spaces. That line ends in a bare LF, which becomes CRLF, while the lone CR
    // inside the body is not a line end and stays.
    std::string_view mensagem =
        "REGISTER sip:pbx.test SIP/2.0\r\n"
        "authorization: Digest username=\"7001\",\r\n"
        "  response=\"segredo\", nc=00000001\n"
        "Call-ID: x\r\n"
        "\r\n"
        "corpo\rcom CR solto\n";
    // The terminator of the last line is dropped, so the result ends in "solto".
    EXPECT_EQ(ocultar_credenciais_sip(mensagem),
              "REGISTER sip:pbx.test SIP/2.0\r\n"
              "authorization: Digest username=\"7001\",\r\n"
              "  response=\"<oculto>\", nc=00000001\r\n"
              "Call-ID: x\r\n"
              "\r\n"
              "corpo\rcom CR solto");
}

TEST(CredenciaisSip, ContinuacaoDeOutroCabecalhoFica) {
    // A continuation inherits the header above it, here Subject, so its response stays visible.
    // The input ends in two CRLF and the output in one: the last line is the empty one, and it
    // loses its terminator.
    EXPECT_EQ(ocultar_credenciais_sip("OPTIONS sip:a SIP/2.0\r\nSubject: a\r\n response=1\r\n\r\n"),
              "OPTIONS sip:a SIP/2.0\r\nSubject: a\r\n response=1\r\n");
}

TEST(EnderecoPacote, TextoDoEndereco) {
    EXPECT_EQ(texto_endereco_pacote(EnderecoPacote{"UDP", "10.0.0.5:5060"}, true),
              "UDP 10.0.0.5:5060");
    // Without a transport name the address stands alone, with no leading space.
    EXPECT_EQ(texto_endereco_pacote(EnderecoPacote{"", "[::1]:5060"}, false), "[::1]:5060");
    // When there is no address the flag alone chooses the text; with an address present it makes
    // no difference in these cases.
    EXPECT_EQ(texto_endereco_pacote(std::nullopt, true), "(resolvido pela pilha)");
    EXPECT_EQ(texto_endereco_pacote(std::nullopt, false), "(não informada)");
}

TEST(InspetorPacotes, SemTraceNadaEFormatado) {
    // With TRACE on, the inspector would have a reason to call the source, and the zero count
    // expected below would not apply.
    if (InspetorPacotesSip::ativo()) GTEST_SKIP() << "o filtro do ambiente habilita TRACE";
    InspetorPacotesSip inspetor;
    int chamadas = 0;
    // The packet is passed as a function and not as text, so the cost of building it can be
    // avoided. The counter shows whether it was called.
    auto fonte = [&] {
        ++chamadas;
        return std::string("OPTIONS sip:a SIP/2.0\r\n\r\n");
    };
    inspetor.registrar_pacote_enviado(fonte, EnderecoPacote{"UDP", "127.0.0.1:5060"});
    inspetor.registrar_pacote_recebido(fonte, std::nullopt);
    EXPECT_EQ(chamadas, 0);
}
