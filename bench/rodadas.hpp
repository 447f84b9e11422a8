#pragma once
// As medidas em rodadas dos benchmarks do processo inteiro: uma iteração por rodada, cinco
// rodadas, e o mínimo e o máximo ao lado da mediana, da média e do desvio que o Google
// Benchmark já dá.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace brivo::bench {

inline double minimo(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double maximo(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

/// Se o nosso vai primeiro nesta rodada: sim, não, sim... Cada repetição do Google Benchmark é
/// uma chamada nova da função medida, e um contador local à função recomeçaria em toda rodada.
inline bool nosso_primeiro() {
    static int rodada = 0;
    return rodada++ % 2 == 0;
}

/// Para `->Apply(cinco_rodadas)` no registro de um benchmark; a unidade fica com quem registra.
inline void cinco_rodadas(benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Repetitions(5)->ComputeStatistics("min", minimo)->ComputeStatistics("max", maximo)->UseRealTime();
}

}  // namespace brivo::bench
