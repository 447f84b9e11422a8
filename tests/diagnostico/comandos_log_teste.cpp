/*
 * Drives the log commands from end to end: the macros and registrar_se_habilitado pass through the
 * process-wide filter into the process-wide ring, and log_linhas, log_texto and log_limpar read or
 * empty it. Since that state outlives a test, the fixture puts the filter back to "normal" and
 * remembers the last id in use, and most checks look only at lines after it. Changing the level or
 * clearing the log may itself write a line, which then counts in the expected totals unless the
 * new filter holds it back.
 */
#include "diagnostico/comandos_log.hpp"

#include <gtest/gtest.h>

#include "diagnostico/anel_log.hpp"
#include "diagnostico/log.hpp"
#include "diagnostico/partida_log.hpp"

using namespace brivo::diagnostico;

namespace {

// O anel e o filtro são do processo: cada teste parte do filtro "normal" e só olha as linhas
// com id depois do último que já existia quando ele começou.
class ComandosLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment reader returns nothing, so a variable set on the machine cannot change
        // the filter, and there is no console output.
        iniciar_log({.ler_ambiente = [](const char*) { return std::optional<std::string>{}; },
                     .console = nullptr});
        ASSERT_TRUE(log_nivel("normal").ok());
        // Read last, because the level change above can write a line of its own that must not
        // count as new.
        base_ = iniciar_buffer_log().proximo_id() - 1;
    }

    nlohmann::ordered_json novas() const { return log_linhas(base_); }

    std::vector<std::string> mensagens_novas() const {
        std::vector<std::string> r;
        for (const auto& l : novas()) r.push_back(l["mensagem"].get<std::string>());
        return r;
    }

    std::uint64_t base_ = 0;
};

TEST_F(ComandosLog, RegistroSimplesComOsCamposLog) {
    // Both statements share one source line so that __LINE__ equals the number the macro records.
    // Splitting them would make the expected log.line wrong.
    LOG_INFO("app_tui_lib::sip::registro", "[sip] registrado em {}", "127.0.0.1"); const int linha = __LINE__;
    auto linhas = novas();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0]["id"], base_ + 1);
    EXPECT_EQ(linhas[0]["nivel"], "info");
    EXPECT_EQ(linhas[0]["origem"], "log");
    EXPECT_EQ(linhas[0]["mensagem"],
              fmt::format("[sip] registrado em 127.0.0.1 \u00B7 log.target=app_tui_lib::sip::registro "
                          "log.module_path=app_tui_lib::sip::registro "
                          "log.file=tests/diagnostico/comandos_log_teste.cpp log.line={}",
                          linha));
    // As chaves na ordem declarada e os tipos que a página espera.
    std::vector<std::string> chaves;
    // ordered_json iterates in insertion order, so this checks the order itself and not just which
    // keys exist.
    for (auto it = linhas[0].begin(); it != linhas[0].end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, (std::vector<std::string>{"id", "em", "nivel", "origem", "mensagem"}));
    EXPECT_TRUE(linhas[0]["em"].is_number_unsigned());
}

TEST_F(ComandosLog, RegistroComLocalExplicito) {
    // File and line come from the caller instead of the macro. Under "normal" this target passes
    // from DEBUG up, so the WARN is stored and the TRACE on the next line is not.
    registrar_se_habilitado(Nivel::warn, "app_tui_lib", "src/app/comandos.cpp", 1136, "[ui] clicou");
    registrar_se_habilitado(Nivel::trace, "app_tui_lib", "src/app/comandos.cpp", 1136, "[ui] filtrado");
    EXPECT_EQ(mensagens_novas(), (std::vector<std::string>{
                                     "[ui] clicou \u00B7 log.target=app_tui_lib log.module_path=app_tui_lib "
                                     "log.file=src/app/comandos.cpp log.line=1136"}));
}

TEST_F(ComandosLog, NivelDesconhecidoAntesDeTudo) {
    // Names must match exactly, including case and spaces. "debug" is a valid level inside a
    // filter text but not the name of a verbosity.
    for (std::string_view nome : {"Normal", "normal ", "", "SILENCIOSO", "debug"}) {
        auto r = log_nivel(nome);
        ASSERT_FALSE(r.ok()) << nome;
        EXPECT_EQ(r.erro(), fmt::format("nível desconhecido: {}", nome));
    }
    EXPECT_TRUE(novas().empty()) << "uma troca que falhou não loga nada";
    // The filter in force must survive the failed changes: this DEBUG line passes only if "normal"
    // still applies.
    LOG_DEBUG("app_tui_lib::sip::chamada", "[chamada] continua no normal");
    EXPECT_EQ(novas().size(), 1u);
}

