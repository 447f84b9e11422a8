/*
 * Puts the shared filter and ring under load: four threads log without pause while the main thread
 * changes the level, takes snapshots, reads the text and sometimes clears. Each snapshot must have
 * consecutive ids, whatever the filter let through.
 */
#include "diagnostico/comandos_log.hpp"

#include <gtest/gtest.h>

#include "diagnostico/anel_log.hpp"
#include "diagnostico/log.hpp"
#include "diagnostico/partida_log.hpp"

#include <atomic>
#include <thread>
#include <vector>

using namespace brivo::diagnostico;

namespace {

// Várias threads logam enquanto a principal troca o filtro, lê e limpa o anel. No build com
// ThreadSanitizer isto acusa qualquer corrida; em qualquer build, os ids seguem em ordem.
TEST(ConcorrenciaLog, LogarEnquantoOFiltroETrocado) {
    iniciar_log({.ler_ambiente = [](const char*) { return std::optional<std::string>{}; }, .console = nullptr});
    constexpr int threads = 4, linhas_por_thread = 2000;
    std::atomic<int> prontas{0};
    std::vector<std::thread> escritoras;
    for (int t = 0; t < threads; ++t) {
        escritoras.emplace_back([&, t] {
            for (int i = 0; i < linhas_por_thread; ++i) {
                LOG_DEBUG("app_tui_lib::sip::chamada", "[chamada] t{} i{}", t, i);
                LOG_TRACE("pilha_sip", "t{} i{}", t, i);
                EVENTO_DIAGNOSTICO(Nivel::trace, "app_tui_lib::sip::pacotes", "[sip pacote >] t{}", t);
            }
            // Counted once per thread, after its last line, so the main loop works for as long as
            // any writer is still active.
            prontas.fetch_add(1);
        });
    }
    const char* niveis[] = {"silencioso", "normal", "detalhado", "tudo"};
    // The round limit keeps the loop finite even if the writers are slow; the join below then
    // waits for them.
    for (int rodada = 0; prontas.load() < threads && rodada < 100000; ++rodada) {
        ASSERT_TRUE(log_nivel(niveis[rodada % 4]).ok());
        auto linhas = log_linhas(std::nullopt);
        // Filtered lines take no id and clearing keeps the numbering, so a gap here would mean a
        // torn snapshot. Starting at 1 also covers empty and single-line results.
        for (std::size_t k = 1; k < linhas.size(); ++k)
            ASSERT_EQ(linhas[k]["id"].get<std::uint64_t>(), linhas[k - 1]["id"].get<std::uint64_t>() + 1);
        if (rodada % 50 == 0) log_limpar();
        (void)log_texto();
    }
    // The threads use prontas by reference, so they must end before it goes out of scope.
    for (auto& e : escritoras) e.join();
    ASSERT_TRUE(log_nivel("normal").ok());
    EXPECT_LE(iniciar_buffer_log().tamanho(), BufferLog::capacidade);
}

}  // namespace
