// A entrada pelo driver grava a sessão no Secret Service (gnome-keyring num D-Bus privado),
// onde outra ferramenta a encontra pelo serviço do aplicativo e pelo nome do item.
#include "apoio/painel_falso.hpp"
#include "app/identidade.hpp"
#include "cofre_privado.hpp"
#include "driver/processo_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace brivo::api {
namespace {

// Runs a login through the driver and then reads the keychain with secret_tool, so the result is
// checked from outside the driver process. Unlike the fixture in painel_pelo_driver.hpp, this
// environment does not unset DBUS_SESSION_BUS_ADDRESS.
TEST(PainelPeloDriverNoCofre, SessaoSalvaNoChaveiro) {
    // Fatal on purpose: without the private bus, the steps below would read and clear items in
    // whatever keychain the session has.
    ASSERT_TRUE(teste::barramento_privado()) << teste::recusa_sem_barramento_privado;
    teste::PainelFalso painel;
    const auto log = std::filesystem::temp_directory_path() / ("painel-driver-cofre-" + std::to_string(::getpid()));
    {
        // The proxy variables are unset so that requests to the local fake panel go straight to
        // it. The inner block ends the driver before the keychain is read.
        testes::ProcessoDriver driver({}, {{"BRIVO_TUI_LOG", "info"}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                                           {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}},
                                      log.string());
        // The three extra slashes must not be stored: the lookup below expects exactly
        // painel.base_url().
        nlohmann::json credenciais{{"base_url", painel.base_url() + "///"}, {"usuario", "joana"}, {"senha", "s3nha"}};
        auto r = driver.pedir(1, "painel_entrar", {{"credenciais", credenciais}});
        EXPECT_EQ(r["ok"]["etapa"], "autenticado") << r.dump();
        // Closing the input is what ends the driver. Waiting for exit code 0 means the items are
        // read only after the process is gone.
        driver.fechar_entrada();
        EXPECT_EQ(driver.aguardar_fim(), 0);
    }
    std::filesystem::remove(log);
    // Written out literally, while the next test takes it from app::identificador_aplicativo. A
    // change to that constant would fail here, where the name matters to other tools.
    const std::string servico = "app.brivoorvento.tui";
    EXPECT_EQ(teste::secret_tool("lookup", servico, "painel-base-url"), painel.base_url());
    auto tokens = painel.tokens_de_acesso();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(teste::secret_tool("lookup", servico, "painel-access-token"), tokens[0]);
    EXPECT_FALSE(teste::secret_tool("lookup", servico, "painel-refresh-token").empty());
    // The next test expects to find no saved session, so the three items are cleared here.
    for (const char* conta : {"painel-base-url", "painel-access-token", "painel-refresh-token"})
        teste::secret_tool("clear", servico, conta);
}

// Uma execução do driver restaura a sessão que a anterior salvou; a saída apaga os itens.
TEST(PainelPeloDriverNoCofre, SessaoRestauradaNaPartidaEApagadaNaSaida) {
    // This test also writes and deletes real items, so it stops here unless the bus is private.
    ASSERT_TRUE(teste::barramento_privado()) << teste::recusa_sem_barramento_privado;
    teste::PainelFalso painel;
    const std::string servico(app::identificador_aplicativo);
    const auto log = std::filesystem::temp_directory_path() / ("painel-driver-cofre-" + std::to_string(::getpid()));
    const std::map<std::string, std::optional<std::string>> ambiente{
        {"BRIVO_TUI_LOG", "info"}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
        {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}};
    // Each call starts a new process and waits for its end, so the second conversation can know
    // the session only through what the first left in the keychain.
    auto rodar_driver = [&](auto&& conversa) {
        testes::ProcessoDriver driver({}, ambiente, log.string());
        conversa(driver);
        driver.fechar_entrada();
        EXPECT_EQ(driver.aguardar_fim(), 0);
    };

    rodar_driver([&](testes::ProcessoDriver& driver) {
        // With nothing saved, restoring answers ok with null, not an error.
        EXPECT_EQ(driver.pedir(1, "painel_restaurar_sessao")["ok"], nullptr);
        nlohmann::json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
        auto r = driver.pedir(2, "painel_entrar", {{"credenciais", credenciais}});
        EXPECT_EQ(r["ok"]["etapa"], "autenticado") << r.dump();
    });
    // The password login made no renewal request, so the one counted at the end belongs to the
    // restore.
    EXPECT_TRUE(painel.recebidas("POST", "/api/membership/auth/refresh-token").empty());
    EXPECT_EQ(teste::secret_tool("lookup", servico, "painel-base-url"), painel.base_url());

    rodar_driver([&](testes::ProcessoDriver& driver) {
        auto r = driver.pedir(1, "painel_restaurar_sessao");
        EXPECT_EQ(r["ok"]["usuario"], "1001") << r.dump();
        EXPECT_EQ(driver.pedir(2, "painel_usuario")["ok"]["nome"], "Joana Silva");
        EXPECT_EQ(driver.pedir(3, "painel_sair")["ok"], nullptr);
        EXPECT_EQ(driver.pedir(4, "painel_usuario")["ok"], nullptr);
    });
    // One renewal over both runs: restoring used the saved refresh token exactly once.
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/refresh-token").size(), 1u);
    std::filesystem::remove(log);
    for (const char* conta : {"painel-base-url", "painel-access-token", "painel-refresh-token"})
        EXPECT_EQ(teste::secret_tool("lookup", servico, conta), "") << conta;
}

}  // namespace
}  // namespace brivo::api