TEST_F(ComandosLog, SilenciosoNaoLogaATrocaNemInfo) {
    ASSERT_TRUE(log_nivel("silencioso").ok());
    LOG_INFO("app_tui_lib::sip::chamada", "[chamada] info");
    LOG_DEBUG("app_tui_lib::sip::chamada", "[chamada] debug");
    LOG_WARN("app_tui_lib::sip::chamada", "[chamada] warn");
    // Only the WARN remains. The line that reports the change to "silencioso" is held back as
    // well, otherwise there would be two.
    auto m = mensagens_novas();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].starts_with("[chamada] warn \u00B7 ")) << m[0];
}

TEST_F(ComandosLog, VerbosidadeLogaATrocaEMudaOQuePassa) {
    ASSERT_TRUE(log_nivel("detalhado").ok());
    // The text is stored without the log.* fields that the LOG_ macros add, and with "diagnostico"
    // as its origin.
    EVENTO_DIAGNOSTICO(Nivel::trace, "app_tui_lib::sip::pacotes", "[sip pacote <] origem={}\n{}", "(não informada)", "OPTIONS");
    LOG_TRACE("pilha_sip", "transacao");  // a pilha fica em DEBUG
    EXPECT_TRUE(trace_habilitado("app_tui_lib::sip::pacotes"));
    EXPECT_FALSE(trace_habilitado("pilha_sip"));

    ASSERT_TRUE(log_nivel("normal").ok());
    // The same target is back to DEBUG, so this packet is dropped, while the one stored earlier
    // stays in the ring.
    EVENTO_DIAGNOSTICO(Nivel::trace, "app_tui_lib::sip::pacotes", "[sip pacote <] depois do normal");
    EXPECT_FALSE(trace_habilitado("app_tui_lib::sip::pacotes"));

    auto linhas = novas();
    // Three lines: the change to "detalhado", the first packet and the change back to "normal".
    // The TRACE from pilha_sip and the second packet were filtered out.
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_EQ(linhas[0]["mensagem"], "[diagnostico] verbosidade alterada para detalhado "
                                     "(debug,app_tui=trace,pilha_sip=debug)");
    EXPECT_EQ(linhas[0]["origem"], "diagnostico");
    EXPECT_EQ(linhas[1]["mensagem"], "[sip pacote <] origem=(não informada)\nOPTIONS");
    EXPECT_EQ(linhas[1]["nivel"], "trace");
    EXPECT_EQ(linhas[1]["origem"], "diagnostico");
    EXPECT_EQ(linhas[2]["mensagem"], "[diagnostico] verbosidade alterada para normal (info,app_tui=debug)");

    ASSERT_TRUE(log_nivel("tudo").ok());
    LOG_TRACE("pilha_sip", "agora passa");
    // Two more than the three before: the change to "tudo" and the TRACE from pilha_sip, which now
    // passes.
    EXPECT_EQ(novas().size(), 5u);
}

TEST_F(ComandosLog, LimparSobONormalDeixaSoALinhaDaLimpezaComIdContinuado) {
    LOG_INFO("app_tui_lib", "antes");
    auto ultimo = novas().back()["id"].get<std::uint64_t>();
    log_limpar();
    // Without an id everything kept is returned. That is a single line because log_limpar empties
    // the ring first and then logs the cleaning; in the reverse order its own line would be lost.
    auto linhas = log_linhas(std::nullopt);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0]["mensagem"], "[diagnostico] log limpo pelo usuário");
    EXPECT_EQ(linhas[0]["origem"], "diagnostico");
    // Clearing does not reset the numbering, so a page that asks for lines after ultimo still
    // receives this one.
    EXPECT_EQ(linhas[0]["id"], ultimo + 1);
    EXPECT_EQ(log_linhas(0), linhas);
    EXPECT_TRUE(log_linhas(ultimo + 1).empty());

    EXPECT_EQ(log_texto(), fmt::format("{} [info] diagnostico \u2014 [diagnostico] log limpo pelo usuário",
                                       linhas[0]["em"].get<std::uint64_t>()));
}

TEST_F(ComandosLog, LimparSobOSilenciosoEsvaziaTudo) {
    ASSERT_TRUE(log_nivel("silencioso").ok());
    LOG_WARN("app_tui_lib", "antes");
    log_limpar();
    // The cleaning line is also subject to the filter, and "silencioso" holds it back, so nothing
    // at all is left.
    EXPECT_TRUE(log_linhas(std::nullopt).empty());
    EXPECT_EQ(log_texto(), "");
}

}  // namespace
