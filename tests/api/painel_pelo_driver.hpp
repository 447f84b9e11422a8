#pragma once
// O driver sem janela contra o painel falso: cada teste sobe um driver novo, sem barramento de
// sessão (o chaveiro do usuário nunca é tocado) e com o log num arquivo próprio.
#include "apoio/painel_falso.hpp"
#include "driver/processo_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brivo::api {

using teste::PainelFalso;
using teste::RespostaRoteirizada;
using Json = nlohmann::ordered_json;

inline std::map<std::string, std::optional<std::string>> ambiente_sem_barramento() {
    std::map<std::string, std::optional<std::string>> a;
    for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "HTTP_PROXY",
                          "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                          "REQUEST_METHOD"})
        a[v] = std::nullopt;
    a["BRIVO_TUI_LOG"] = "info";
    return a;
}

class PainelPeloDriver : public ::testing::Test {
protected:
    PainelPeloDriver()
        : arquivo_log_((std::filesystem::temp_directory_path() /
                        ("painel-driver-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"))
                           .string()),
          driver_({}, ambiente_sem_barramento(), arquivo_log_) {}
    ~PainelPeloDriver() override { std::filesystem::remove(arquivo_log_); }

    /// A linha crua da resposta, para conferir a ordem das chaves.
    std::string pedir(int id, std::string_view comando, const Json& args,
                      std::chrono::milliseconds prazo = testes::prazo_padrao) {
        driver_.enviar(Json{{"id", id}, {"cmd", comando}, {"args", args}}.dump());
        return driver_.ler_linha(prazo).value_or("");
    }

    std::string log() {
        std::ifstream f(arquivo_log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    PainelFalso painel;
    std::string arquivo_log_;
    testes::ProcessoDriver driver_;
};

}  // namespace brivo::api
