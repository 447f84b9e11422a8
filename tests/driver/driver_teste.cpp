// O executável brivo-tui-comandos de ponta a ponta: partida do log, protocolo de linhas,
// comandos do núcleo e links da linha de comando.
#include "driver/processo_driver.hpp"

#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace brivo::testes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test a temporary folder that serves as the driver's home and configuration folder, so
// the user's own settings are neither read nor changed.
struct ComDriver : ::testing::Test {
    PastaTemporaria pasta;

    // A missing filtro removes BRIVO_TUI_LOG from the child instead of letting it inherit the
    // value of the test process. Each call truncates stderr.txt, so with several drivers in one
    // test console() shows the output of the latest one.
    std::unique_ptr<ProcessoDriver> iniciar(std::vector<std::string> argumentos = {},
                                            std::optional<std::string> filtro = std::nullopt) {
        return std::make_unique<ProcessoDriver>(
            std::move(argumentos),
            std::map<std::string, std::optional<std::string>>{
                {"BRIVO_TUI_LOG", filtro},
                {"HOME", pasta.caminho.string()},
                {"XDG_CONFIG_HOME", (pasta.caminho / "config").string()}},
            (pasta.caminho / "stderr.txt").string());
    }

    // Reads what has been written so far. Tests that look for a text here first wait for the
    // driver to end, so that nothing is still on its way.
    std::string console() {
        std::ifstream entrada(pasta.caminho / "stderr.txt");
        std::stringstream s;
        s << entrada.rdbuf();
        return s.str();
    }
};

TEST_F(ComDriver, PartidaInstalaOFiltroDaVariavelEComecaComOEstadoVazio) {
    struct Caso {
        std::optional<std::string> variavel;
        std::optional<std::string> linha_de_inicio;  // nenhuma: o filtro não deixa passar INFO
        bool info_capturada;
    };
    const Caso casos[] = {
        {std::nullopt, "info,app_tui=debug", true},
        {"debug", "debug", true},
        // Uma diretiva que não analisa: vale o filtro padrão, e a linha nomeia o texto lido.
        {"app_tui=barulhento", "app_tui=barulhento", true},
        {"\xff\xfe", "info,app_tui=debug", true},  // sem UTF-8 válido: como se não existisse
        {"warn", std::nullopt, false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.variavel.value_or("(sem variável)"));
        // The filter is chosen once per process, so each case needs a driver of its own.
        auto driver = iniciar({}, caso.variavel);
        EXPECT_EQ(driver->pedir(1, "tui_pendente"), (json{{"id", 1}, {"ok", nullptr}}));
        auto linhas = driver->pedir(2, "log_linhas", {{"desde", 0}})["ok"];
        if (caso.linha_de_inicio) {
            ASSERT_EQ(linhas.size(), 1u) << linhas.dump();
            EXPECT_EQ(linhas[0]["id"], 1);
            EXPECT_EQ(linhas[0]["nivel"], "info");
            EXPECT_EQ(linhas[0]["mensagem"], "[diagnostico] captura de log iniciada com filtro " + *caso.linha_de_inicio);
        } else {
            EXPECT_EQ(linhas, json::array());
        }
        driver->pedir(3, "log_registrar", {{"nivel", "info"}, {"mensagem", "da página"}});
        // "desde" excludes the id given: 1 skips the start line and leaves just the line
        // registered above. When the filter held the start line back, 0 asks for everything.
        auto depois = driver->pedir(4, "log_linhas", {{"desde", caso.linha_de_inicio ? 1 : 0}})["ok"];
        EXPECT_EQ(depois.size(), caso.info_capturada ? 1u : 0u) << depois.dump();
        driver->fechar_entrada();
        // End of input is the normal way to stop the driver, hence exit code 0. Waiting here also
        // makes the stderr file complete before it is read.
        EXPECT_EQ(driver->aguardar_fim(), 0);
        // O console do log vai para o stderr, nunca para as respostas.
        EXPECT_EQ(console().find("captura de log iniciada") != std::string::npos, caso.linha_de_inicio.has_value());
    }
}

