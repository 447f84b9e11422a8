/*
 * Checks Digest authentication from the hash up: MD5 against known vectors, the response
 * calculation against worked examples, the reading of challenges, and the Authorization headers
 * built from them. Most header tests go through CredenciaisPorRealm, as real requests do, and then
 * parse the header and recompute its response with calcular_response. That works because
 * calcular_response is itself pinned to fixed values earlier on. One test swaps the process's
 * random source for a failing one and has to put it back.
 */
#include "sip/pilha/digest.hpp"

#include "sip/pilha/credenciais.hpp"
#include "sip/pilha/md5.hpp"

#include "nucleo/aleatorio.hpp"
#include "nucleo/texto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip::pilha {
namespace {

// A bateria da RFC 1321 (A.5) e os tamanhos em volta do fim de um bloco: com 55 bytes o tamanho
// ainda cabe no último bloco, com 56 a 63 o fim pede um bloco a mais.
TEST(Digest, Md5DaRfc1321ENasBordasDoBloco) {
    // MD5 appends one marker byte and eight length bytes, so 55 + 9 = 64 fills a block exactly and
    // 56 spills over. The pair 119 and 120 repeats that edge one block later, as 119 + 9 = 128.
    const std::pair<std::string, const char*> casos[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
        {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f"},
        {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"},
    };
    for (const auto& [entrada, esperado] : casos) {
        // The length is what tells the rows of repeated "x" apart in a failure message.
        SCOPED_TRACE(entrada.size());
        const auto r = md5(entrada);
        EXPECT_EQ(nucleo::hex_minusculo(r.data(), r.size()), esperado);
    }
}

// RFC 2617 §3.5 e RFC 7616 §3.9.1: os exemplos trabalhados das RFCs.
TEST(Digest, ExemplosDasRfcs) {
    struct Caso {
        const char* nome;
        EntradaDigest entrada;
        const char* response;
    };
    // The password is "Circle Of Life" in the first row and "Circle of Life" in the others. The
    // hash depends on case, so making them uniform would break the expected values.
    const Caso casos[] = {
        {"RFC 2617 §3.5",
         {AlgoritmoDigest::md5, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", 1, "auth", ""},
         "6629fae49393a05397450978507c4ef1"},
        {"RFC 7616 §3.9.1 MD5",
         {AlgoritmoDigest::md5, "Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
          "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, "auth", ""},
         "8ca523f5e9506fed4657c9700eebdbec"},
        {"RFC 7616 §3.9.1 SHA-256",
         {AlgoritmoDigest::sha256, "Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
          "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, "auth", ""},
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(calcular_response(c.entrada), c.response);
    }
}

// Sem qop (RFC 2069) e com -sess, conferidos contra a definição escrita à mão:
// MD5(MD5(A1):nonce:MD5(A2)), com A1 de -sess = MD5(u:r:s):nonce:cnonce.
TEST(Digest, SemQopESess) {
    // The empty qop selects the short form, in which the cnonce and the counter take no part; they
    // are left as "" and 0.
    EntradaDigest e{AlgoritmoDigest::md5, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                    "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", 0, "", ""};
    // HA1 = 939e7578ed9e3c518a452acee763bce9, HA2 = 39aff3a2bab6126f332b942af96d3366
    EXPECT_EQ(calcular_response(e), "670fd8c2df070c60b045671b8b24ff02");
    e.algoritmo = AlgoritmoDigest::md5_sess;
    e.cnonce = "0a4f113b";
    e.nc = 1;
    e.qop = "auth";
    auto sess = calcular_response(e);
    e.algoritmo = AlgoritmoDigest::md5;
    // Only the algorithm differs between the two calls, so equal results would mean that the nonce
    // and cnonce had not entered A1. No fixed value is compared for -sess, just this difference
    // and the 32 hex digits of an MD5.
    EXPECT_NE(sess, calcular_response(e));
    EXPECT_EQ(sess.size(), 32u);
}

TEST(Digest, LeDesafios) {
    // The comma inside the quoted qop separates its options, not the parameters of the header. The
    // stale value is accepted in upper case.
    auto d = analisar_desafio(
        "Digest realm=\"asterisk\", nonce=\"1a2b3c\", opaque=\"xyz\", stale=TRUE, qop=\"auth,auth-int\", "
        "algorithm=SHA-256");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->realm, "asterisk");
    EXPECT_EQ(d->nonce, "1a2b3c");
    EXPECT_EQ(d->opaque, "xyz");
    EXPECT_TRUE(d->stale);
    EXPECT_EQ(d->qop, (std::vector<std::string>{"auth", "auth-int"}));
    EXPECT_EQ(d->algoritmo, AlgoritmoDigest::sha256);
    // Keeps a named algorithm apart from a default one, because the answer echoes the algorithm
    // only when the challenge named it.
    EXPECT_TRUE(d->algoritmo_informado);

    struct Ruim {
        const char* texto;
        ErroDigest erro;
    };
    // In the row with the unclosed realm, the quote before n ends the string, and the leftover n"
    // makes it a syntax error. "Digestrealm" shows that the scheme must end before the parameters
    // start; a prefix match is not enough.
    const Ruim ruins[] = {
        {"Basic realm=\"x\"", ErroDigest::nao_digest},
        {"Digest nonce=\"n\"", ErroDigest::sem_realm},
        {"Digest realm=\"r\"", ErroDigest::sem_nonce},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", ErroDigest::algoritmo_sem_suporte},
        {"Digest realm=\"r, nonce=\"n\"", ErroDigest::sintaxe},
        {"Digest realm", ErroDigest::sintaxe},
        {"Digestrealm=\"r\"", ErroDigest::nao_digest},
    };
    for (const auto& r : ruins) {
        SCOPED_TRACE(r.texto);
        auto x = analisar_desafio(r.texto);
        ASSERT_FALSE(x.ok());
        EXPECT_EQ(x.erro(), r.erro);
    }
}

Mensagem resposta_401(std::string_view desafio) {
    auto m = Mensagem::nova_resposta(401);
    m.adicionar("WWW-Authenticate", std::string(desafio));
    return m;
}

/// Os cabeçalhos de autorização que a repetição do pedido levaria depois da resposta `m`, pelo
/// caminho dos pedidos (CredenciaisPorRealm, que guarda os desafios e usa o autenticador).
nucleo::Resultado<std::vector<Cabecalho>, ErroDigest> autorizar(CredenciaisPorRealm& c, const Mensagem& m,
                                                                std::string_view metodo, std::string_view uri) {
    // Each call is a round of its own, so a realm already answered in an earlier call is not taken
    // for a wrong password.
    c.nova_rodada();
    // The last error explains why no challenge was usable; sem_desafio stands in when none was
    // recorded.
    if (c.absorver(m) != DecisaoDesafio::repetir) return nucleo::falha(c.ultimo_erro().value_or(ErroDigest::sem_desafio));
    return c.autorizacoes(metodo, uri);
}

// Shortens the tests that need a parsed challenge. The text must be valid, since EXPECT_TRUE only
// records a failure and the result is dereferenced right after.
DesafioDigest desafio(std::string_view valor) {
    auto d = analisar_desafio(valor);
    EXPECT_TRUE(d.ok()) << valor;
    return *d;
}

// O cabeçalho montado é lido de volta e o response confere com o cálculo independente.
TEST(Digest, MontaAuthorizationComNcPorNonce) {
    CredenciaisPorRealm cred{{"7001", "segredo", std::nullopt}};
    auto resp = resposta_401("Digest realm=\"pbx\", nonce=\"abc\", qop=\"auth\", opaque=\"op\"");
    // The challenge is absorbed once, outside the loop, so both passes use the same nonce and the
    // counter has to go from 1 to 2.
    cred.nova_rodada();
    ASSERT_EQ(cred.absorver(resp), DecisaoDesafio::repetir);
    for (std::uint32_t esperado = 1; esperado <= 2; ++esperado) {
        auto hs = cred.autorizacoes("REGISTER", "sip:pbx.example");
        ASSERT_TRUE(hs.ok());
        ASSERT_EQ(hs->size(), 1u);
        EXPECT_EQ((*hs)[0].nome, "Authorization");
        auto a = analisar_autorizacao((*hs)[0].valor);
        ASSERT_TRUE(a.ok()) << (*hs)[0].valor;
        EXPECT_EQ(a->usuario, "7001");
        EXPECT_EQ(a->uri, "sip:pbx.example");
        EXPECT_EQ(a->opaque, "op");
        EXPECT_EQ(a->qop, "auth");
        EXPECT_EQ(a->nc, esperado);
        ASSERT_TRUE(a->cnonce.has_value());
        EXPECT_EQ(a->cnonce->size(), 32u);
        EXPECT_FALSE(a->algoritmo.has_value());  // o desafio não nomeou o algoritmo
        // The cnonce is random, so no fixed response can be written here. It is read back from the
        // header and put into the calculation with the other known inputs.
        EXPECT_EQ(a->response, calcular_response({AlgoritmoDigest::md5, "7001", "pbx", "segredo", "REGISTER",
                                                  "sip:pbx.example", "abc", *a->cnonce, esperado, "auth", ""}));
    }
    // Um nonce novo recomeça a contagem.
    auto outro = autorizar(cred, resposta_401("Digest realm=\"pbx\", nonce=\"def\", qop=\"auth\""), "REGISTER",
                           "sip:pbx.example");
    ASSERT_TRUE(outro.ok());
    // The counter stood at 2 for nonce "abc"; it belongs to the nonce, so "def" starts at 1.
    EXPECT_EQ(analisar_autorizacao((*outro)[0].valor)->nc, 1u);
}

TEST(Digest, SemQopEProxy) {
    CredenciaisPorRealm cred{{"7001", "segredo", std::nullopt}};
    auto m = Mensagem::nova_resposta(407);
    m.adicionar("Proxy-Authenticate", "Digest realm=\"proxy\", nonce=\"n1\", algorithm=MD5");
    auto hs = autorizar(cred, m, "INVITE", "sip:2002@pbx");
    ASSERT_TRUE(hs.ok());
    ASSERT_EQ(hs->size(), 1u);
    EXPECT_EQ((*hs)[0].nome, "Proxy-Authorization");
    auto a = analisar_autorizacao((*hs)[0].valor);
    ASSERT_TRUE(a.ok());
    // Without qop in the challenge, neither qop nor cnonce may be sent, and the response follows
    // the short form, with an empty cnonce and a count of 0.
    EXPECT_FALSE(a->qop.has_value());
    EXPECT_FALSE(a->cnonce.has_value());
    EXPECT_EQ(a->algoritmo, AlgoritmoDigest::md5);
    EXPECT_EQ(a->response,
              calcular_response({AlgoritmoDigest::md5, "7001", "proxy", "segredo", "INVITE", "sip:2002@pbx", "n1", "", 0, "", ""}));
}

TEST(Digest, EscolheOPrimeiroDesafioSuportadoDoRealm) {
    CredenciaisPorRealm cred{{"u", "s", std::nullopt}};
    auto m = Mensagem::nova_resposta(401);
    m.adicionar("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, qop=\"auth\"");
    m.adicionar("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256, qop=\"auth\"");
    m.adicionar("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=\"auth\"");
    auto hs = autorizar(cred, m, "REGISTER", "sip:r");
    ASSERT_TRUE(hs.ok());
    // Three challenges for one realm give a single header. SHA-512-256 is passed over as
    // unsupported, SHA-256 is the next in line, and the MD5 challenge after it gets no answer of
    // its own.
    ASSERT_EQ(hs->size(), 1u);
    EXPECT_EQ(analisar_autorizacao((*hs)[0].valor)->algoritmo, AlgoritmoDigest::sha256);
}

TEST(Digest, FalhasDaCredencialEDoDesafio) {
    AutenticadorDigest so_pbx{{"u", "s", std::string("pbx")}};
    EXPECT_EQ(so_pbx.responder(desafio("Digest realm=\"outro\", nonce=\"n\""), "REGISTER", "sip:r").erro(),
              ErroDigest::realm_divergente);
    AutenticadorDigest aut{{"u", "s", std::nullopt}};
    EXPECT_EQ(aut.responder(desafio("Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf\""), "REGISTER", "sip:r").erro(),
              ErroDigest::qop_sem_suporte);
    CredenciaisPorRealm cred{{"u", "s", std::nullopt}};
    EXPECT_EQ(autorizar(cred, Mensagem::nova_resposta(401), "REGISTER", "sip:r").erro(), ErroDigest::sem_desafio);
    // Sem fonte aleatória não há cnonce: a resposta ao desafio falha com erro, sem exceção.
    auto anterior = nucleo::trocar_fonte_aleatoria([](unsigned char*, std::size_t) { return false; });
    // The challenge offers qop because only then is a cnonce needed; without it the failing source
    // would not be noticed.
    auto sem_cnonce = aut.responder(desafio("Digest realm=\"r\", nonce=\"n\", qop=\"auth\""), "REGISTER", "sip:r");
    // The source is shared with the tests that follow, so it is restored before the checks: a
    // failing ASSERT leaves the test at once and would skip a later restore.
    nucleo::trocar_fonte_aleatoria(anterior);
    ASSERT_FALSE(sem_cnonce.ok());
    EXPECT_EQ(sem_cnonce.erro(), ErroDigest::fonte_aleatoria);
}

TEST(Digest, UsuarioComAspasSaiEscapado) {
    Autorizacao a;
    // The quote and the backslash are the two characters that need escaping in a quoted string.
    // Left bare, the quote would end the user name early when read back.
    a.usuario = "joão \"o\" \\";
    a.realm = "r";
    a.nonce = "n";
    a.uri = "sip:r";
    a.response = "00";
    auto lido = analisar_autorizacao(escrever(a));
    ASSERT_TRUE(lido.ok());
    EXPECT_EQ(lido->usuario, a.usuario);
}

}  // namespace
}  // namespace brivo::sip::pilha
