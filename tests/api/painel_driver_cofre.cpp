// A entrada pelo driver grava a sessão no Secret Service (gnome-keyring num D-Bus privado),
// onde outra ferramenta a encontra pelo serviço do aplicativo e pelo nome do item.
#include "apoio/painel_falso.hpp"
#include "cofre_privado.hpp"
#include "driver/processo_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace brivo::api {
namespace {

TEST(PainelPeloDriverNoCofre, SessaoSalvaNoChaveiro) {
    ASSERT_TRUE(teste::barramento_privado()) << teste::kRecusaSemBarramentoPrivado;
    teste::PainelFalso painel;
    const auto log = std::filesystem::temp_directory_path() / ("painel-driver-cofre-" + std::to_string(::getpid()));
    {
        testes::ProcessoDriver driver({}, {{"BRIVO_TUI_LOG", "info"}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                                           {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}},
                                      log.string());
        nlohmann::json credenciais{{"base_url", painel.base_url() + "///"}, {"usuario", "joana"}, {"senha", "s3nha"}};
        auto r = driver.pedir(1, "painel_entrar", {{"credenciais", credenciais}});
        EXPECT_EQ(r["ok"]["etapa"], "autenticado") << r.dump();
        driver.fechar_entrada();
        EXPECT_EQ(driver.aguardar_fim(), 0);
    }
    std::filesystem::remove(log);
    const std::string servico = "app.brivoorvento.tui";
    EXPECT_EQ(teste::secret_tool("lookup", servico, "painel-base-url"), painel.base_url());
    auto tokens = painel.tokens_de_acesso();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(teste::secret_tool("lookup", servico, "painel-access-token"), tokens[0]);
    EXPECT_FALSE(teste::secret_tool("lookup", servico, "painel-refresh-token").empty());
    for (const char* conta : {"painel-base-url", "painel-access-token", "painel-refresh-token"})
        teste::secret_tool("clear", servico, conta);
}

}  // namespace
}  // namespace brivo::api
