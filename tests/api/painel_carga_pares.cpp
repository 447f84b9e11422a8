// Dez mil entradas simultâneas contra um painel calado, pelo driver: o motor HTTP do processo
// não cria uma thread por requisição, a memória fica limitada, e todo comando responde (com o
// prazo esgotado) uns 20 s depois.
#include "apoio/painel_falso.hpp"
#include "driver/processo_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

namespace brivo::api {
namespace {

using teste::PainelFalso;
using teste::RespostaRoteirizada;
using Json = nlohmann::ordered_json;

// "Threads:" e "VmRSS:" (em kB) de /proc/<pid>/status.
std::pair<long, long> threads_e_memoria(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string nome;
    long threads = 0, rss_kb = 0;
    while (f >> nome) {
        if (nome == "Threads:") f >> threads;
        else if (nome == "VmRSS:") f >> rss_kb;
        std::string resto;
        std::getline(f, resto);
    }
    return {threads, rss_kb};
}

TEST(PainelCarga, DezMilEntradasContraPainelCalado) {
    PainelFalso painel;
    RespostaRoteirizada calado;
    calado.calar = true;
    painel.roteirizar("POST", "/api/membership/auth/login", calado, -1);
    const auto arquivo_log = std::filesystem::temp_directory_path() / ("painel-carga-" + std::to_string(::getpid()) + ".log");
    std::map<std::string, std::optional<std::string>> ambiente;
    for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                          "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "REQUEST_METHOD"})
        ambiente[v] = std::nullopt;
    ambiente["BRIVO_TUI_LOG"] = "warn";
    testes::ProcessoDriver driver({}, ambiente, arquivo_log.string());

    constexpr int total_comandos = 10'000;
    const Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    std::thread escritor([&] {
        for (int id = 1; id <= total_comandos; ++id)
            driver.enviar(Json{{"id", id}, {"cmd", "painel_entrar"}, {"args", {{"credenciais", credenciais}}}}.dump());
    });
    // Enquanto todos esperam, a contagem de threads e a memória ficam no tamanho do processo,
    // não no número de requisições.
    long max_threads = 0, max_rss_kb = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto [t, m] = threads_e_memoria(driver.pid());
        max_threads = std::max(max_threads, t);
        max_rss_kb = std::max(max_rss_kb, m);
    }
    escritor.join();

    std::set<long> respondidos;
    for (int i = 0; i < total_comandos; ++i) {
        auto linha = driver.ler_linha(std::chrono::seconds(60));
        ASSERT_TRUE(linha) << "responderam " << i << " de " << total_comandos;
        auto r = nlohmann::json::parse(*linha);
        EXPECT_EQ(r["erro"], "A API não respondeu a tempo. Verifique a conexão.") << *linha;
        respondidos.insert(r["id"].get<long>());
    }
    EXPECT_EQ(respondidos.size(), std::size_t(total_comandos));
    RecordProperty("threads_max", std::to_string(max_threads));
    RecordProperty("rss_max_kb", std::to_string(max_rss_kb));
    std::cout << "threads no pico: " << max_threads << ", memória no pico: " << max_rss_kb / 1024 << " MiB\n";
    EXPECT_LT(max_threads, 64);
    EXPECT_LT(max_rss_kb, 512 * 1024);
    driver.fechar_entrada();
    EXPECT_EQ(driver.aguardar_fim(std::chrono::seconds(30)), 0);
    std::filesystem::remove(arquivo_log);
}

}  // namespace
}  // namespace brivo::api
