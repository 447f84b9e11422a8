/*
 * Checks the path of a command from the lookup of its name to its single response: the command
 * table, argument errors, byte payloads, bodies that throw and tasks that never run. Tests send an
 * Invocacao to the dispatcher and look at the Resposta that reaches the Resolvedor. Those about
 * logging note the last log id, run the command and read only the newer lines, so they need the
 * captured log to be started but not to be empty.
 */
#include "app/despachante.hpp"

#include "app/estado_app.hpp"
#include "app/invocar_comando.hpp"
#include "diagnostico/comandos_log.hpp"
#include "diagnostico/partida_log.hpp"
#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

namespace brivo::app {
namespace {

using testes::como_texto;
using testes::invocar;

// Log capturado, sem console: os testes olham as linhas do anel.
void garantir_log() {
    // A static local is initialised once per process, even with several threads, so each test may
    // call this and the log is still started a single time.
    static const bool iniciado = [] {
        diagnostico::OpcoesLog opcoes;
        // Reports every environment variable as unset, so the machine running the tests can't
        // change the log options.
        opcoes.ler_ambiente = [](const char*) { return std::optional<std::string>(); };
        opcoes.console = nullptr;
        diagnostico::iniciar_log(opcoes);
        return true;
    }();
    (void)iniciado;
}

// The line whose id is `desde` is itself left out; the tests that expect exactly one new line
// depend on that.
nlohmann::ordered_json linhas_depois_de(std::uint64_t desde) { return diagnostico::log_linhas(desde); }

// Gives 0 for an empty log, and otherwise trusts the last line to have the highest id.
std::uint64_t ultimo_id() {
    auto linhas = diagnostico::log_linhas(std::nullopt);
    return linhas.empty() ? 0 : linhas.back()["id"].get<std::uint64_t>();
}

struct ComAmbiente : ::testing::Test {
    void SetUp() override { garantir_log(); }
    nucleo::Runtime runtime{2, 1};
    Ambiente ambiente{runtime, std::make_shared<EstadoApp>()};
};

// Os comandos da página, com o tipo de cada um (assíncrono ou não).
struct ComandoDaPagina {
    std::string_view nome;
    // False is a body that returns its Resposta directly; true is a coroutine that runs as a task
    // and may answer after the dispatcher has returned.
    bool assincrono;
};
// Written out by hand and not derived from tabela_comandos(), so that a command added, removed or
// changed in kind on one side only makes the test below fail.
constexpr ComandoDaPagina comandos_da_pagina[] = {
    {"painel_entrar", true},           {"painel_solicitar_codigo", true}, {"painel_entrar_codigo", true},
    {"painel_confirmar_2fa", true},    {"painel_qr_gerar", true},         {"painel_qr_status", true},
    {"painel_restaurar_sessao", true}, {"painel_sair", true},             {"painel_usuario", true},
    {"painel_historico", true},        {"painel_buscar_contatos", true},  {"tui_identificar", true},
    {"tui_contato_atual", true},       {"sip_conectar", true},            {"sip_estado", true},
    {"sip_desconectar", true},         {"sip_testar", true},              {"sip_sondar", true},
    {"tui_discar", true},              {"tui_desligar", true},            {"tui_estado_chamada", true},
    {"tui_espera", true},              {"tui_transferir", true},          {"tui_dtmf", true},
    {"tui_mudo", true},                {"tui_tocando", true},             {"tui_atender", true},
    {"tui_recusar", true},             {"tui_pendente", true},            {"tui_dispositivos", false},
    {"audio_teste_microfone", true},   {"audio_teste_parar", true},       {"audio_teste_nivel", false},
    {"audio_testar_saida", true},      {"log_linhas", false},             {"log_texto", false},
    {"log_limpar", false},             {"log_nivel", false},              {"log_registrar", false},
    {"tray_situacao", false},          {"definir_inicio_automatico", false},
    {"inicio_automatico_habilitado", false},
};

TEST(TabelaComandos, CadaComandoDaPaginaComOTipoCertoENadaAlem) {
    // The counts close the gaps the loops leave. The set has 42 names only if none is repeated in
    // this list, and the table has 42 rows only if it has no repeated row, which lookup by name
    // would not show.
    static_assert(std::size(comandos_da_pagina) == 42);
    std::set<std::string_view> nomes;
    for (const auto& esperado : comandos_da_pagina) {
        nomes.insert(esperado.nome);
        const DefinicaoComando* definicao = encontrar_comando(esperado.nome);
        // An assertion that ends the test, because the next line dereferences the pointer.
        ASSERT_NE(definicao, nullptr) << esperado.nome;
        EXPECT_EQ(definicao->assincrono(), esperado.assincrono) << esperado.nome;
    }
    EXPECT_EQ(nomes.size(), 42u);
    // The other direction: the first loop finds commands the table lacks, this one finds commands
    // the page does not list.
    for (const auto& definicao : tabela_comandos())
        EXPECT_TRUE(nomes.contains(definicao.nome)) << definicao.nome << " não é comando da página";
    EXPECT_EQ(tabela_comandos().size(), 42u);
}

TEST_F(ComAmbiente, NomeQueSoPareceUmComandoNaoETratadoENaoResponde) {
    // The explicit length 13 keeps the NUL after the 12 letters of tui_pendente. Without it the
    // string would end at the NUL and be the real command name.
    const std::string nomes[] = {"Log_linhas", "log_linhas ", " log_linhas", "LOG_TEXTO", "",
                                 std::string("tui_pendente\0", 13), "log_linha", "log_linhass"};
    for (const auto& nome : nomes) {
        bool respondeu = false;
        Resolvedor resolvedor([&](Resposta) { respondeu = true; });
        // std::move only allows the resolver to be taken. When no name matches, the dispatcher
        // must leave it untouched, so that the caller can still answer through it below.
        EXPECT_FALSE(despachar_comando_ipc(ambiente, Invocacao{nome, nucleo::json::Valor(nucleo::json::Valor::Objeto{})},
                                           std::move(resolvedor)))
            << nome;
        EXPECT_FALSE(resolvedor.respondido()) << "o resolvedor fica com quem chamou";
        resolvedor.responder(nucleo::falha(texto_comando_nao_encontrado(nome)));
        EXPECT_TRUE(respondeu);
    }
    EXPECT_EQ(texto_comando_nao_encontrado("Log_linhas"), "Command Log_linhas not found");
}

TEST_F(ComAmbiente, ErrosDeArgumentoNomeiamChaveEComandoSemRepetirOValor) {
    struct Caso {
        std::string_view comando;
        std::string_view args;
        std::string_view esperado;
    };
    // An empty object names `nivel`, so that key is read before `mensagem`. For `desde`, -1 is out
    // of range, 1.0 is refused as a float although it is whole, and 18446744073709551615, the
    // largest 64-bit unsigned value, is accepted. A key with another capital letter counts as
    // missing.
    const Caso casos[] = {
        {"log_registrar", R"({"nivel":"info"})",
         "erro: invalid args `mensagem` for command `log_registrar`: command log_registrar missing required key mensagem"},
        {"log_registrar", R"({})",
         "erro: invalid args `nivel` for command `log_registrar`: command log_registrar missing required key nivel"},
        {"log_registrar", R"({"nivel":1,"mensagem":"x"})",
         "erro: invalid args `nivel` for command `log_registrar`: invalid type: integer, expected string"},
        {"log_registrar", R"({"nivel":"info","mensagem":"a","mensagem":"b"})",
         "erro: invalid args `mensagem` for command `log_registrar`: duplicate field `mensagem`"},
        {"log_nivel", R"({"nivel":null})",
         "erro: invalid args `nivel` for command `log_nivel`: invalid type: null, expected string"},
        {"log_linhas", R"({"desde":-1})",
         "erro: invalid args `desde` for command `log_linhas`: integer out of range for u64"},
        {"log_linhas", R"({"desde":1.0})",
         "erro: invalid args `desde` for command `log_linhas`: invalid type: float, expected u64"},
        {"log_linhas", R"({"desde":"segredo-77"})",
         "erro: invalid args `desde` for command `log_linhas`: invalid type: string, expected u64"},
        {"definir_inicio_automatico", R"({"habilitado":"true"})",
         "erro: invalid args `habilitado` for command `definir_inicio_automatico`: invalid type: string, expected boolean"},
        {"definir_inicio_automatico", R"({"Habilitado":true})",
         "erro: invalid args `habilitado` for command `definir_inicio_automatico`: command definir_inicio_automatico missing required key habilitado"},
        {"tray_situacao", R"({"situacao":"tocando","detalhe":5})",
         "erro: invalid args `detalhe` for command `tray_situacao`: invalid type: integer, expected string"},
        // Ausente e null são o mesmo "nenhum"; membros que o comando não lê são ignorados.
        {"log_linhas", R"({"desde":18446744073709551615})", "ok"},
        {"log_linhas", R"({"desde":null})", "ok"},
        {"log_linhas", R"({"outro":[1,2]})", "ok"},
        {"tray_situacao", R"({"situacao":"tocando","detalhe":null})", "ok"},
    };
    for (const auto& caso : casos) {
        auto resposta = invocar(ambiente, std::string(caso.comando), caso.args);
        // "ok" is a marker for success and not a text the command returns.
        if (caso.esperado == "ok") EXPECT_TRUE(resposta.ok()) << caso.args << " " << como_texto(resposta);
        else EXPECT_EQ(como_texto(resposta), caso.esperado) << caso.args;
        // Matters for the "segredo-77" row: the error may tell the type of the refused value but
        // not its content, since such texts can end up on screen or in logs.
        EXPECT_EQ(como_texto(resposta).find("segredo"), std::string::npos);
    }
}

TEST_F(ComAmbiente, CargaEmBytesFalhaSoParaQuemLeArgumentos) {
    // Does not wait: it returns what has arrived when the dispatcher returns. It therefore suits
    // only synchronous commands, which both names used here are in the table; an empty optional
    // means no response came.
    auto com_bytes = [&](std::string nome) {
        std::optional<Resposta> r;
        despachar_comando_ipc(ambiente, Invocacao{std::move(nome), std::vector<std::uint8_t>{1, 2, 3}},
                              Resolvedor([&](Resposta x) { r = std::move(x); }));
        return r;
    };
    auto registrar = com_bytes("log_registrar");
    ASSERT_TRUE(registrar);
    EXPECT_EQ(como_texto(*registrar),
              "erro: invalid args `nivel` for command `log_registrar`: command log_registrar expected a value "
              "for key nivel but the IPC call used a bytes payload");
    // This command reads no arguments, so the kind of payload makes no difference to it.
    auto texto = com_bytes("log_texto");
    ASSERT_TRUE(texto);
    EXPECT_TRUE(texto->ok());
}

// Only "erro", "error", "aviso" and "warn" change the level. Other texts, including "ERRO",
// "Aviso" and the empty one, are logged as info and not refused.
TEST_F(ComAmbiente, LogRegistrarEscolheONivelPeloTextoExato) {
    const std::pair<std::string_view, std::string_view> casos[] = {
        {"erro", "error"}, {"error", "error"}, {"aviso", "warn"}, {"warn", "warn"},
        {"ERRO", "info"},  {"info", "info"},   {"", "info"},      {"Aviso", "info"},
    };
    for (const auto& [nivel, esperado] : casos) {
        // Taken again for each case, so the single line expected below can only come from this
        // command.
        const std::uint64_t antes = ultimo_id();
        const std::string mensagem = fmt::format("mensagem da página ({})", nivel);
        auto r = invocar(ambiente, "log_registrar",
                         nucleo::json::escrever(nlohmann::ordered_json{{"nivel", nivel}, {"mensagem", mensagem}}));
        ASSERT_TRUE(r.ok()) << como_texto(r);
        // Success carries no value: the page receives a JSON null.
        EXPECT_TRUE(r.valor().is_null());
        auto linhas = linhas_depois_de(antes);
        ASSERT_EQ(linhas.size(), 1u) << nivel;
        // A captura acrescenta os campos do registro (log.target=…) depois da mensagem.
        EXPECT_TRUE(linhas[0]["mensagem"].get<std::string>().starts_with("[ui] " + mensagem + " \u00b7 "))
            << linhas[0]["mensagem"];
        EXPECT_EQ(linhas[0]["nivel"], esperado) << nivel;
        EXPECT_EQ(linhas[0]["origem"], "log");
    }
}

// The level is valid and read first, so this shows that the command reads both arguments before it
// writes to the log.
TEST_F(ComAmbiente, LogRegistrarSemMensagemNaoLogaNada) {
    const std::uint64_t antes = ultimo_id();
    auto r = invocar(ambiente, "log_registrar", R"({"nivel":"erro"})");
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(linhas_depois_de(antes).empty());
}

// Throws during the call itself, before there is a Resposta to return.
Resposta explode_sincrono(Chamada&) { throw std::runtime_error("falhou por dentro"); }
// The co_return after the throw is never reached, but it is what makes this function a coroutine.
// The exception therefore leaves when the awaitable runs and not at the call, which is the second
// route executar_comando has to cover.
asio::awaitable<Resposta> explode_assincrono(Chamada&) {
    throw std::runtime_error("falhou por dentro");
    co_return nullptr;
}

TEST_F(ComAmbiente, ExcecaoDoCorpoViraFalhaELinhaDeLogNasDuasFormas) {
    // The type of the function decides whether the definition is synchronous. Both share one name,
    // so the same expected texts serve for the two.
    const DefinicaoComando definicoes[] = {{"explode", explode_sincrono}, {"explode", explode_assincrono}};
    for (const auto& definicao : definicoes) {
        const std::uint64_t antes = ultimo_id();
        std::promise<Resposta> promessa;
        auto futuro = promessa.get_future();
        std::atomic<int> respostas = 0;
        // Called directly because these definitions are not in the command table, so a lookup by
        // name would not find them.
        executar_comando(definicao, ambiente, Invocacao{"explode", nucleo::json::Valor()},
                         Resolvedor([&](Resposta r) {
                             // A second set_value on the same promise would throw. Only the first
                             // response is stored, while the counter still records a repeated one.
                             if (respostas++ == 0) promessa.set_value(std::move(r));
                         }));
        ASSERT_EQ(futuro.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The caller gets a fixed text with the command name; the exception's own message is not
        // passed on.
        EXPECT_EQ(como_texto(futuro.get()), "erro: Erro interno ao executar o comando explode.");
        EXPECT_EQ(respostas.load(), 1);
        auto linhas = linhas_depois_de(antes);
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0]["nivel"], "error");
        EXPECT_NE(linhas[0]["mensagem"].get<std::string>().find("o comando explode falhou"), std::string::npos);
    }
}

TEST(Despachante, TarefaDescartadaComORuntimeAindaRespondeUmaVez) {
    // Declared outside the block because the response arrives while the runtime is being
    // destroyed, and the callback writes here.
    std::vector<Resposta> respostas;
    {
        nucleo::Runtime runtime(1, 1);
        // Stopped before the dispatch, so the task is accepted but no thread is left to run it.
        ASSERT_TRUE(runtime.parar());
        Ambiente ambiente{runtime, std::make_shared<EstadoApp>()};
        // True says only that the name was found and the resolver taken, not that the command ran.
        EXPECT_TRUE(despachar_comando_ipc(ambiente, Invocacao{"tui_pendente", nucleo::json::Valor()},
                                          Resolvedor([&](Resposta r) { respostas.push_back(std::move(r)); })));
        EXPECT_TRUE(respostas.empty());
    }  // o io_context destrói a tarefa que nunca rodou
    // The discarded task owned the resolver, whose destructor answers when nobody has. Without
    // that the page would wait for ever.
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_EQ(como_texto(respostas[0]), "erro: O comando foi interrompido antes de responder.");
}

TEST(Despachante, ComandoComEstadoSemEstadoRegistradoFalhaNomeandoOParametro) {
    nucleo::Runtime runtime(1, 1);
    // The state is null, so a command that needs it must fail with an error naming the parameter
    // and the command.
    Ambiente ambiente{runtime, nullptr};
    auto r = invocar(ambiente, "tui_pendente");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.erro().find("`estado`"), std::string::npos);
    EXPECT_NE(r.erro().find("`tui_pendente`"), std::string::npos);
}

