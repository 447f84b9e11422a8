/*
 * Checks how the starting log filter is chosen and what the one-time start of log capture leaves
 * behind. The filter choice is tested directly in the test process. The other tests need a process
 * where capture has not begun, so each puts its steps in a lambda that EM_PROCESSO_NOVO runs in a
 * child, and the child's exit code carries the result back. Inside the child, CONFERIR takes the
 * place of the gtest checks, because a failed EXPECT there would not change that exit code.
 */
#include "diagnostico/partida_log.hpp"

#include <gtest/gtest.h>

#include "diagnostico/comandos_log.hpp"

#include <cstdlib>

using namespace brivo::diagnostico;

namespace {

// The text read and the filter in force differ only in the malformed case: the typed text is kept
// so that it can be reported, while filtro_normal is what applies.
TEST(PartidaLog, EscolhaDoFiltroInicial) {
    const struct {
        const char* nome;
        std::optional<std::string> variavel;
        std::string_view lido;
        std::string_view em_vigor;
    } casos[] = {
        {"ausente", std::nullopt, filtro_normal, filtro_normal},
        {"debug", "debug", "debug", "debug"},
        {"vazio vale como vazio", "", "", ""},
        {"malformado cai no padrão mas é nomeado", "info,app_tui=verboso", "info,app_tui=verboso", filtro_normal},
        {"UTF-8 inválido é como ausente", std::string("info,\xFF=debug"), filtro_normal, filtro_normal},
    };
    for (const auto& c : casos) {
        auto f = escolher_filtro_inicial(c.variavel);
        EXPECT_EQ(f.texto_lido, c.lido) << c.nome;
        EXPECT_EQ(f.filtro.texto(), c.em_vigor) << c.nome;
    }
}

// A partida é uma vez por processo: estes casos rodam num processo novo (o teste de morte no
// estilo "threadsafe" reexecuta o binário só com este teste) e saem com 0 quando tudo confere.
template <class F>
[[noreturn]] void rodar_e_sair(F corpo) {
    // Exit code 0 is reached only if corpo returns, that is, if no CONFERIR has already left with
    // 1.
    corpo();
    std::exit(0);
}

// The empty pattern matches whatever the child writes to stderr, so the exit code alone decides
// the result.
#define EM_PROCESSO_NOVO(corpo)                                                     \
    do {                                                                            \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                             \
        EXPECT_EXIT(rodar_e_sair(corpo), ::testing::ExitedWithCode(0), "");         \
    } while (0)

#define CONFERIR(cond)                                                              \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "falhou: %s (linha %d)\n", #cond, __LINE__);       \
            std::exit(1);                                                           \
        }                                                                           \
    } while (0)

TEST(PartidaLogDeathTest, AntesDaPartidaNadaPassaELogNivelFalha) {
    auto corpo = [] {
        CONFERIR(!log_iniciado());
        // Written before the start, this line must not turn up in the list read next.
        LOG_ERROR("app_tui_lib", "antes da partida");
        CONFERIR(log_linhas(std::nullopt).empty());
        auto r = log_nivel("normal");
        CONFERIR(!r.ok() && r.erro() == "a captura de log não foi iniciada.");
        // The name is checked before the capture state: "Normal" is refused as unknown even though
        // capture has not started, while "normal" gets as far as the capture error.
        auto d = log_nivel("Normal");
        CONFERIR(!d.ok() && d.erro() == "nível desconhecido: Normal");
    };
    EM_PROCESSO_NOVO(corpo);
}

TEST(PartidaLogDeathTest, LinhaDeInicioNomeiaOTextoLidoEUmaSegundaPartidaNaoFazNada) {
    auto corpo = [] {
        std::string pedido;
        bool instalou = iniciar_log({.ler_ambiente =
                                         [&](const char* nome) {
                                             pedido = nome;
                                             return std::optional<std::string>("info,app_tui=verboso");
                                         },
                                     .console = nullptr});
        CONFERIR(instalou && log_iniciado());
        CONFERIR(pedido == "BRIVO_TUI_LOG");
        auto linhas = log_linhas(std::nullopt);
        CONFERIR(linhas.size() == 1);
        CONFERIR(linhas[0]["id"] == 1);
        CONFERIR(linhas[0]["origem"] == "diagnostico");
        CONFERIR(linhas[0]["mensagem"] == "[diagnostico] captura de log iniciada com filtro info,app_tui=verboso");
        // O padrão está em vigor: o núcleo em DEBUG, a pilha SIP não.
        CONFERIR(habilitado("app_tui_lib::sip::chamada", Nivel::debug));
        CONFERIR(!habilitado("pilha_sip", Nivel::debug));

        // Had this second start applied "trace", pilha_sip would now pass DEBUG and a second start
        // line would be stored.
        CONFERIR(!iniciar_log({.ler_ambiente = [](const char*) { return std::optional<std::string>("trace"); },
                               .console = nullptr}));
        CONFERIR(log_linhas(std::nullopt).size() == 1);
        CONFERIR(!habilitado("pilha_sip", Nivel::debug));
    };
    EM_PROCESSO_NOVO(corpo);
}

TEST(PartidaLogDeathTest, PartidaPeloAmbienteComConsole) {
    auto corpo = [] {
        ::setenv("BRIVO_TUI_LOG", "debug", 1);
        // With no ler_ambiente given, the start reads the real environment, so the variable has to
        // be set first.
        CONFERIR(iniciar_log({.console = stderr}));
        CONFERIR(log_linhas(std::nullopt)[0]["mensagem"] ==
                 "[diagnostico] captura de log iniciada com filtro debug");
        CONFERIR(habilitado("pilha_sip", Nivel::debug));
        CONFERIR(!habilitado("app_tui_lib", Nivel::trace));
    };
    EM_PROCESSO_NOVO(corpo);
}

}  // namespace
