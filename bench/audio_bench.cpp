// Custos do áudio por período de 20 ms, em nanossegundos: o retorno de captura de um microfone
// estéreo a 48 kHz (mistura, conversão para 8 kHz, fila) e o de reprodução num alto-falante
// estéreo a 48 kHz (fila, conversão, cópia nos canais), mais o reamostrador sozinho por bloco.
// A thread de áudio tem 20 ms por período; o que importa é ficar várias ordens abaixo disso.
//
// Latencia/ida_e_volta (só com um servidor de som, dentro de scripts/servicos-de-teste.sh): um
// clique posto na reprodução do Alto-falante_virtual volta pela captura de uma fonte remapeada
// sobre o monitor dele; o tempo do envio até o quadro com o clique é a latência que esta camada
// e o servidor somam nos dois sentidos. Os contadores atraso_* dão a parte do reamostrador.
//
// Cpu/fluxos_de_uma_chamada (também com servidor de som): um microfone e um alto-falante abertos
// por 3 s como numa chamada (um quadro recebido e um enviado a cada 20 ms); cpu_pct é o tempo de
// CPU do processo inteiro (inclusive a thread da libpulse) sobre o tempo de relógio.

#include "midia/captura_audio.hpp"
#include "midia/conversor_taxa.hpp"
#include "midia/saida_audio.hpp"
#include "plataforma/audio_pulse.hpp"

#include "apoio/plataforma_audio_falsa.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>

using namespace brivo;
using namespace brivo::midia;

