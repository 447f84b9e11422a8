/*
 * Checks how CredenciaisPorRealm decides, challenge by challenge, whether a refused request is
 * worth repeating with credentials. The tests feed 401 and 407 responses to absorver, which
 * returns the decision and keeps the challenges it can answer; autorizacoes then turns what is
 * kept into headers for the repeated request. A round, opened by nova_rodada, is the unit of
 * memory: within it, a realm challenged again without stale counts as a refusal. The order of the
 * responses therefore matters in each case.
 */
#include "sip/pilha/credenciais.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace brivo::sip::pilha {
namespace {

// Um desafio: "W" (WWW-Authenticate) ou "P" (Proxy-Authenticate), realm, nonce e stale.
struct Desafio {
    char tipo;
    std::string realm;
    std::string nonce;
    bool stale = false;
};

// Builds a refusal carrying the given challenges, all with qop "auth". The first one alone picks
// the status, 407 for 'P' and 401 otherwise, while each challenge picks its own header name.
Mensagem resposta(std::initializer_list<Desafio> desafios) {
    // The size is tested first because begin() of an empty list must not be dereferenced.
    bool proxy = desafios.size() > 0 && desafios.begin()->tipo == 'P';
    auto m = Mensagem::nova_resposta(proxy ? 407 : 401);
    for (const auto& d : desafios) {
        std::string v = "Digest realm=\"" + d.realm + "\", nonce=\"" + d.nonce + "\", qop=\"auth\"";
        if (d.stale) v += ", stale=true";
        m.adicionar(d.tipo == 'P' ? "Proxy-Authenticate" : "WWW-Authenticate", v);
    }
    return m;
}

// Cada caso é uma rodada: as respostas em sequência e a decisão depois de cada uma.
TEST(CredenciaisPorRealm, DecisoesDeUmaRodada) {
    struct Caso {
        const char* nome;
        std::vector<std::pair<Mensagem, DecisaoDesafio>> passos;
        // The number of realms held after the last step. A refusal does not lower it: the rows
        // that end in recusada still hold 1 or 2.
        std::size_t realms_no_fim;
    };
    // A realm is identified by its name together with the kind of challenge, so "pbx.test" from a
    // proxy and from a registrar count as two. Seeing the 401 in between does not clear the
    // proxy's earlier attempt. Stale challenges may be answered again, but not forever: n1 to n4
    // are repeated and n5 is refused.
    const Caso casos[] = {
        {"um 401 é respondido", {{resposta({{'W', "pbx.test", "n1"}}), DecisaoDesafio::repetir}}, 1},
        {"o mesmo realm de novo sem stale é senha recusada",
         {{resposta({{'W', "pbx.test", "n1"}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "n2"}}), DecisaoDesafio::recusada}},
         1},
        {"stale=true responde outra vez com o nonce novo",
         {{resposta({{'W', "pbx.test", "n1"}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "n2", true}}), DecisaoDesafio::repetir}},
         1},
        {"407 do proxy e depois 401 do registrador registram",
         {{resposta({{'P', "proxy.test", "p1"}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "r1"}}), DecisaoDesafio::repetir}},
         2},
        {"o proxy volta sem stale depois do 401: recusa",
         {{resposta({{'P', "proxy.test", "p1"}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "r1"}}), DecisaoDesafio::repetir},
          {resposta({{'P', "proxy.test", "p2"}}), DecisaoDesafio::recusada}},
         2},
        {"mesmo realm como proxy e como registrador são dois",
         {{resposta({{'P', "pbx.test", "p1"}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "w1"}}), DecisaoDesafio::repetir}},
         2},
        {"stale sem fim para no limite da rodada",
         {{resposta({{'W', "pbx.test", "n1"}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "n2", true}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "n3", true}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "n4", true}}), DecisaoDesafio::repetir},
          {resposta({{'W', "pbx.test", "n5", true}}), DecisaoDesafio::recusada}},
         1},
        {"sem desafio utilizável", {{Mensagem::nova_resposta(401), DecisaoDesafio::sem_resposta}}, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new object for each row keeps one case from affecting the next. The nullopt leaves the
        // realm open, so any realm may be answered.
        CredenciaisPorRealm cred({"7001", "segredo", std::nullopt});
        cred.nova_rodada();
        for (const auto& [m, esperado] : c.passos) EXPECT_EQ(cred.absorver(m), esperado);
        EXPECT_EQ(cred.quantidade(), c.realms_no_fim);
    }
}

