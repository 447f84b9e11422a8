// Um Secret Service que nunca responde (como um pedido de desbloqueio que ninguém atende):
// um barramento D-Bus próprio em que o nome org.freedesktop.secrets é nosso e toda chamada a
// ele é engolida. A espera é abandonada a pedido, e o driver sai mesmo assim.
#include "plataforma/chaveiro_secret.hpp"

#include "api/sessao_salva.hpp"
#include "apoio/painel_falso.hpp"
#include "driver/processo_driver.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>

namespace brivo::plataforma {
namespace {

// Um dbus-daemon só deste teste, parado pelo pid.
class BarramentoCalado {
public:
    BarramentoCalado() {
        FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!p) return;
        char linha[512];
        if (fgets(linha, sizeof linha, p)) endereco_ = std::string(linha, strcspn(linha, "\n"));
        if (fgets(linha, sizeof linha, p)) pid_ = std::atoi(linha);
        pclose(p);
        if (endereco_.empty() || pid_ <= 0) return;
        GError* erro = nullptr;
        conexao_ = g_dbus_connection_new_for_address_sync(
            endereco_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &erro);
        if (!conexao_) {
            g_clear_error(&erro);
            return;
        }
        // Toda chamada que chega a nós some: nem resposta, nem erro.
        g_dbus_connection_add_filter(
            conexao_,
            [](GDBusConnection*, GDBusMessage* m, gboolean entrando, gpointer) -> GDBusMessage* {
                if (entrando && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(m);
                    return nullptr;
                }
                return m;
            },
            nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(conexao_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &erro);
        if (r) g_variant_unref(r);
        dono_ = r != nullptr;
        g_clear_error(&erro);
    }
    ~BarramentoCalado() {
        if (conexao_) {
            g_dbus_connection_close_sync(conexao_, nullptr, nullptr);
            g_object_unref(conexao_);
        }
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    bool pronto() const { return dono_; }
    const std::string& endereco() const { return endereco_; }

private:
    std::string endereco_;
    pid_t pid_ = -1;
    GDBusConnection* conexao_ = nullptr;
    bool dono_ = false;
};

TEST(ChaveiroSemResposta, EsperaAbandonadaTerminaJa) {
    BarramentoCalado barramento;
    ASSERT_TRUE(barramento.pronto());
    const char* anterior = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string guardado = anterior ? anterior : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", barramento.endereco().c_str(), 1);

    ChaveiroSecret chaveiro{"app.brivoorvento.tui.teste"};
    auto gravando = std::async(std::launch::async, [&] { return api::gravar_no_cofre(chaveiro, "painel-base-url", "x"); });
    // Presa no serviço calado (o prazo do próprio D-Bus é de 25 s).
    EXPECT_EQ(gravando.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    chaveiro.abandonar_esperas();
    ASSERT_EQ(gravando.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto r = gravando.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.erro().starts_with("Não foi possível salvar a sessão: Couldn't access platform secure storage: "))
        << r.erro();
    // Depois de abandonar, nada mais espera.
    EXPECT_FALSE(api::ler_do_cofre(chaveiro, "painel-base-url").ok());
    // Abandonado antes da primeira operação (a que cria o cancelamento): ela também não espera.
    ChaveiroSecret novo{"app.brivoorvento.tui.teste"};
    novo.abandonar_esperas();
    auto lendo = std::async(std::launch::async, [&] { return api::ler_do_cofre(novo, "painel-base-url"); });
    ASSERT_EQ(lendo.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(lendo.get().ok());

    if (anterior) ::setenv("DBUS_SESSION_BUS_ADDRESS", guardado.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(ChaveiroSemResposta, DriverSaiComOChaveiroCalado) {
    BarramentoCalado barramento;
    ASSERT_TRUE(barramento.pronto());
    teste::PainelFalso painel;
    const auto log = std::filesystem::temp_directory_path() / ("chaveiro-calado-" + std::to_string(::getpid()) + ".log");
    std::map<std::string, std::optional<std::string>> ambiente{{"DBUS_SESSION_BUS_ADDRESS", barramento.endereco()},
                                                               {"BRIVO_TUI_LOG", "info"}};
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "REQUEST_METHOD"}) ambiente[v] = std::nullopt;
    testes::ProcessoDriver driver({}, ambiente, log.string());
    nlohmann::json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    driver.enviar(nlohmann::json{{"id", 1}, {"cmd", "painel_entrar"}, {"args", {{"credenciais", credenciais}}}}.dump());
    driver.fechar_entrada();
    // A entrada responde e o processo sai muito antes dos 25 s do D-Bus.
    auto r = driver.ler_resposta();
    EXPECT_EQ(r["ok"]["etapa"], "autenticado") << r.dump();
    EXPECT_EQ(driver.aguardar_fim(), 0);
    std::filesystem::remove(log);
}

}  // namespace
}  // namespace brivo::plataforma