TEST_F(ComDriver, ErrosDeProtocoloEDeComandoSemEcoarALinha) {
    auto driver = iniciar();
    EXPECT_EQ(driver->pedir(1, "Log_linhas"), (json{{"id", 1}, {"erro", "Command Log_linhas not found"}}));
    // Names are compared exactly, and the trailing space is echoed, which is why the expected
    // message has two spaces before "not found".
    EXPECT_EQ(driver->pedir(2, "log_linhas "), (json{{"id", 2}, {"erro", "Command log_linhas  not found"}}));
    EXPECT_EQ(driver->pedir(3, "log_nivel", {{"nivel", "Normal"}}), (json{{"id", 3}, {"erro", "nível desconhecido: Normal"}}));
    EXPECT_EQ(driver->pedir(4, "log_registrar", {{"nivel", "info"}}),
              (json{{"id", 4},
                    {"erro", "invalid args `mensagem` for command `log_registrar`: command log_registrar missing "
                             "required key mensagem"}}));

    // In these lines the id cannot be recovered or is not usable: broken JSON, plain text, an
    // array, no id, an object as id. Each one still gets a single reply, with a null id, and that
    // reply must not contain any of the received text.
    const std::string_view invalidas[] = {
        R"({"id": 5, "cmd": "log_texto", "args": {"senha": "s3gr3d0"})",  // JSON cortado
        R"(senha=s3gr3d0)",
        R"(["log_texto"])",
        R"({"cmd": "log_texto", "args": {"senha": "s3gr3d0"}})",           // sem id
        R"({"id": {"x": 1}, "cmd": "log_texto"})",
    };
    for (auto linha : invalidas) {
        // pedir cannot be used here, since it builds a well-formed request and requires its own id
        // in the reply.
        driver->enviar(linha);
        auto resposta = driver->ler_resposta();
        EXPECT_TRUE(resposta.contains("id") && resposta["id"].is_null()) << linha << " -> " << resposta.dump();
        EXPECT_TRUE(resposta["erro"].is_string()) << linha;
        EXPECT_EQ(resposta.dump().find("s3gr3d0"), std::string::npos) << linha;
    }
    // A string works as an id and comes back unchanged. The arguments are an array instead of an
    // object, so the reply is an error, but one the sender can still match to its request.
    driver->enviar(R"({"id": "texto", "cmd": "log_texto", "args": [1]})");
    auto resposta = driver->ler_resposta();
    EXPECT_EQ(resposta["id"], "texto");
    EXPECT_TRUE(resposta["erro"].is_string());
    // The command name is missing, yet the id was readable and so is returned.
    driver->enviar(R"({"id": 6, "args": {}})");
    EXPECT_EQ(driver->ler_resposta()["id"], 6);
    // Linha vazia não é requisição; a próxima segue normalmente.
    driver->enviar("");
    EXPECT_EQ(driver->pedir(7, "tui_pendente")["ok"], nullptr);
    driver->fechar_entrada();
    EXPECT_EQ(driver->aguardar_fim(), 0);
    EXPECT_EQ(console().find("s3gr3d0"), std::string::npos) << "os argumentos nunca vão para o log";
}

