/*
 * Checks how a session is read from and written to the keychain as three separate items, using an
 * in-memory keychain that logs operations and can be told to fail. The base URL is the key item:
 * without it nothing else is read, and a save deletes it first and writes it last. The last test
 * breaks each step of a save in turn and reads back what remains.
 */
#include "api/sessao_salva.hpp"

#include "apoio/chaveiro_memoria.hpp"

#include <gtest/gtest.h>

namespace brivo::api {
namespace {

using teste::ChaveiroMemoria;

// Each row gives the stored items, the session expected and the exact reads made. Reading stops at
// the first required item that is missing or empty, while an absent refresh token still gives a
// session.
TEST(SessaoSalva, LeituraDosTresItens) {
    struct Caso {
        const char* nome;
        std::map<std::string, std::string> itens;
        std::optional<SessaoSalva> esperado;
        std::vector<std::string> lidos;
    } casos[] = {
        {"completa", {{"painel-base-url", "https://p"}, {"painel-access-token", "a"}, {"painel-refresh-token", "r"}},
         SessaoSalva{"https://p", "a", "r"},
         {"ler painel-base-url", "ler painel-access-token", "ler painel-refresh-token"}},
        {"renovação vazia é ausente", {{"painel-base-url", "https://p"}, {"painel-access-token", "a"}, {"painel-refresh-token", ""}},
         SessaoSalva{"https://p", "a", std::nullopt},
         {"ler painel-base-url", "ler painel-access-token", "ler painel-refresh-token"}},
        {"espaços ficam", {{"painel-base-url", " "}, {"painel-access-token", " a "}},
         SessaoSalva{" ", " a ", std::nullopt},
         {"ler painel-base-url", "ler painel-access-token", "ler painel-refresh-token"}},
        {"sem base não lê o resto", {{"painel-access-token", "a"}, {"painel-refresh-token", "r"}}, std::nullopt,
         {"ler painel-base-url"}},
        {"base vazia é ausente", {{"painel-base-url", ""}, {"painel-access-token", "a"}}, std::nullopt,
         {"ler painel-base-url"}},
        {"token vazio é ausente", {{"painel-base-url", "b"}, {"painel-access-token", ""}, {"painel-refresh-token", "r"}},
         std::nullopt, {"ler painel-base-url", "ler painel-access-token"}},
    };
    for (const auto& c : casos) {
        ChaveiroMemoria chaveiro;
        // Items placed with definir do not show up in operacoes, so the log compared below holds
        // only the reads.
        for (const auto& [k, v] : c.itens) chaveiro.definir(k, v);
        auto r = ler_sessao_salva(chaveiro);
        ASSERT_TRUE(r.ok()) << c.nome;
        EXPECT_EQ(*r, c.esperado) << c.nome;
        EXPECT_EQ(chaveiro.operacoes(), c.lidos) << c.nome;
    }
}

// Both kinds of failure, from the keychain itself and from its contents, must reach the caller as
// one sentence with the cause at the end.
TEST(SessaoSalva, Falhas) {
    ChaveiroMemoria chaveiro;
    chaveiro.definir("painel-base-url", "b");
    chaveiro.definir("painel-access-token", "a");
    // A missing refresh token is tolerated, but a failure while reading it is an error for the
    // whole session.
    chaveiro.falhar("ler", "painel-refresh-token", {ErroChaveiro::Tipo::falha, "boom"});
    auto r = ler_sessao_salva(chaveiro);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Não foi possível ler a sessão salva: Platform secure storage failure: boom");

    ChaveiroMemoria binario;
    // FF and FE never occur in UTF-8, so the item exists but cannot become text.
    binario.definir("painel-base-url", std::string("\xff\xfe", 2));
    auto nao_utf8 = ler_sessao_salva(binario);
    ASSERT_FALSE(nao_utf8.ok());
    EXPECT_EQ(nao_utf8.erro(), "Não foi possível ler a sessão salva: Data is not UTF-8 encoded");

    ChaveiroMemoria trancado;
    trancado.falhar("gravar", "painel-base-url", {ErroChaveiro::Tipo::inacessivel, "locked"});
    auto g = gravar_no_cofre(trancado, "painel-base-url", "x");
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.erro(), "Não foi possível salvar a sessão: Couldn't access platform secure storage: locked");

    // Apagar nunca falha, nem com o chaveiro fora do ar.
    trancado.falhar("apagar", "painel-base-url");
    // There is no result to check: the call only has to return although the delete fails.
    apagar_do_cofre(trancado, "painel-base-url");
    EXPECT_FALSE(ler_do_cofre(trancado, "").ok());
}

// Three items cannot be replaced in one operation, so the order of the steps has to protect the
// session. If writing the new access token fails, the base URL is already deleted, and a later
// read finds no session.
TEST(SessaoSalva, GravacaoQueFalhaEmQualquerPassoNuncaDeixaSessaoMisturada) {
    const SessaoSalva antiga{"https://antigo.exemplo", "velho-a", "velho-r"};
    const SessaoSalva novas[] = {{"https://novo.exemplo", "novo-a", "novo-r"},
                                 {"https://novo.exemplo", "novo-a", std::nullopt}};
    for (const auto& nova : novas) {
        // Os passos de uma gravação bem-sucedida, na ordem.
        ChaveiroMemoria limpo;
        // A run without failures yields the list of steps, so the test follows the real sequence
        // if it changes.
        ASSERT_EQ(salvar_sessao_no_cofre(limpo, nova), std::nullopt);
        // Copied before the read below, because reads are logged too and would be taken for steps
        // of the save.
        const auto passos = limpo.operacoes();
        EXPECT_EQ(*ler_sessao_salva(limpo), nova);
        ASSERT_EQ(passos.front(), "apagar painel-base-url");
        ASSERT_EQ(passos.back(), "gravar painel-base-url");
        for (const auto& passo : passos) {
            // The second round also makes the other deletes fail, so the result cannot depend on a
            // successful cleanup.
            for (bool limpeza_falha : {false, true}) {
                const std::string caso = passo + (limpeza_falha ? " (e a limpeza falha)" : "");
                ChaveiroMemoria chaveiro;
                chaveiro.definir("painel-base-url", antiga.base_url);
                chaveiro.definir("painel-access-token", antiga.access_token);
                chaveiro.definir("painel-refresh-token", *antiga.refresh_token);
                // A step is an operation and an item separated by a space: "gravar
                // painel-base-url" splits into gravar and painel-base-url.
                const auto espaco = passo.find(' ');
                chaveiro.falhar(passo.substr(0, espaco), passo.substr(espaco + 1));
                // The step under test already has its failure set, so it is skipped here when it
                // is itself a delete.
                if (limpeza_falha)
                    for (auto conta : {conta_base_url, conta_access_token, conta_refresh_token})
                        if (passo != "apagar " + std::string(conta)) chaveiro.falhar("apagar", std::string(conta));
                auto erro = salvar_sessao_no_cofre(chaveiro, nova);
                ASSERT_TRUE(erro) << caso;
                EXPECT_TRUE(erro->starts_with("Não foi possível salvar a sessão: ")) << *erro;
                // Failures are lifted before reading, so the check sees what is really stored.
                chaveiro.curar();
                auto lida = ler_sessao_salva(chaveiro);
                ASSERT_TRUE(lida.ok()) << caso;
                // Ou nenhuma sessão, ou uma das duas inteira.
                EXPECT_TRUE(!*lida || **lida == antiga || **lida == nova) << caso << ": " << (*lida)->base_url
                                                                          << " " << (*lida)->access_token;
            }
        }
    }
}

}  // namespace
}  // namespace brivo::api
