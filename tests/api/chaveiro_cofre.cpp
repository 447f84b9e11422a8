// O chaveiro real (Secret Service via libsecret) contra um gnome-keyring num D-Bus privado.
// Rode com: dbus-run-session -- scripts/servicos-de-teste.sh ./testes_api_cofre
#include "plataforma/chaveiro_secret.hpp"

#include "api/sessao_salva.hpp"
#include "cofre_privado.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::plataforma {
namespace {

class Cofre : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(teste::barramento_privado()) << teste::kRecusaSemBarramentoPrivado;
    }
    void TearDown() override {
        for (auto conta : {api::kContaBaseUrl, api::kContaAccessToken, api::kContaRefreshToken})
            api::apagar_do_cofre(chaveiro, conta);
    }
    ChaveiroSecret chaveiro{"app.brivoorvento.tui.teste"};
};

TEST_F(Cofre, GravaLeTrocaEApaga) {
    EXPECT_EQ(*api::ler_do_cofre(chaveiro, api::kContaBaseUrl), std::nullopt);
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::kContaBaseUrl, "https://painel.exemplo").ok());
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::kContaBaseUrl, "https://outro.exemplo ").ok());
    EXPECT_EQ(*api::ler_do_cofre(chaveiro, api::kContaBaseUrl), "https://outro.exemplo ");
    // Outra ferramenta enxerga o mesmo item pelos atributos (e só um: a gravação troca o valor).
    EXPECT_EQ(teste::secret_tool("lookup", "app.brivoorvento.tui.teste", "painel-base-url"), "https://outro.exemplo ");

    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::kContaAccessToken, "tóken").ok());
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::kContaRefreshToken, "").ok());
    auto salva = api::ler_sessao_salva(chaveiro);
    ASSERT_TRUE(salva.ok()) << salva.erro();
    ASSERT_TRUE(*salva);
    EXPECT_EQ(**salva, (api::SessaoSalva{"https://outro.exemplo ", "tóken", std::nullopt}));

    api::apagar_do_cofre(chaveiro, api::kContaBaseUrl);
    api::apagar_do_cofre(chaveiro, api::kContaBaseUrl);  // ausente: nada acontece
    EXPECT_EQ(*api::ler_sessao_salva(chaveiro), std::nullopt);
}

TEST_F(Cofre, ServicosNaoSeMisturam) {
    ChaveiroSecret outro{"app.brivoorvento.tui.outro"};
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::kContaAccessToken, "meu").ok());
    EXPECT_EQ(*api::ler_do_cofre(outro, api::kContaAccessToken), std::nullopt);
}

TEST_F(Cofre, BinarioNaoUtf8FalhaNaLeitura) {
    ASSERT_TRUE(chaveiro.gravar(api::kContaBaseUrl, std::string("\xff\xfe\x00", 3)).ok());
    auto r = api::ler_do_cofre(chaveiro, api::kContaBaseUrl);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Não foi possível ler a sessão salva: Data is not UTF-8 encoded");
}

}  // namespace
}  // namespace brivo::plataforma
