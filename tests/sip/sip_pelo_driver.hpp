#pragma once
// O driver sem janela (brivo-tui-comandos) como a página o usa, para os testes do agente SIP:
// um processo por teste, sem barramento nem tela, com o log num arquivo próprio.
#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "driver/processo_driver.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace brivo::sip {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline Json conta(std::uint16_t porta, std::string transporte, std::uint32_t expira = 3600, std::string servidor = "127.0.0.1") {
    return Json{{"servidor", servidor}, {"porta", porta},         {"usuario", "7001"},
                {"senha", "segredo-de-teste"}, {"dominio", "pbx.test"}, {"expira", expira},
                {"transporte", transporte},    {"auth_usuario", nullptr}};
}

class SipPeloDriver : public ::testing::Test {
protected:
    explicit SipPeloDriver(std::map<std::string, std::optional<std::string>> extra = {})
        : arquivo_log_((std::filesystem::temp_directory_path() /
                        ("sip-driver-" + std::to_string(::getpid()) + "-" + nome_do_teste() + ".log"))
                           .string()),
          driver_({}, ambiente(std::move(extra)), arquivo_log_) {}
    ~SipPeloDriver() override {
        // Numa falha o log do driver diz o que ele viu (e, se ele caiu, onde).
        if (HasFailure()) std::cerr << "--- log do driver ---\n" << log() << "--- fim do log ---\n";
        std::filesystem::remove(arquivo_log_);
    }

    /// O nome do teste como nome de arquivo (um teste com parâmetro se chama "Nome/0").
    static std::string nome_do_teste() {
        std::string nome = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(nome.begin(), nome.end(), '/', '-');
        return nome;
    }

    static std::map<std::string, std::optional<std::string>> ambiente(std::map<std::string, std::optional<std::string>> a) {
        for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) a[v] = std::nullopt;
        a["BRIVO_TUI_LOG"] = "info,app_tui=debug";
        return a;
    }

    Json pedir(std::string_view comando, const Json& args = Json::object(),
               std::chrono::milliseconds prazo = testes::prazo_padrao) {
        ++id_;
        driver_.enviar(Json{{"id", id_}, {"cmd", comando}, {"args", args}}.dump());
        auto r = driver_.ler_resposta(prazo);
        EXPECT_EQ(r.value("id", Json()), id_) << r.dump();
        return r;
    }

    /// Pergunta sip_estado a cada 100 ms até `aceito` ou o prazo; devolve o último.
    Json esperar_estado(const std::function<bool(const Json&)>& aceito, std::chrono::milliseconds prazo) {
        auto limite = std::chrono::steady_clock::now() + prazo;
        Json e;
        do {
            e = pedir("sip_estado").value("ok", Json());
            if (aceito(e)) return e;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < limite);
        ADD_FAILURE() << "estado não chegou: " << e.dump();
        return e;
    }
    static bool registrado(const Json& e) { return e.value("estado", "") == "registrado"; }

    /// A conta de um baresip registrado como 7002 no kamailio, que atende sozinho.
    static std::string conta_baresip_7002(const teste::Kamailio& kam) {
        return fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass=segredo-de-teste;regint=300;answermode=auto",
                           kam.porta());
    }
    /// Espera o baresip registrar, registra o driver no kamailio, liga para o 7002 e espera
    /// "em_chamada" (até 10 s).
    void ligar_ao_baresip_7002(const teste::Kamailio& kam, const teste::Baresip& baresip) {
        for (int i = 0; i < 200 && baresip.log().find("200 OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp", 300)}});
        esperar_estado(registrado, 10s);
        pedir("tui_discar", {{"numero", "7002"}});
        const auto limite = std::chrono::steady_clock::now() + 10s;
        while (pedir("tui_estado_chamada").value("ok", Json()).value("fase", "") != "em_chamada" &&
               std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(100ms);
    }
    static std::function<bool(const Json&)> com_estado(std::string nome) {
        return [nome](const Json& e) { return e.value("estado", "") == nome; };
    }

    std::string log() const {
        std::ifstream f(arquivo_log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::size_t contar(std::string_view trecho) const {
        auto t = log();
        std::size_t n = 0;
        for (auto p = t.find(trecho); p != std::string::npos; p = t.find(trecho, p + 1)) ++n;
        return n;
    }
    /// Espera uma linha do log aparecer (o log sai pelo console do driver).
    bool esperar_log(std::string_view trecho, std::chrono::milliseconds prazo) const {
        auto limite = std::chrono::steady_clock::now() + prazo;
        while (std::chrono::steady_clock::now() < limite) {
            if (log().find(trecho) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string arquivo_log_;
    testes::ProcessoDriver driver_;
    int id_ = 0;
};

}  // namespace brivo::sip
