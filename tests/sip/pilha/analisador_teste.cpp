/*
 * Checks the SIP message parser against the RFC 4475 torture messages, read from disk, and against
 * messages put together in code. analisar_mensagem yields either a message or a failure with its
 * kind, the header at fault and possibly a partial message; status_para_falha turns that failure
 * into the status to answer with, 0 meaning no answer. Typed readers such as vias, enderecos and
 * cseq then run on a parsed message and return results of their own, which can fail separately.
 * The remaining tests cover size limits, compact header names and lists split over lines.
 */
#include "sip/pilha/analisador.hpp"

#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/pilha/via.hpp"

#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace brivo::sip::pilha {
namespace {

// Binary mode keeps CR, LF and NUL bytes as they are on disk, where text mode could change line
// ends on some platforms. A missing file only records a failure, and the caller goes on with an
// empty string.
std::string ler_torture(const std::string& nome) {
    std::ifstream f(brivo::teste::dir_fontes() + "/tests/dados/sip-rfc4475/" + nome + ".dat", std::ios::binary);
    EXPECT_TRUE(f.good()) << nome;
    return {std::istreambuf_iterator<char>(f), {}};
}

// RFC 4475: o que cada mensagem deve dar. nullopt = lida; senão o tipo de falha e o status
// que um elemento robusto responde (0 = descarta).
struct CasoTorture {
    const char* arquivo;
    std::optional<ErroAnalise> erro;
    // Compared only in rows that expect an error; in the others the 0 is a filler.
    std::uint16_t resposta;
};

// A null error means only that the parser accepts the message; a later layer may still refuse it.
// Among the failing rows, 0 goes with the responses scalarlg and bigcode, since a SIP response is
// not itself answered.
const CasoTorture casos_torture[] = {
    // §3.1.1: válidas
    {"wsinv", std::nullopt, 0},
    {"intmeth", std::nullopt, 0},
    {"esc01", std::nullopt, 0},
    {"escnull", std::nullopt, 0},
    {"esc02", std::nullopt, 0},
    {"lwsdisp", std::nullopt, 0},
    {"longreq", std::nullopt, 0},
    {"dblreq", std::nullopt, 0},
    {"semiuri", std::nullopt, 0},
    {"transports", std::nullopt, 0},
    {"mpart01", std::nullopt, 0},
    {"unreason", std::nullopt, 0},
    {"noreason", std::nullopt, 0},
    // §3.1.2: inválidas
    {"badinv01", ErroAnalise::cabecalho_invalido, 400},
    {"clerr", ErroAnalise::corpo_truncado, 400},
    {"ncl", ErroAnalise::content_length_invalido, 400},
    {"scalar02", ErroAnalise::cabecalho_invalido, 400},
    {"scalarlg", ErroAnalise::cabecalho_invalido, 0},  // resposta: não se responde
    {"quotbal", ErroAnalise::cabecalho_invalido, 400},
    {"ltgtruri", ErroAnalise::uri_requisicao, 400},
    {"lwsruri", ErroAnalise::uri_requisicao, 400},
    {"lwsstart", ErroAnalise::uri_requisicao, 400},
    {"trws", ErroAnalise::uri_requisicao, 400},
    {"escruri", ErroAnalise::uri_requisicao, 400},
    {"baddate", std::nullopt, 0},  // tolerada: a pilha não interpreta Date
    {"regbadct", ErroAnalise::cabecalho_invalido, 400},
    {"badaspec", ErroAnalise::cabecalho_invalido, 400},
    {"baddn", ErroAnalise::cabecalho_invalido, 400},
    {"badvers", ErroAnalise::versao, 505},
    {"mismatch01", ErroAnalise::cseq_divergente, 400},
    {"mismatch02", ErroAnalise::cseq_divergente, 400},
    {"bigcode", ErroAnalise::status, 0},
    // §3.2, §3.3, §3.4: a sintaxe é válida; quem decide é a transação ou a aplicação,
    // exceto onde faltam ou sobram cabeçalhos de valor único.
    {"badbranch", std::nullopt, 0},
    {"insuf", ErroAnalise::cabecalho_obrigatorio, 400},
    {"unkscm", std::nullopt, 0},
    {"novelsc", std::nullopt, 0},
    {"unksm2", std::nullopt, 0},
    {"bext01", std::nullopt, 0},
    {"invut", std::nullopt, 0},
    {"regaut01", std::nullopt, 0},
    {"multi01", ErroAnalise::cabecalho_repetido, 400},
    {"mcl01", ErroAnalise::cabecalho_repetido, 400},
    {"bcast", std::nullopt, 0},
    {"zeromf", std::nullopt, 0},
    {"cparam01", std::nullopt, 0},
    {"cparam02", std::nullopt, 0},
    {"regescrt", std::nullopt, 0},
    {"sdp01", std::nullopt, 0},
    {"inv2543", std::nullopt, 0},
};

TEST(AnalisadorTorture, CadaMensagemDaRfc4475TemODestinoDaRfc) {
    for (const auto& caso : casos_torture) {
        SCOPED_TRACE(caso.arquivo);
        auto r = analisar_mensagem(ler_torture(caso.arquivo));
        if (!caso.erro) {
            // The text after << is evaluated only when the check fails, so r.erro() is not touched
            // on a good result.
            EXPECT_TRUE(r.ok()) << descrever(r.erro().tipo) << " " << r.erro().cabecalho;
            continue;
        }
        // ASSERT leaves the whole test, so a message wrongly accepted also ends the loop and the
        // later rows do not run. The lines below need a failed result to read erro().
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erro().tipo, *caso.erro) << descrever(r.erro().tipo) << " " << r.erro().cabecalho;
        EXPECT_EQ(status_para_falha(r.erro()), caso.resposta);
    }
}