TEST_F(ComAmbiente, DuasBuscasDoNumeroPendenteAoMesmoTempoEntreganONumeroUmaVezSo) {
    {
        // The inner block releases the lock before the commands are dispatched; otherwise both
        // tasks would find the compartment taken. In the assignment below, the first * opens the
        // lock attempt and the second reaches the content.
        auto guarda = ambiente.estado->numero_pendente.tentar_travar({});
        ASSERT_TRUE(guarda);
        **guarda = "201";
    }
    std::promise<Resposta> a, b;
    auto fa = a.get_future(), fb = b.get_future();
    despachar_comando_ipc(ambiente, Invocacao{"tui_pendente", nucleo::json::Valor()},
                          Resolvedor([&](Resposta r) { a.set_value(std::move(r)); }));
    despachar_comando_ipc(ambiente, Invocacao{"tui_pendente", nucleo::json::Valor()},
                          Resolvedor([&](Resposta r) { b.set_value(std::move(r)); }));
    ASSERT_EQ(fa.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(fb.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Either task may win, so the order can't be checked. A multiset ignores order but keeps
    // repeats: the number delivered twice would give two "201" entries and fail, which a plain set
    // could not tell from one.
    std::multiset<std::string> obtidas{como_texto(fa.get()), como_texto(fb.get())};
    EXPECT_EQ(obtidas, (std::multiset<std::string>{"\"201\"", "null"}));
}

}  // namespace
}  // namespace brivo::app