namespace {

std::vector<float> seno_estereo(std::size_t quadros, std::uint32_t taxa) {
    std::vector<float> v;
    for (std::size_t i = 0; i < quadros; ++i) {
        float s = 0.3f * std::sin(6.2831853f * 1000.0f * float(i) / float(taxa));
        v.insert(v.end(), {s, s});
    }
    return v;
}

void BM_periodo_captura(benchmark::State& state) {
    auto p = testes::PlataformaAudioFalsa::com_padroes({48000, 2, FormatoAmostra::F32});
    auto captura = abrir_captura_audio(*p, std::nullopt);
    auto& retornos = p->fluxo(Direcao::captura)->retornos();
    auto buffer = seno_estereo(960, 48000);
    for (auto _ : state) {
        retornos.capturado(std::span<const float>(buffer));
        benchmark::DoNotOptimize(captura->receptor.tentar_receber());
    }
}
BENCHMARK(BM_periodo_captura);

void BM_periodo_reproducao(benchmark::State& state) {
    auto p = testes::PlataformaAudioFalsa::com_padroes({8000, 1, FormatoAmostra::F32}, {48000, 2, FormatoAmostra::F32});
    auto reprodutor = abrir_saida_audio(*p, std::nullopt);
    auto& retornos = p->fluxo(Direcao::reproducao)->retornos();
    std::vector<float> buffer(1920);
    Quadro quadro(160, 1000);
    for (auto _ : state) {
        reprodutor->emissor.enviar(quadro);
        retornos.preencher(std::span<float>(buffer));
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_periodo_reproducao);

void BM_reamostrar(benchmark::State& state) {
    auto conversor = preparar_conversao_taxa(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    auto& c = **conversor;
    std::vector<float> entrada(c.bloco(), 0.25f), saida(c.saida());
    for (auto _ : state) {
        c.reamostrar(entrada, saida);
        benchmark::DoNotOptimize(saida.data());
    }
}
BENCHMARK(BM_reamostrar)->Args({48000, 8000})->Args({44100, 8000})->Args({8000, 48000})->Args({8000, 44100});

/// Amostras até o atraso do reamostrador passar: a posição do primeiro valor não nulo de um
/// degrau, em milissegundos da taxa de saída.
double atraso_ms(std::uint32_t de, std::uint32_t para) {
    auto conversor = preparar_conversao_taxa(de, para);
    auto& c = **conversor;
    std::vector<float> entrada(c.bloco(), 0.5f), saida(c.saida());
    for (std::size_t bloco = 0; bloco < 50; ++bloco) {
        c.reamostrar(entrada, saida);
        for (std::size_t i = 0; i < saida.size(); ++i)
            if (std::abs(saida[i]) > 0.25f) return double(bloco * saida.size() + i) * 1000.0 / para;
    }
    return -1;
}

void BM_latencia_ida_e_volta(benchmark::State& state) {
    std::string modulo;
    if (FILE* f = ::popen("pactl load-module module-remap-source source_name=retorno_bench "
                          "master=alto_virtual.monitor source_properties=device.description=Retorno_bench 2>/dev/null",
                          "r")) {
        char linha[32] = {};
        if (std::fgets(linha, sizeof linha, f)) modulo = std::to_string(std::atoi(linha));
        ::pclose(f);
    }
    if (modulo.empty() || modulo == "0") {
        state.SkipWithError("sem servidor de som com Alto-falante_virtual (rode em scripts/servicos-de-teste.sh)");
        for (auto _ : state) {
        }
        return;
    }
    plataforma::AudioPulse pulse("Brivo Tui bench");
    {
        auto captura = abrir_captura_audio(pulse, "Retorno_bench");
        auto saida = abrir_saida_audio(pulse, "Alto-falante_virtual");
        if (!captura || !saida) {
            state.SkipWithError("não abriu os fluxos");
        } else {
            // Assenta os fluxos antes de medir.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            while (captura->receptor.tentar_receber()) {
            }
            for (auto _ : state) {
                Quadro clique(160, 0);
                for (int i = 0; i < 16; ++i) clique[i] = 20000;
                auto inicio = std::chrono::steady_clock::now();
                saida->emissor.enviar(std::move(clique));
                double ms = -1;
                while (ms < 0 && std::chrono::steady_clock::now() - inicio < std::chrono::seconds(2)) {
                    auto q = captura->receptor.receber_bloqueante(std::chrono::milliseconds(200));
                    if (!q) continue;
                    for (std::size_t i = 0; i < q->size(); ++i) {
                        if (std::abs((*q)[i]) > 4000) {
                            // O quadro chega quando está completo: a posição do clique nele conta.
                            auto agora = std::chrono::steady_clock::now();
                            ms = std::chrono::duration<double, std::milli>(agora - inicio).count() -
                                 double(q->size() - i) / 8.0;
                            break;
                        }
                    }
                }
                state.SetIterationTime(ms > 0 ? ms / 1000.0 : 2.0);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                while (captura->receptor.tentar_receber()) {
                }
            }
        }
    }
    state.counters["atraso_captura_ms"] = atraso_ms(48000, 8000);
    state.counters["atraso_reproducao_ms"] = atraso_ms(8000, 48000);
    std::system(("pactl unload-module " + modulo + " 2>/dev/null").c_str());
}
BENCHMARK(BM_latencia_ida_e_volta)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

double segundos_cpu() {
    rusage uso{};
    ::getrusage(RUSAGE_SELF, &uso);
    return double(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) + double(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

void BM_cpu_fluxos_de_uma_chamada(benchmark::State& state) {
    plataforma::AudioPulse pulse("Brivo Tui bench");
    auto captura = abrir_captura_audio(pulse, "Microfone_virtual");
    auto saida = abrir_saida_audio(pulse, "Alto-falante_virtual");
    if (!captura || !saida) {
        state.SkipWithError("sem servidor de som com os dispositivos virtuais (rode em scripts/servicos-de-teste.sh)");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> fim{false};
        std::thread ponte([&] {
            while (!fim) (void)captura->receptor.receber_bloqueante(std::chrono::milliseconds(200));
        });
        double cpu0 = segundos_cpu();
        auto inicio = std::chrono::steady_clock::now(), proximo = inicio;
        for (int i = 0; i < 150; ++i) {
            saida->emissor.enviar(Quadro(160, 1000));
            proximo += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(proximo);
        }
        double parede = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        state.counters["cpu_pct"] = 100.0 * (segundos_cpu() - cpu0) / parede;
        fim = true;
        ponte.join();
        state.SetIterationTime(parede);
    }
}
BENCHMARK(BM_cpu_fluxos_de_uma_chamada)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
