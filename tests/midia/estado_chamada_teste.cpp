/*
 * Checks the call state in three ways: its exact JSON, the coroutine that publishes elapsed
 * seconds into a watch channel, and the arithmetic that picks the next tick. The coroutine runs
 * against the real clock on an event loop driven by the test's own thread, so it advances only
 * while the test pumps that loop. The tick arithmetic is tested with invented time points and
 * needs no waiting.
 */
#include "midia/estado_chamada.hpp"

#include "nucleo/tempo.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

using namespace brivo::midia;
using namespace brivo;
using namespace std::chrono_literals;

TEST(EstadoChamada, Serializacao) {
    struct Caso {
        EstadoChamada estado;
        const char* json;
    };
    const Caso casos[] = {
        {fase_chamada::Ociosa{}, R"({"fase":"ociosa"})"},
        {fase_chamada::Chamando{"1001"}, R"({"fase":"chamando","numero":"1001"})"},
        {fase_chamada::Tocando{"1001"}, R"({"fase":"tocando","numero":"1001"})"},
        {fase_chamada::EmChamada{"1001", 42},
         R"({"fase":"em_chamada","numero":"1001","desde_seg":42})"},
        {fase_chamada::EmChamada{"1001", 42, aviso_sem_audio},
         R"({"fase":"em_chamada","numero":"1001","desde_seg":42,"aviso":"Sem áudio: o servidor de som parou."})"},
        {fase_chamada::Encerrada{"Chamada encerrada", 42},
         R"({"fase":"encerrada","motivo":"Chamada encerrada","duracao_seg":42})"},
    };
    // Compares whole strings, so key order matters as well as values, and an empty warning must
    // leave its key out.
    for (const auto& c : casos) EXPECT_EQ(serializar_estado_chamada(c.estado).dump(), c.json);
}

namespace {

// Roda o relógio num io_context desta thread até `pronto`, com um limite contra travamento.
template <class F>
void rodar_ate(asio::io_context& ctx, F pronto) {
    // Each pump blocks for at most 50 ms, so the deadline is still checked when the loop has
    // nothing ready.
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (!pronto() && std::chrono::steady_clock::now() < limite) ctx.run_one_for(50ms);
    ASSERT_TRUE(pronto());
}

}  // namespace

TEST(RelogioDaChamada, PublicaOsSegundosDesdeOInicioEEncerraNoCancelamento) {
    struct Caso {
        const char* nome;
        std::chrono::seconds ha;
        bool cancelar_antes;
        // With early cancellation the first value is not checked, so its 0 in that case is only
        // filler.
        std::uint64_t primeiro, final;
        bool sem_audio = false;
    };
    const Caso casos[] = {
        {"mídia que começou há 42 s", 42s, false, 42, 42},
        {"chamada que termina no primeiro segundo", 0s, false, 0, 0},
        {"token já cancelado: só o encerramento", 75s, true, 0, 75},
        {"servidor de som que não voltou: o aviso vai junto", 42s, false, 42, 42, true},
    };
    for (const auto& c : casos) {
        asio::io_context ctx;
        // The channel starts at 0 seconds, and the case that began just now expects 0 as well:
        // publishing an equal value still has to count as a change, or the wait would miss it.
        auto [emissor, receptor] =
            nucleo::canal_vigia<EstadoChamada>(fase_chamada::EmChamada{"1001", 0});
        nucleo::TokenCancelamento token;
        if (c.cancelar_antes) token.cancelar();
        bool terminou = false;
        auto sem_audio = std::make_shared<std::atomic<bool>>(c.sem_audio);
        auto relogio = [&, e = emissor]() -> asio::awaitable<void> {
            co_await relogio_da_chamada("1001", std::chrono::steady_clock::now() - c.ha,
                                        token.filho(), e, sem_audio);
            terminou = true;
        };
        // The callable itself is handed over, not its result, because the coroutine's captures
        // live in the lambda object and must last as long as it runs. It also refers to locals of
        // this iteration, hence the wait for its end below.
        asio::co_spawn(ctx, std::move(relogio), asio::detached);
        if (!c.cancelar_antes) {
            rodar_ate(ctx, [&] { return receptor.tem_mudanca(); });
            EXPECT_EQ(receptor.ver_e_marcar(),
                      EstadoChamada(fase_chamada::EmChamada{"1001", c.primeiro,
                                                            c.sem_audio ? aviso_sem_audio : ""}))
                << c.nome;
            // Cancelling the parent token must reach the child given to the clock. Nothing pumps
            // the loop between the check and this call, so no further tick slips in.
            token.cancelar();
        }
        rodar_ate(ctx, [&] { return terminou; });
        EXPECT_EQ(receptor.atual(),
                  EstadoChamada(fase_chamada::Encerrada{"Chamada encerrada", c.final}))
            << c.nome;
    }
}

TEST(RelogioDaChamada, ProximoSegundoFicaNaGradeDoInicio) {
    using std::chrono::steady_clock;
    const steady_clock::time_point inicio{1000s};
    struct Caso {
        const char* nome;
        steady_clock::duration agora;  // desde o início
        steady_clock::duration proximo;
    };
    const Caso casos[] = {
        {"primeiro tique, na hora", 0s, 1s},
        {"tique no prazo", 7s, 8s},
        {"tique 6 ms atrasado: o seguinte não escorrega", 7s + 6ms, 8s},
        {"tique 999 ms atrasado: ainda o segundo seguinte", 7s + 999ms, 8s},
        {"tique 2,5 s atrasado: um segundo só, sem rajada", 9s + 500ms, 10s},
        {"relógio antes do início: o próprio início", -3ms, 0s},
    };
    // The result is the start plus the whole elapsed seconds, rounded down, plus one: 7.006 s
    // gives 8 s. Rounding down also matters before the start, where -3 ms becomes -1 and then 0;
    // cutting towards zero would give 1.
    for (const auto& c : casos)
        EXPECT_EQ(proximo_segundo(inicio, inicio + c.agora) - inicio, c.proximo) << c.nome;
}

// O relógio num relógio simulado: cada tique acorda atrasado (a máquina carregada) e publica os
// segundos da hora em que acordou. Os segundos mostrados sobem de um em um, cada um no máximo o
// atraso depois da hora certa, por uma chamada de uma hora.
TEST(RelogioDaChamada, SegundoMostradoNaoFicaParaTrasComTiquesAtrasados) {
    using std::chrono::steady_clock;
    for (const auto atraso : {1ms, 6ms, 40ms, 300ms}) {
        const steady_clock::time_point inicio{50s};
        auto prazo = inicio;
        for (std::uint64_t esperado = 0; esperado <= 3600; ++esperado) {
            const auto agora = prazo + atraso;
            ASSERT_EQ(nucleo::segundos_inteiros(inicio, agora), esperado) << "atraso de " << atraso.count() << " ms";
            ASSERT_LE(agora - (inicio + std::chrono::seconds(esperado)), atraso);
            // The next deadline comes from the start, not from the late wake-up plus one second,
            // which would add up the delays: at 300 ms the fourth tick would land at 4.2 s and
            // show 4 where 3 is due.
            prazo = proximo_segundo(inicio, agora);
        }
    }
}