TEST(AnalisadorTorture, WsinvTemOSignificadoDaRfc) {
    auto r = analisar_mensagem(ler_torture("wsinv"));
    ASSERT_TRUE(r.ok());
    // This refers to the message held by r, so r has to outlive m.
    const auto& m = *r;
    EXPECT_EQ(m.metodo, "INVITE");
    EXPECT_EQ(m.uri, "sip:vivekg@chair-dnrc.example.com;unknownparam");
    auto para = to(m);
    ASSERT_TRUE(para.ok());
    // The uri stops before the header parameters, and the tag is read separately. In the
    // Request-URI above, unknownparam belongs to the URI itself and stays in it.
    EXPECT_EQ(para->uri, "sip:vivekg@chair-dnrc.example.com");
    EXPECT_EQ(para->tag(), "1918181833n");
    auto de = from(m);
    ASSERT_TRUE(de.ok());
    // The C++ literal stands for one backslash followed by one quote: the outer quotes are gone
    // and the escaped pairs inside are resolved.
    EXPECT_EQ(de->nome_exibicao, "J Rosenberg \\\"");
    EXPECT_EQ(de->tag(), "98asjd8");
    EXPECT_EQ(max_forwards(m).valor(), 68);
    EXPECT_EQ(cseq(m).valor(), (CSeq{9, "INVITE"}));
    auto vs = vias(m);
    ASSERT_TRUE(vs.ok());
    // The vias come out in message order, topmost first, which the indexes below rely on. ASSERT
    // stops the test before an index could run past the end.
    ASSERT_EQ(vs->size(), 3u);
    EXPECT_EQ((*vs)[0].transporte, "UDP");
    EXPECT_EQ((*vs)[0].host, "192.0.2.2");
    EXPECT_EQ((*vs)[1].transporte, "TCP");
    EXPECT_EQ((*vs)[1].branch(), "z9hG4bK9ikj8");
    EXPECT_EQ((*vs)[2].host, "192.168.255.111");
    EXPECT_EQ((*vs)[2].branch(), "z9hG4bK30239");
    // Folded lines are joined by a single space, so the value reads as one line.
    EXPECT_EQ(m.valor("NewFangledHeader"), "newfangled value continued newfangled value");
    EXPECT_EQ(m.valor("Subject"), "");
    auto contatos = enderecos(m, "Contact");
    ASSERT_TRUE(contatos.ok());
    ASSERT_EQ(contatos->size(), 1u);
    EXPECT_EQ((*contatos)[0].nome_exibicao, "Quoted string \"\"");
    EXPECT_EQ(valor_parametro((*contatos)[0].parametros, "newparam"), "newvalue");
    // A parameter without a value is checked by presence, apart from valor_parametro, which
    // compares what follows the equals sign.
    EXPECT_TRUE(tem_parametro((*contatos)[0].parametros, "secondparam"));
    EXPECT_EQ(valor_parametro((*contatos)[0].parametros, "q"), "0.33");
    EXPECT_EQ(m.corpo.size(), 150u);
}

