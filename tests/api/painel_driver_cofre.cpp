// A entrada pelo driver grava a sessão no Secret Service (gnome-keyring num D-Bus privado),
// onde outra ferramenta a encontra pelo serviço do aplicativo e pelo nome do item.
#include "apoio/painel_falso.hpp"
#include "driver/processo_driver.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace brivo::api {
namespace {

bool barramento_privado() {
    const char* privado = std::getenv("BRIVO_TESTE_DBUS_PRIVADO");
    const char* atual = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return privado && atual && *privado && std::string(privado) == atual;
}

std::string rodar(const std::string& comando) {
    std::string saida;
    if (FILE* p = popen(comando.c_str(), "r")) {
        std::array<char, 256> b;
        while (fgets(b.data(), b.size(), p)) saida += b.data();
        pclose(p);
    }
    return saida;
}

TEST(PainelPeloDriverNoCofre, SessaoSalvaNoChaveiro) {
    ASSERT_TRUE(barramento_privado())
        << "recusado: rode dentro de dbus-run-session -- scripts/servicos-de-teste.sh "
           "(BRIVO_TESTE_DBUS_PRIVADO precisa ser igual a DBUS_SESSION_BUS_ADDRESS)";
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
    EXPECT_EQ(rodar("secret-tool lookup service br.com.brivo.tui account painel-base-url"), painel.base_url());
    auto tokens = painel.tokens_de_acesso();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(rodar("secret-tool lookup service br.com.brivo.tui account painel-access-token"), tokens[0]);
    EXPECT_FALSE(rodar("secret-tool lookup service br.com.brivo.tui account painel-refresh-token").empty());
    for (const char* conta : {"painel-base-url", "painel-access-token", "painel-refresh-token"})
        rodar(std::string("secret-tool clear service br.com.brivo.tui account ") + conta);
}

}  // namespace
}  // namespace brivo::api