TEST_F(ComDriver, AnelGuardaAsUltimas3000LinhasELimparMantemANumeracao) {
    auto driver = iniciar();
    // A linha de início é a 1; com mais 3000, a mais antiga guardada é a 2.
    constexpr int total = 3000, lote = 250;
    // Replies are read after every 250 requests. If all 3000 were sent first, the unread replies
    // could fill the output pipe and stop the driver, and then the test would block on its own
    // writes.
    for (int enviadas = 0; enviadas < total; enviadas += lote) {
        for (int i = enviadas; i < enviadas + lote; ++i)
            driver->enviar(json{{"id", i}, {"cmd", "log_registrar"}, {"args", {{"nivel", "info"}, {"mensagem", std::to_string(i)}}}}.dump());
        for (int i = enviadas; i < enviadas + lote; ++i) ASSERT_EQ(driver->ler_resposta()["ok"], nullptr);
    }
    // A null "desde" asks for everything stored. The start line plus 3000 more make 3001 lines,
    // one above the limit, so id 1 has dropped out and ids 2 to 3001 remain.
    auto linhas = driver->pedir(total, "log_linhas", {{"desde", nullptr}})["ok"];
    ASSERT_EQ(linhas.size(), 3000u);
    EXPECT_EQ(linhas.front()["id"], 2);
    EXPECT_EQ(linhas.back()["id"], 3001);
    // 3001 is the last id, and since the bound is exclusive nothing is newer.
    EXPECT_EQ(driver->pedir(total + 1, "log_linhas", {{"desde", 3001}})["ok"], json::array());

    EXPECT_EQ(driver->pedir(total + 2, "log_limpar")["ok"], nullptr);
    auto depois = driver->pedir(total + 3, "log_linhas", {{"desde", 0}})["ok"];
    ASSERT_EQ(depois.size(), 1u);
    // Clearing leaves a line of its own, numbered 3002 and not 1. A reader that polls with the
    // last id it saw, 3001, therefore still receives it.
    EXPECT_EQ(depois[0]["id"], 3002);
    EXPECT_EQ(depois[0]["mensagem"], "[diagnostico] log limpo pelo usuário");
    // With a single stored line the text has no newline at all: line breaks separate the lines and
    // do not end the last one.
    EXPECT_EQ(driver->pedir(total + 4, "log_texto")["ok"].get<std::string>().find('\n'), std::string::npos);
}

TEST_F(ComDriver, ComandoAssincronoNaoSeguraAsLinhasSeguintesECadaIdRespondeUmaVez) {
    auto driver = iniciar();
    // Intercala assíncronos (tui_pendente) e síncronos sem esperar resposta; elas voltam na
    // ordem em que terminam, cada uma com o seu id.
    std::multiset<int> enviados, recebidos;
    // Odd ids go to the asynchronous command and even ids to the synchronous one. Multisets keep
    // duplicates, so an id answered twice, and another one left out, would make the comparison
    // fail.
    for (int i = 0; i < 100; ++i) {
        driver->enviar(json{{"id", i}, {"cmd", i % 2 ? "tui_pendente" : "log_texto"}}.dump());
        enviados.insert(i);
    }
    for (int i = 0; i < 100; ++i) {
        auto resposta = driver->ler_resposta();
        ASSERT_TRUE(resposta.contains("ok")) << resposta.dump();
        recebidos.insert(resposta["id"].get<int>());
    }
    EXPECT_EQ(recebidos, enviados);
    // Fechada a entrada, o driver escreve o que falta e sai.
    driver->enviar(R"({"id": 100, "cmd": "tui_pendente"})");
    // Input is closed right after the request, so the reply has to be produced while the driver is
    // already shutting down.
    driver->fechar_entrada();
    EXPECT_EQ(driver->ler_resposta()["id"], 100);
    // Here nothing means end of output: had the deadline run out instead, ler_linha would have
    // recorded a failure.
    EXPECT_EQ(driver->ler_linha(), std::nullopt);
    EXPECT_EQ(driver->aguardar_fim(), 0);
}

// Um servidor em 127.0.0.1 que aceita a conexão no kernel mas não responde até o teste mandar.
struct ServidorMudo {
    // The port is left at zero so that the kernel picks a free one, which getsockname then reads
    // back into porta. Once listen has been called the kernel completes connections by itself, so
    // a client connects and then waits for an answer.
    ServidorMudo() {
        // SOCK_CLOEXEC keeps the listening socket out of the driver, which is started after it.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof endereco;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
            ADD_FAILURE() << "socket de teste: " << std::strerror(errno);
        porta = ntohs(endereco.sin_port);
    }
    ~ServidorMudo() { ::close(fd); }
    /// Aceita a conexão pendente (com prazo) e a fecha sem responder.
    bool derrubar_conexao() {
        pollfd p{fd, POLLIN, 0};
        // Polling first bounds the wait; accept4 alone would block for as long as no client
        // connects.
        if (::poll(&p, 1, int(prazo_padrao.count())) != 1) return false;
        int conexao = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conexao < 0) return false;
        ::close(conexao);
        return true;
    }
    int fd = -1;
    std::uint16_t porta = 0;
};