TEST(AnalisadorTorture, OutrasValidasTemOSignificadoDaRfc) {
    {
        auto m = analisar_mensagem(ler_torture("dblreq"));
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->metodo, "REGISTER");
        EXPECT_TRUE(m->corpo.empty());  // os octetos da segunda requisição são descartados
    }
    {
        auto m = analisar_mensagem(ler_torture("esc02"));
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->metodo, "RE%47IST%45R");  // método é token: "%" não é escape
        EXPECT_EQ(m->contar("Contact"), 2u);   // "C%6Fntact" é outro cabeçalho
    }
    {
        auto m = analisar_mensagem(ler_torture("semiuri"));
        ASSERT_TRUE(m.ok());
        auto u = analisar_uri(m->uri);
        ASSERT_TRUE(u.ok());
        // Semicolons inside the user part do not start URI parameters, so parametros stays empty.
        // Escapes are decoded, which is how an @ can appear within the user without ending it.
        EXPECT_EQ(u->usuario, "user;par=u@example.net");
        EXPECT_EQ(u->host, "example.com");
        EXPECT_TRUE(u->parametros.empty());
        EXPECT_EQ(m->itens("Accept").size(), 6u);
    }
    {
        auto m = analisar_mensagem(ler_torture("transports"));
        ASSERT_TRUE(m.ok());
        auto vs = vias(*m);
        ASSERT_TRUE(vs.ok());
        std::vector<std::string> transportes;
        for (const auto& v : *vs) transportes.push_back(v.transporte);
        // The transport is kept as text and in message order. A name the stack does not know, here
        // UNKNOWN, is not a parse error.
        EXPECT_EQ(transportes, (std::vector<std::string>{"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"}));
    }
    {
        auto m = analisar_mensagem(ler_torture("noreason"));
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->status, 100);
        EXPECT_EQ(m->razao, "");
    }
    {
        auto m = analisar_mensagem(ler_torture("esc01"));
        ASSERT_TRUE(m.ok());
        // A decoded user may itself look like a URI, so it must be escaped again before it is put
        // back into one.
        EXPECT_EQ(analisar_uri(m->uri)->usuario, "sips:user@example.com");
        EXPECT_EQ(analisar_uri(from(*m)->uri)->usuario, "I have spaces");
        EXPECT_TRUE(tipo_conteudo(*m)->eh("application", "sdp"));  // "C:" compacto
    }
    {
        auto m = analisar_mensagem(ler_torture("escnull"));
        ASSERT_TRUE(m.ok());
        // The length is given because a NUL sits in the middle: 4 + 1 + 1 + 1 + 4 = 11 characters.
        // Built from the plain literal, the string would stop at the NUL and hold only 5.
        EXPECT_EQ(analisar_uri(to(*m)->uri)->usuario, std::string("null-\0-null", 11));
    }
}

// Mensagens montadas à mão: a linha, o erro esperado (ou nada) e o que conferir.
const char* pedido_base =
    "OPTIONS sip:u@h.example SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKa\r\n"
    "From: <sip:a@h.example>;tag=1\r\n"
    "To: <sip:u@h.example>\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 1 OPTIONS\r\n";

struct CasoManual {
    const char* nome;
    // A std::string carries its own length, which the binary case needs: its NUL bytes would end a
    // C string early.
    std::string bruto;
    std::optional<ErroAnalise> erro;
};

