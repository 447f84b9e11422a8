// Custo do despachante: achar o comando pelo nome (sem alocar) e ir do pedido à resposta.
#include "app/despachante.hpp"
#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"

#include <benchmark/benchmark.h>

#include <future>

namespace {

using namespace brivo;

void BM_EncontrarComando(benchmark::State& estado) {
    const std::string_view nomes[] = {"tui_estado_chamada", "log_linhas", "inicio_automatico_habilitado",
                                      "Log_linhas", "comando_que_nao_existe"};
    std::size_t i = 0;
    for (auto _ : estado) {
        benchmark::DoNotOptimize(app::encontrar_comando(nomes[i++ % std::size(nomes)]));
    }
}
BENCHMARK(BM_EncontrarComando);

// Síncrono com dois argumentos, do jeito que a página consulta a bandeja.
void BM_DespacharSincrono(benchmark::State& estado) {
    nucleo::Runtime runtime(1, 1);
    app::Ambiente ambiente{runtime, std::make_shared<app::EstadoApp>()};
    auto args = *nucleo::json::ler(R"({"situacao":"em_chamada","detalhe":"11987654321"})");
    for (auto _ : estado) {
        bool ok = false;
        app::despachar_comando_ipc(ambiente, app::Invocacao{"tray_situacao", args},
                                   app::Resolvedor([&](app::Resposta r) { ok = r.ok(); }));
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_DespacharSincrono);

// Assíncrono de ponta a ponta: tarefa no runtime, trava do compartimento, resposta.
void BM_DespacharAssincrono(benchmark::State& estado) {
    nucleo::Runtime runtime(2, 1);
    app::Ambiente ambiente{runtime, std::make_shared<app::EstadoApp>()};
    for (auto _ : estado) {
        std::promise<bool> pronta;
        auto futuro = pronta.get_future();
        app::despachar_comando_ipc(ambiente, app::Invocacao{"tui_pendente", nucleo::json::Valor()},
                                   app::Resolvedor([&](app::Resposta r) { pronta.set_value(r.ok()); }));
        benchmark::DoNotOptimize(futuro.get());
    }
}
BENCHMARK(BM_DespacharAssincrono);

}  // namespace
