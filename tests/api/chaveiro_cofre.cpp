// O chaveiro real (Secret Service via libsecret) contra um gnome-keyring num D-Bus privado.
// Rode com: dbus-run-session -- scripts/servicos-de-teste.sh ./testes_api_cofre
#include "plataforma/chaveiro_secret.hpp"

#include "api/sessao_salva.hpp"
#include "cofre_privado.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::plataforma {
namespace {

// The items live in the keyring, not in the fixture, so a leftover value would show up in the next
// test. TearDown erases the three accounts these tests write.
class Cofre : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no body writes to a bus that
        // did not pass the check.
        ASSERT_TRUE(teste::barramento_privado()) << teste::recusa_sem_barramento_privado;
    }
    void TearDown() override {
        for (auto conta : {api::conta_base_url, api::conta_access_token, api::conta_refresh_token})
            api::apagar_do_cofre(chaveiro, conta);
    }
    ChaveiroSecret chaveiro{"app.brivoorvento.tui.teste"};
};

TEST_F(Cofre, GravaLeTrocaEApaga) {
    EXPECT_EQ(*api::ler_do_cofre(chaveiro, api::conta_base_url), std::nullopt);
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::conta_base_url, "https://painel.exemplo").ok());
    // The trailing space has to survive both reads below, through the API and through secret_tool:
    // the value is kept byte for byte.
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::conta_base_url, "https://outro.exemplo ").ok());
    EXPECT_EQ(*api::ler_do_cofre(chaveiro, api::conta_base_url), "https://outro.exemplo ");
    // Outra ferramenta enxerga o mesmo item pelos atributos (e só um: a gravação troca o valor).
    EXPECT_EQ(teste::secret_tool("lookup", "app.brivoorvento.tui.teste", "painel-base-url"), "https://outro.exemplo ");

    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::conta_access_token, "tóken").ok());
    // An empty refresh token counts as none: the session read below carries std::nullopt in its
    // place.
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::conta_refresh_token, "").ok());
    auto salva = api::ler_sessao_salva(chaveiro);
    ASSERT_TRUE(salva.ok()) << salva.erro();
    ASSERT_TRUE(*salva);
    EXPECT_EQ(**salva, (api::SessaoSalva{"https://outro.exemplo ", "tóken", std::nullopt}));

    api::apagar_do_cofre(chaveiro, api::conta_base_url);
    api::apagar_do_cofre(chaveiro, api::conta_base_url);  // ausente: nada acontece
    // The access token is still stored at this point, but without the base URL there is no
    // session.
    EXPECT_EQ(*api::ler_sessao_salva(chaveiro), std::nullopt);
}

TEST_F(Cofre, ServicosNaoSeMisturam) {
    ChaveiroSecret outro{"app.brivoorvento.tui.outro"};
    ASSERT_TRUE(api::gravar_no_cofre(chaveiro, api::conta_access_token, "meu").ok());
    // Same account, different service name: the lookup finds nothing.
    EXPECT_EQ(*api::ler_do_cofre(outro, api::conta_access_token), std::nullopt);
}

TEST_F(Cofre, BinarioNaoUtf8FalhaNaLeitura) {
    // The explicit length keeps the final zero byte, which a plain C string would drop. The write
    // accepts these bytes; the failure comes only on reading.
    ASSERT_TRUE(chaveiro.gravar(api::conta_base_url, std::string("\xff\xfe\x00", 3)).ok());
    auto r = api::ler_do_cofre(chaveiro, api::conta_base_url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Não foi possível ler a sessão salva: Data is not UTF-8 encoded");
}

}  // namespace
}  // namespace brivo::plataforma