TEST(Analisador, TabelaDeCasosMontados) {
    // The base ends right after the CSeq line, without the blank line that closes the headers, so
    // a case can append more headers and then the closing CRLF. The copy as std::string lets +
    // join it to literals.
    const std::string b = pedido_base;
    // b.substr(b.find('\n') + 1) drops the start line so that another can go in front. Cutting at
    // b.find("CSeq") drops the last header, which works only while CSeq stays last in pedido_base.
    // The base alone is accepted because its last line is complete, while X-Cortado has no line
    // break and gives sem_fim_de_cabecalhos. Max-Forwards 256 and status 700 each sit one past the
    // end of their range.
    const CasoManual casos[] = {
        {"sem Content-Length num datagrama: o resto é o corpo", b + "\r\nabc", std::nullopt},
        {"CRLF antes da linha inicial", "\r\n\r\n" + b + "\r\n", std::nullopt},
        {"linhas com LF sozinho", "OPTIONS sip:u@h.example SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bKb\n"
                                  "From: <sip:a@h>;tag=1\nTo: <sip:u@h>\nCall-ID: x\nCSeq: 1 OPTIONS\n\n",
         std::nullopt},
        {"só CRLF", "\r\n\r\n", ErroAnalise::vazia},
        {"vazia", "", ErroAnalise::vazia},
        {"lixo binário", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), ErroAnalise::linha_inicial},
        {"cortada no meio de um cabeçalho", b + "X-Cortado: abc", ErroAnalise::sem_fim_de_cabecalhos},
        {"datagrama sem a linha vazia depois do último cabeçalho (RFC 4475 baddn)", b, std::nullopt},
        {"dobra antes do primeiro cabeçalho", "OPTIONS sip:u@h SIP/2.0\r\n continua\r\n\r\n",
         ErroAnalise::cabecalho_malformado},
        {"cabeçalho sem dois-pontos", b + "Sem valor\r\n\r\n", ErroAnalise::cabecalho_malformado},
        {"CR solto dentro do valor", b + "X-A: a\rb\r\n\r\n", ErroAnalise::cabecalho_malformado},
        {"Content-Length maior que o corpo", b + "Content-Length: 10\r\n\r\nabc", ErroAnalise::corpo_truncado},
        {"Content-Length não numérico", b + "Content-Length: 1x\r\n\r\n", ErroAnalise::content_length_invalido},
        {"Content-Length enorme", b + "l: 99999999999999999999999\r\n\r\n", ErroAnalise::content_length_invalido},
        {"Max-Forwards acima de 255", b + "Max-Forwards: 256\r\n\r\n", ErroAnalise::cabecalho_invalido},
        {"falta CSeq", "OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@h>\r\nTo: <sip:u@h>\r\n"
                       "Call-ID: x\r\n\r\n",
         ErroAnalise::cabecalho_obrigatorio},
        {"resposta com código de dois dígitos", "SIP/2.0 20 OK\r\n\r\n", ErroAnalise::status},
        {"resposta com código 700", "SIP/2.0 700 X\r\n\r\n", ErroAnalise::status},
        {"versão em minúsculas na requisição (RFC 3261 §7.1)",
         "OPTIONS sip:u@h.example sip/2.0\r\n" + b.substr(b.find('\n') + 1) + "\r\n", std::nullopt},
        {"versão em caixa mista na resposta", "Sip/2.0 200 OK\r\n" + b.substr(b.find('\n') + 1) + "\r\n",
         std::nullopt},
        {"versão 2.1", "OPTIONS sip:u@h.example SIP/2.1\r\n" + b.substr(b.find('\n') + 1) + "\r\n",
         ErroAnalise::versao},
        {"From repetido na forma compacta", b + "f: <sip:x@h.example>\r\n\r\n", ErroAnalise::cabecalho_repetido},
        {"Via inválido na forma compacta", b + "v: SIP/2.0/UDP\r\n\r\n", ErroAnalise::cabecalho_invalido},
        {"Contact inválido em maiúsculas", b + "CONTACT: <sip:a@h\r\n\r\n", ErroAnalise::cabecalho_invalido},
        {"CSeq com método de outra caixa", b.substr(0, b.find("CSeq")) + "CSeq: 1 options\r\n\r\n",
         ErroAnalise::cseq_divergente},
        {"Request-URI sip com porta inválida", "OPTIONS sip:u@h:70000 SIP/2.0\r\n" + b.substr(b.find('\n') + 1) + "\r\n",
         ErroAnalise::uri_requisicao},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto r = analisar_mensagem(c.bruto);
        // Only the kind of failure is compared here; the status to answer with is left to the
        // torture table and the test on the 400 reply.
        if (c.erro) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.erro().tipo, *c.erro) << descrever(r.erro().tipo);
        } else {
            EXPECT_TRUE(r.ok()) << descrever(r.erro().tipo);
        }
    }
}