TEST_F(ComDriver, RespostasVoltamNaOrdemEmQueOsComandosTerminam) {
    ServidorMudo painel;
    auto driver = iniciar();
    // Um comando assíncrono preso esperando o painel não segura as linhas seguintes.
    driver->enviar(json{{"id", 1},
                        {"cmd", "painel_solicitar_codigo"},
                        {"args", {{"baseUrl", "http://127.0.0.1:" + std::to_string(painel.porta)},
                                  {"identificador", "maria@exemplo.com"}}}}
                       .dump());
    driver->enviar(R"({"id": 2, "cmd": "log_texto"})");
    driver->enviar(R"({"id": 3, "cmd": "tui_pendente"})");
    // Ids 2 and 3 may arrive in either order, hence the set. If request 1 held up the lines after
    // it, neither would arrive before the deadline, because the server is still silent.
    std::set<int> primeiras{driver->ler_resposta()["id"].get<int>(), driver->ler_resposta()["id"].get<int>()};
    EXPECT_EQ(primeiras, (std::set<int>{2, 3}));
    // Only now can request 1 finish. Whether the dropped connection counts as a result or as an
    // error is left open; what matters is that its reply comes last and carries its id.
    ASSERT_TRUE(painel.derrubar_conexao());
    auto lenta = driver->ler_resposta();
    EXPECT_EQ(lenta["id"], 1);
    EXPECT_TRUE(lenta.contains("ok") || lenta.contains("erro")) << lenta.dump();
}

TEST_F(ComDriver, LinkNaLinhaDeComandoFicaPendenteAtePrimeiraBusca) {
    struct Caso {
        std::string url;
        json primeiro;
    };
    // In the first link %23 decodes to "#". In the second the scheme is accepted in capitals,
    // "ligar/" is not part of the number, and "-", "?", "x" and "=" are dropped while the 9 after
    // them stays: +55, 11 and 9 give "+55119". The last two hold no number, so nothing is pending.
    const Caso casos[] = {
        {"brivotui://*123%23", "*123#"},
        {"BRIVOTUI://ligar/+55-11?x=9", "+55119"},
        {"brivotui://contato", nullptr},
        {"não é url", nullptr},
    };
    for (const auto& caso : casos) {
        auto driver = iniciar({caso.url});
        // The first request takes the link and the second finds nothing, so a page that asks again
        // does not get the same call twice.
        EXPECT_EQ(driver->pedir(1, "tui_pendente")["ok"], caso.primeiro) << caso.url;
        EXPECT_EQ(driver->pedir(2, "tui_pendente")["ok"], nullptr) << caso.url;
    }
}

TEST_F(ComDriver, InicioAutomaticoGravaEApagaODesktopDoUsuario) {
    auto driver = iniciar();
    // This path follows from the XDG_CONFIG_HOME that iniciar sets.
    const fs::path desktop = pasta.caminho / "config" / "autostart" / "app.brivoorvento.tui.desktop";
    EXPECT_EQ(driver->pedir(1, "inicio_automatico_habilitado")["ok"], false);
    EXPECT_EQ(driver->pedir(2, "definir_inicio_automatico", {{"habilitado", true}})["ok"], nullptr);
    ASSERT_TRUE(fs::exists(desktop));
    std::ifstream entrada(desktop);
    std::stringstream texto;
    texto << entrada.rdbuf();
    // The entry must hold the full path with links resolved, inside quotes. Including the newline
    // in the search also rules out extra arguments after it.
    const std::string exec = "Exec=\"" + fs::canonical(brivo::teste::dir_build() + "/brivo-tui-comandos").string() + "\"\n";
    EXPECT_NE(texto.str().find(exec), std::string::npos) << texto.str();
    EXPECT_EQ(driver->pedir(3, "inicio_automatico_habilitado")["ok"], true);
    EXPECT_EQ(driver->pedir(4, "definir_inicio_automatico", {{"habilitado", false}})["ok"], nullptr);
    // Switching off removes the file and does not merely mark it as disabled.
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_EQ(driver->pedir(5, "inicio_automatico_habilitado")["ok"], false);
    // Sem ícone de bandeja no driver: a dica não tem onde ir e a resposta é null.
    EXPECT_EQ(driver->pedir(6, "tray_situacao", {{"situacao", "tocando"}, {"detalhe", "1"}})["ok"], nullptr);
}

}  // namespace
}  // namespace brivo::testes
