// sip_conectar, sip_estado e sip_desconectar pelo driver sem janela, contra o kamailio de
// teste em 127.0.0.1 (domínio pbx.test), com o tempo real do agente.
#include "apoio/kamailio.hpp"
#include "apoio/pki_teste.hpp"
#include "driver/processo_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace brivo::sip {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json conta(std::uint16_t porta, std::string transporte, std::uint32_t expira = 3600, std::string servidor = "127.0.0.1") {
    return Json{{"servidor", servidor}, {"porta", porta},         {"usuario", "7001"},
                {"senha", "segredo-de-teste"}, {"dominio", "pbx.test"}, {"expira", expira},
                {"transporte", transporte},    {"auth_usuario", nullptr}};
}

class SipPeloDriver : public ::testing::Test {
protected:
    explicit SipPeloDriver(std::map<std::string, std::optional<std::string>> extra = {})
        : arquivo_log_((std::filesystem::temp_directory_path() /
                        ("sip-driver-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"))
                           .string()),
          driver_({}, ambiente(std::move(extra)), arquivo_log_) {}
    ~SipPeloDriver() override { std::filesystem::remove(arquivo_log_); }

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

TEST_F(SipPeloDriver, UdpRegistraComAValidadeDaCentralERenovaEm45s) {
    teste::Kamailio kam;  // max_expires 300
    EXPECT_EQ(pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}}).value("ok", Json()), (Json{{"estado", "conectando"}}));
    EXPECT_NE(log().find("[sip] registrando 7001@pbx.test via 127.0.0.1:" + std::to_string(kam.porta()) +
                         " (expira em 3600s)"),
              std::string::npos);
    EXPECT_NE(log().find("[sip] transporte UDP pronto em UDP 127.0.0.1:"), std::string::npos);
    auto e = esperar_estado(registrado, 10s);
    EXPECT_EQ(e, (Json{{"estado", "registrado"}, {"expira_seg", 300}}));
    EXPECT_TRUE(esperar_log("[sip] registrado por 300s (pedimos 3600s), renova em 45s", 2s)) << log();
    EXPECT_EQ(contar("[sip] a central enxerga este cliente como 127.0.0.1"), 1u);

    auto fim = pedir("sip_desconectar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null()) << fim.dump();
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
    EXPECT_EQ(contar("[sip] encerrando o registro na central"), 1u);
    fim = pedir("sip_desconectar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null()) << fim.dump();
    EXPECT_EQ(contar("[sip] encerrando o registro na central"), 1u) << "sem sessão, nada no log";
}

TEST_F(SipPeloDriver, TcpRenovaEm240sESegundaConexaoDerrubaAPrimeira) {
    teste::Kamailio kam;
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp")}});
    esperar_estado(registrado, 10s);
    EXPECT_TRUE(esperar_log("[sip] registrado por 300s (pedimos 3600s), renova em 240s", 2s)) << log();
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp")}});
    EXPECT_EQ(contar("[sip] derrubando o registro anterior antes de reconectar"), 1u);
    esperar_estado(registrado, 10s);
}

// O 200 lista todas as ligações do usuário; a do outro aparelho, de uma hora, não vale para nós.
TEST_F(SipPeloDriver, RenovacaoSegueANossaLigacaoENaoADeOutroAparelho) {
    teste::Kamailio kam({.max_expires = 3600});
    testes::ProcessoDriver outro({}, ambiente({}), arquivo_log_ + ".outro");
    outro.enviar(Json{{"id", 1}, {"cmd", "sip_conectar"}, {"args", {{"conta", conta(kam.porta(), "tcp", 3600)}}}}.dump());
    outro.ler_resposta();
    for (int i = 0; i < 50 && kam.log().find("REQ REGISTER") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(kam.mudar_max_expires(300));
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp", 3600)}});
    EXPECT_EQ(esperar_estado(registrado, 10s), (Json{{"estado", "registrado"}, {"expira_seg", 300}}));
    EXPECT_TRUE(esperar_log("[sip] registrado por 300s (pedimos 3600s), renova em 240s", 2s)) << log();
    std::filesystem::remove(arquivo_log_ + ".outro");
}

TEST_F(SipPeloDriver, RecusaDaCentralAparecendoNaHora) {
    teste::Kamailio kam({.modo = teste::ModoKamailio::proibido_403});
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}});
    auto e = esperar_estado(com_estado("falha"), 5s);
    EXPECT_EQ(e, (Json{{"estado", "falha"}, {"motivo", "Usuário ou senha recusados pela central."}, {"respondeu", true}}));
}

TEST_F(SipPeloDriver, PilhaQueCaiComACentralParadaViraFalha) {
    auto kam = std::make_unique<teste::Kamailio>();
    pedir("sip_conectar", {{"conta", conta(kam->porta(), "tcp")}});
    esperar_estado(registrado, 10s);
    kam->parar();
    auto e = esperar_estado(com_estado("falha"), 10s);
    EXPECT_EQ(e, (Json{{"estado", "falha"}, {"motivo", "A conexão com a central caiu. Reconecte o ramal."}, {"respondeu", false}}));
    EXPECT_EQ(contar("[sip] a pilha SIP encerrou sozinha; o ramal ficou sem registro"), 1u);
}

TEST_F(SipPeloDriver, ServidorEmBrancoFalhaSemSessao) {
    auto r = pedir("sip_conectar", {{"conta", conta(5060, "udp", 3600, "   ")}});
    EXPECT_EQ(r.value("erro", ""), "Error: Informe o endereço da central.");
    EXPECT_NE(log().find("[sip] registro recusado: Error: Informe o endereço da central."), std::string::npos);
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
    auto maiuscula = conta(5060, "UDP");
    EXPECT_NE(pedir("sip_conectar", {{"conta", maiuscula}}).value("erro", "").find("`udp`, `tcp`, `tls`, `auto`"),
              std::string::npos);
}

class SipTlsPeloDriver : public SipPeloDriver {
protected:
    SipTlsPeloDriver() : SipPeloDriver({{"SSL_CERT_FILE", pki().ca().string()}}) {}
    static teste::PkiTeste& pki() {
        static teste::PkiTeste p(teste::diretorio_de_par("pki-sip"));
        return p;
    }
};

TEST_F(SipTlsPeloDriver, TlsComAAcDeTesteRegistraENomeErradoFalha) {
    teste::Kamailio kam({.certificado = pki().emitir("pbx.test", {"DNS:pbx.test"})});
    pedir("sip_conectar", {{"conta", conta(kam.porta_tls(), "tls")}});
    esperar_estado(registrado, 10s);
    EXPECT_NE(log().find("[sip] transporte TLS pronto em TLS 127.0.0.1:"), std::string::npos);

    auto errada = conta(kam.porta_tls(), "tls");
    errada["dominio"] = "outro.test";
    auto r = pedir("sip_conectar", {{"conta", errada}}).value("erro", "");
    EXPECT_EQ(r.rfind("Error: Não foi possível abrir a conexão TLS com 127.0.0.1:" + std::to_string(kam.porta_tls()) + ": ", 0), 0u) << r;
    EXPECT_NE(r.find("mismatch"), std::string::npos) << r;
}

}  // namespace
}  // namespace brivo::sip