TEST(Analisador, LimitesSaoRespeitadosAntesDeLer) {
    LimitesMensagem limites;
    // The limits are small so that short inputs can exceed them. Total size is checked ahead of
    // line length: the 3000 x characters break both 2000 and 100, and the result is grande_demais.
    limites.tamanho_maximo = 2000;
    limites.max_cabecalhos = 10;
    limites.linha_maxima = 100;
    std::string b = pedido_base;
    EXPECT_EQ(analisar_mensagem(b + std::string(3000, 'x'), limites).erro().tipo, ErroAnalise::grande_demais);
    // The 200 y characters pass the line limit of 100 while the whole message stays well under
    // 2000, so only the line length can fail.
    EXPECT_EQ(analisar_mensagem(b + "X: " + std::string(200, 'y') + "\r\n\r\n", limites).erro().tipo,
              ErroAnalise::linha_longa);
    // Uma linha longa feita de dobras curtas também é longa.
    std::string dobras = "X: a\r\n";
    // Thirty folds add about 300 characters to the single X header although no physical line comes
    // near 100, so the limit has to count the joined header.
    for (int i = 0; i < 30; ++i) dobras += " bbbbbbbbb\r\n";
    EXPECT_EQ(analisar_mensagem(b + dobras + "\r\n", limites).erro().tipo, ErroAnalise::linha_longa);
    std::string muitos;
    // Five headers in the base plus these ten make 15, above the limit of 10, and each line is
    // short enough not to trip the line limit.
    for (int i = 0; i < 10; ++i) muitos += "X-" + std::to_string(i) + ": v\r\n";
    EXPECT_EQ(analisar_mensagem(b + muitos + "\r\n", limites).erro().tipo, ErroAnalise::cabecalhos_demais);
}

TEST(Analisador, FalhaDeRequisicaoTrazOQueUm400Precisa) {
    auto r = analisar_mensagem(std::string(pedido_base) + "Max-Forwards: abc\r\n\r\n");
    ASSERT_FALSE(r.ok());
    // A reply has to copy headers such as Call-ID from the request, so the failure carries what
    // could be read of it. The ASSERT guards the uses of parcial below.
    ASSERT_TRUE(r.erro().parcial.has_value());
    EXPECT_EQ(r.erro().cabecalho, "Max-Forwards");
    EXPECT_EQ(r.erro().parcial->valor("Call-ID"), "c1");
    EXPECT_EQ(status_para_falha(r.erro()), 400);

    // Um ACK malformado nunca é respondido (RFC 3261 §17.2.3).
    auto ack = analisar_mensagem(
        "ACK sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:u@h>\r\n"
        "Call-ID: c\r\nCSeq: 1 INVITE\r\n\r\n");
    ASSERT_FALSE(ack.ok());
    // The CSeq names INVITE while the start line says ACK, so this fails like the mismatch rows.
    // Those give 400; here the method turns the answer into 0.
    EXPECT_EQ(status_para_falha(ack.erro()), 0);
}

TEST(Analisador, VariosValoresNumaLinhaEUmValorEmVariasLinhas) {
    auto r = analisar_mensagem(std::string(pedido_base) +
                               "v: SIP/2.0/TCP a.example;branch=z9hG4bK1, SIP/2.0/UDP [2001:db8::1]:5070;branch=z9hG4bK2;"
                               "received=192.0.2.9;rport=1234\r\n"
                               "Route: <sip:p1.example;lr>,\r\n <sip:p2.example;lr>\r\n"
                               "Route: <sip:p3.example;lr>\r\n"
                               "k: path, outbound\r\n\r\n");
    ASSERT_TRUE(r.ok());
    auto vs = vias(*r);
    ASSERT_TRUE(vs.ok());
    // One Via comes from pedido_base and two from the compact v line, 1 + 2 = 3, so index 2 is the
    // IPv6 entry.
    ASSERT_EQ(vs->size(), 3u);
    EXPECT_EQ((*vs)[2].tipo_host, TipoHost::ipv6);
    EXPECT_EQ((*vs)[2].porta, 5070);
    EXPECT_EQ((*vs)[2].received(), "192.0.2.9");
    // The rport value is read as a number and is independent of porta: the sender wrote 5070,
    // while 1234 is the port recorded in the parameter.
    EXPECT_EQ((*vs)[2].rport(), 1234);
    auto rotas = enderecos(*r, "Route");
    ASSERT_TRUE(rotas.ok());
    // The first Route ends in a comma and continues on a folded line, so it gives two addresses
    // and the second Route gives the third. Order across lines must be kept, as it is the order of
    // the hops.
    ASSERT_EQ(rotas->size(), 3u);
    // The lr parameter is inside the angle brackets and so stays in the uri; parameters after the
    // closing bracket would belong to the header.
    EXPECT_EQ((*rotas)[1].uri, "sip:p2.example;lr");
    // The compact name k is found under its long form Supported, and the list is split at the
    // comma with the spaces removed.
    EXPECT_EQ(r->itens("Supported"), (std::vector<std::string_view>{"path", "outbound"}));
}

}  // namespace
}  // namespace brivo::sip::pilha