TEST(CredenciaisPorRealm, RepeticaoLevaTodosOsRealmsComNcCrescente) {
    CredenciaisPorRealm cred({"7001", "segredo", std::nullopt});
    cred.nova_rodada();
    ASSERT_EQ(cred.absorver(resposta({{'P', "proxy.test", "p1"}})), DecisaoDesafio::repetir);
    ASSERT_EQ(cred.absorver(resposta({{'W', "pbx.test", "r1"}})), DecisaoDesafio::repetir);
    auto lidas = cred.autorizacoes("REGISTER", "sip:pbx.test");
    ASSERT_TRUE(lidas.ok());
    auto& a = *lidas;
    // Both realms must go in the same request: if only the newest were sent, the proxy would
    // challenge again. The headers come in the order in which the challenges were absorbed.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].nome, "Proxy-Authorization");
    EXPECT_NE(a[0].valor.find("realm=\"proxy.test\""), std::string::npos);
    EXPECT_NE(a[0].valor.find("nc=00000001"), std::string::npos);
    EXPECT_EQ(a[1].nome, "Authorization");
    EXPECT_NE(a[1].valor.find("realm=\"pbx.test\""), std::string::npos);
    EXPECT_NE(a[1].valor.find("uri=\"sip:pbx.test\""), std::string::npos);
    // The password goes only into the hash and must not appear in the header text.
    EXPECT_EQ(a[1].valor.find("segredo"), std::string::npos);
    // O mesmo nonce num pedido seguinte: nc 2 (RFC 2617 §3.2.2).
    auto b = cred.autorizacoes("REGISTER", "sip:pbx.test");
    ASSERT_TRUE(b.ok());
    // The counter moves with each call to autorizacoes, not with each challenge, so call it once
    // per request sent.
    EXPECT_NE((*b)[1].valor.find("nc=00000002"), std::string::npos);
}

// Um pedido novo sai sem credenciais; o realm desafiado de novo é respondido uma vez, e só a
// segunda recusa da mesma rodada é senha errada.
TEST(CredenciaisPorRealm, RodadaNovaComecaSemCredenciais) {
    CredenciaisPorRealm cred({"7001", "segredo", std::nullopt});
    cred.nova_rodada();
    ASSERT_EQ(cred.absorver(resposta({{'W', "pbx.test", "n1"}})), DecisaoDesafio::repetir);
    // Opening a round forgets the challenge for n1. That is why there are no headers to send, and
    // why n2, though it lacks stale, is answered instead of refused.
    cred.nova_rodada();
    EXPECT_TRUE(cred.autorizacoes("REGISTER", "sip:pbx.test")->empty());
    EXPECT_EQ(cred.absorver(resposta({{'W', "pbx.test", "n2"}})), DecisaoDesafio::repetir);
    EXPECT_EQ(cred.absorver(resposta({{'W', "pbx.test", "n3"}})), DecisaoDesafio::recusada);
}

TEST(CredenciaisPorRealm, RealmFixoIgnoraOutrosEQopSemSuporteNaoEntra) {
    CredenciaisPorRealm fixo({"7001", "segredo", std::string("pbx.test")});
    fixo.nova_rodada();
    // With a fixed realm, a challenge from another one is not answered, and ultimo_erro tells the
    // caller why.
    EXPECT_EQ(fixo.absorver(resposta({{'W', "outro.test", "n1"}})), DecisaoDesafio::sem_resposta);
    EXPECT_EQ(fixo.ultimo_erro(), ErroDigest::realm_divergente);

    CredenciaisPorRealm cred({"7001", "segredo", std::nullopt});
    auto m = Mensagem::nova_resposta(401);
    m.adicionar("WWW-Authenticate", "Digest realm=\"pbx.test\", nonce=\"n\", qop=\"auth-conf\"");
    EXPECT_EQ(cred.absorver(m), DecisaoDesafio::sem_resposta);
    EXPECT_EQ(cred.ultimo_erro(), ErroDigest::qop_sem_suporte);
    // A challenge that offers only "auth-conf" cannot be answered, so nothing is stored for its
    // realm.
    EXPECT_TRUE(cred.vazio());
}

}  // namespace
}  // namespace brivo::sip::pilha
