// Custo das primitivas de concorrência: uma volta de travar/liberar (livre e disputada) e
// publicar/ler da vigia.

#include "nucleo/trava_assincrona.hpp"
#include "nucleo/vigia.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

using namespace brivo::nucleo;

namespace {

// Roda `corpo` como corrotina num io_context de uma thread até ela terminar.
template <class F>
void rodar(F corpo) {
    asio::io_context ctx;
    asio::co_spawn(ctx, std::move(corpo), asio::detached);
    ctx.run();
}

}  // namespace

// Trava livre: travar() conclui sem suspender.
static void BM_TravaLivre(benchmark::State& estado) {
    TravaAssincrona<long> trava(0);
    rodar([&]() -> asio::awaitable<void> {
        for (auto _ : estado) {
            auto g = co_await trava.travar();
            ++*g;
        }
    });
}
BENCHMARK(BM_TravaLivre);

static void BM_TravaTentar(benchmark::State& estado) {
    TravaAssincrona<long> trava(0);
    for (auto _ : estado) {
        auto g = trava.tentar_travar();
        ++**g;
    }
}
BENCHMARK(BM_TravaTentar);

// Duas corrotinas alternando a posse: cada volta é uma passagem direta a quem espera (suspender,
// postar, retomar).
static void BM_TravaDisputada(benchmark::State& estado) {
    TravaAssincrona<long> trava(0);
    asio::io_context ctx;
    bool fim = false;
    auto outra = [&]() -> asio::awaitable<void> {
        while (!fim) {
            auto g = co_await trava.travar();
            ++*g;
            co_await asio::post(ctx, asio::use_awaitable);
        }
    };
    asio::co_spawn(ctx, outra, asio::detached);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            for (auto _ : estado) {
                auto g = co_await trava.travar();
                ++*g;
                co_await asio::post(ctx, asio::use_awaitable);
            }
            fim = true;
        },
        asio::detached);
    ctx.run();
}
BENCHMARK(BM_TravaDisputada);

static void BM_VigiaPublicarELer(benchmark::State& estado) {
    auto [emissor, receptor] = canal_vigia<long>(0);
    long i = 0;
    for (auto _ : estado) {
        emissor.enviar(++i);
        benchmark::DoNotOptimize(receptor.ver_e_marcar());
    }
}
BENCHMARK(BM_VigiaPublicarELer);

// Publicar e acordar quem espera em mudou(): uma volta completa de espera.
static void BM_VigiaEsperaAcordada(benchmark::State& estado) {
    auto [emissor, receptor] = canal_vigia<long>(0);
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&, r = receptor]() mutable -> asio::awaitable<void> {
            while (co_await r.mudou()) benchmark::DoNotOptimize(r.atual());
        },
        asio::detached);
    ctx.poll();
    long i = 0;
    for (auto _ : estado) {
        emissor.enviar(++i);
        ctx.poll();
    }
    ctx.stop();
}
BENCHMARK(BM_VigiaEsperaAcordada);
