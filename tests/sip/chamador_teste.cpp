/*
 * Checks, on messages built in memory, how the caller's number and name are read from the From
 * header of an INVITE and how the Reason header of a BYE becomes text for the log or screen. The
 * first test goes through the whole path from header to number and name, the second feeds the name
 * rules directly with display names already parsed, and the third covers the BYE alone.
 */
#include "sip/chamador.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip {
namespace {

pilha::Mensagem invite_de(const char* from) {
    // A null `from` leaves the header out, which is a different case from an empty one.
    auto m = pilha::Mensagem::nova_requisicao("INVITE", "sip:7001@192.0.2.5");
    if (from) m.adicionar("From", from);
    return m;
}

TEST(Chamador, OrigemENomeDoFrom) {
    const struct {
        const char* from;  // nullptr: sem From
        const char* origem;
        std::optional<std::string> nome;
    } casos[] = {
        {"\"Maria Souza\" <sip:1001@pbx.test>;tag=a", "1001", "Maria Souza"},
        {"\"1001\" <sip:1001@pbx.test>;tag=a", "1001", std::nullopt},
        {"Ramal 1001 <sip:1001@pbx.test>;tag=a", "1001", std::nullopt},
        {"\"Recepção 2\" <sip:1001@pbx.test>;tag=a", "1001", "Recepção 2"},
        {"<sip:1001@pbx.test>;tag=a", "1001", std::nullopt},
        {"\"\" <sip:1001@pbx.test>;tag=a", "1001", std::nullopt},
        {"sip:1001@pbx.test;tag=a", "1001", std::nullopt},
        {"\"Central\" <sip:pbx.test>;tag=a", "desconhecido", "Central"},
        {"\"Fixo\" <tel:+551140028922>;tag=a", "desconhecido", "Fixo"},
        {"<sip:1001@", "desconhecido", std::nullopt},
        {nullptr, "desconhecido", std::nullopt},
    };
    // The number falls back to "desconhecido" when the URI has no user part, is a tel: URI or is
    // cut short, yet a usable display name survives: "Central" is kept without a number.
    for (const auto& c : casos) {
        const auto chamador = identificar_chamador(invite_de(c.from));
        const char* rotulo = c.from ? c.from : "(sem From)";
        EXPECT_EQ(chamador.origem, c.origem) << rotulo;
        EXPECT_EQ(chamador.nome, c.nome) << rotulo;
    }
}

// As regras do nome sobre o nome de exibição já lido.
TEST(Chamador, NomeAparadoSemAspasQueNaoRepeteONumero) {
    EXPECT_EQ(nome_do_chamador("\"\"Maria\"\"", "1001"), "Maria");
    EXPECT_EQ(nome_do_chamador(" \" Maria \" ", "1001"), " Maria ");  // sem segundo aparo
    EXPECT_EQ(nome_do_chamador("Ma\"ria", "1001"), "Ma\"ria");
    EXPECT_EQ(nome_do_chamador("\"\"", "1001"), std::nullopt);
    // The hyphen does not save this name: "10-01" still counts as a repeat of 1001 and is dropped.
    EXPECT_EQ(nome_do_chamador("10-01", "1001"), std::nullopt);
    EXPECT_EQ(nome_do_chamador("Sala", "desconhecido"), "Sala");
    EXPECT_EQ(nome_do_chamador(std::nullopt, "1001"), std::nullopt);
}

TEST(Chamador, MotivoDoBye) {
    auto bye = pilha::Mensagem::nova_requisicao("BYE", "sip:7001@192.0.2.5");
    EXPECT_EQ(motivo_bye(bye), "sem cabeçalho Reason");
    // Two headers on purpose: the lower-case one must match, the first must win over the second,
    // and the blanks around its value must go.
    bye.adicionar("reason", "  Q.850;cause=16;text=\"Normal call clearing\"  ");
    bye.adicionar("Reason", "SIP;cause=200");
    EXPECT_EQ(motivo_bye(bye), "Q.850;cause=16;text=\"Normal call clearing\"");
}

}  // namespace
}  // namespace brivo::sip
