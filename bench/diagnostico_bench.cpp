// O custo de uma linha de log: desabilitada (só o portão atômico) e habilitada (filtro,
// captura no anel e console para /dev/null).
#include "diagnostico/log.hpp"
#include "diagnostico/partida_log.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace brivo::diagnostico;

void partir() {
    static const bool iniciado = [] {
        std::FILE* descarte = std::fopen("/dev/null", "w");
        iniciar_log({.ler_ambiente = [](const char*) { return std::optional<std::string>("info"); },
                     .console = descarte});
        return true;
    }();
    (void)iniciado;
}

void LinhaDesabilitada(benchmark::State& estado) {
    partir();
    int i = 0;
    for (auto _ : estado) {
        LOG_DEBUG("app_tui_lib::sip::registro", "[sip] tentativa {}", i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LinhaDesabilitada);

void LinhaHabilitada(benchmark::State& estado) {
    partir();
    int i = 0;
    for (auto _ : estado) LOG_INFO("app_tui_lib::sip::registro", "[sip] registrado, expira em {} s", i++);
}
BENCHMARK(LinhaHabilitada);
BENCHMARK(LinhaHabilitada)->Threads(4);

}  // namespace
