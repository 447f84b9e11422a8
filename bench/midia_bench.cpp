// Custos por pacote de toda chamada, em nanossegundos por operação: G.711 de um quadro de 20 ms
// (160 amostras) em cada lei e nos dois sentidos, a leitura de um pacote RTP e a de uma
// resposta SDP típica de central. codificar/decodificar são as funções de quadro da
// biblioteca (conta por amostra ao codificar, tabela de 256 ao decodificar); as variantes
// _tabela e _aritmetica medem a alternativa de cada sentido, que decidiu essa escolha.

#include "midia/g711.hpp"
#include "midia/rtp_pacote.hpp"
#include "midia/sdp.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

using namespace brivo::midia;

namespace {

// G.711 uses one byte per sample, so this length serves both the PCM arrays and the coded ones.
// The RTP benchmarks also pass a literal 160 to montar_pacote_rtp, which has to change together
// with this constant.
constexpr std::size_t amostras_por_quadro = 160;

std::array<std::int16_t, amostras_por_quadro> quadro_de_voz() {
    // Um tom de 440 Hz com um pouco de 1 kHz: valores espalhados por vários segmentos.
    std::array<std::int16_t, amostras_por_quadro> q{};
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // The two amplitudes add up to at most 15000, so the cast stays inside the int16_t range.
        // For i = 1 the terms are about 4064.9 and 2121.3, stored as 6186 because the cast
        // truncates.
        q[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * t) +
                                         3000 * std::sin(2 * M_PI * 1000 * t));
    }
    return q;
}

// The input frame is built before the loop, so the sines stay out of the measured time.
void codificar(benchmark::State& estado, CodecG711 codec) {
    const auto q = quadro_de_voz();
    std::array<std::uint8_t, amostras_por_quadro> saida{};
    for (auto _ : estado) {
        // Exposing the input pointer here and clobbering memory at the end of each pass forces the
        // compiler to assume that the samples may have changed and that the output is read.
        // Without this pair it could hoist or drop the encoding.
        benchmark::DoNotOptimize(q.data());
        codificar_g711(codec, q, saida);
        benchmark::DoNotOptimize(saida.data());
        benchmark::ClobberMemory();
    }
}

void decodificar(benchmark::State& estado, CodecG711 codec) {
    std::array<std::uint8_t, amostras_por_quadro> bytes{};
    // The input bytes come from encoding the same tone with the same law, so decoding runs over a
    // realistic mix of codes instead of one repeated value.
    codificar_g711(codec, quadro_de_voz(), bytes);
    std::array<std::int16_t, amostras_por_quadro> saida{};
    for (auto _ : estado) {
        benchmark::DoNotOptimize(bytes.data());
        decodificar_g711(codec, bytes, saida);
        benchmark::DoNotOptimize(saida.data());
        benchmark::ClobberMemory();
    }
}

// A codificação por tabela: 64 KiB por lei.
struct Tabelas {
    std::vector<std::uint8_t> cod_ulaw = std::vector<std::uint8_t>(65536);
    std::vector<std::uint8_t> cod_alaw = std::vector<std::uint8_t>(65536);
    Tabelas() {
        // The counter is an int because an int16_t could never exceed 32767 and the loop would not
        // end.
        for (int x = -32768; x <= 32767; ++x) {
            // The conversion to uint16_t wraps modulo 65536, giving each sample its own
            // non-negative index: -1 goes to 65535 and -32768 to 32768.
            const auto i = static_cast<std::uint16_t>(x);
            cod_ulaw[i] = codificar_ulaw(static_cast<std::int16_t>(x));
            cod_alaw[i] = codificar_alaw(static_cast<std::int16_t>(x));
        }
    }
};
// Built during static initialization, so filling the tables never enters a measurement.
const Tabelas tabelas;

void codificar_tabela(benchmark::State& estado, CodecG711 codec) {
    const auto q = quadro_de_voz();
    // The law is chosen once, outside the loop, which leaves only the lookups to be timed. Any
    // codec other than Pcma gets the u-law table.
    const auto& t = codec == CodecG711::Pcma ? tabelas.cod_alaw : tabelas.cod_ulaw;
    std::array<std::uint8_t, amostras_por_quadro> saida{};
    for (auto _ : estado) {
        benchmark::DoNotOptimize(q.data());
        // The index must use the same uint16_t conversion as the constructor of Tabelas, otherwise
        // negative samples would read the wrong entry.
        for (std::size_t i = 0; i < q.size(); ++i) saida[i] = t[static_cast<std::uint16_t>(q[i])];
        benchmark::DoNotOptimize(saida.data());
        benchmark::ClobberMemory();
    }
}

// A decodificação pela conta de cada amostra.
void decodificar_aritmetica(benchmark::State& estado, CodecG711 codec) {
    std::array<std::uint8_t, amostras_por_quadro> bytes{};
    codificar_g711(codec, quadro_de_voz(), bytes);
    std::array<std::int16_t, amostras_por_quadro> saida{};
    for (auto _ : estado) {
        benchmark::DoNotOptimize(bytes.data());
        // The law is tested once per frame, not per sample, so the branch is spread over 160
        // conversions.
        if (codec == CodecG711::Pcma) {
            for (std::size_t i = 0; i < bytes.size(); ++i) saida[i] = decodificar_alaw(bytes[i]);
        } else {
            for (std::size_t i = 0; i < bytes.size(); ++i) saida[i] = decodificar_ulaw(bytes[i]);
        }
        benchmark::DoNotOptimize(saida.data());
        benchmark::ClobberMemory();
    }
}

// The second argument becomes the suffix of the reported name, as in codificar/Pcmu, which is what
// a benchmark filter matches.
BENCHMARK_CAPTURE(codificar, Pcmu, CodecG711::Pcmu);
BENCHMARK_CAPTURE(codificar, Pcma, CodecG711::Pcma);
BENCHMARK_CAPTURE(decodificar, Pcmu, CodecG711::Pcmu);
BENCHMARK_CAPTURE(decodificar, Pcma, CodecG711::Pcma);
BENCHMARK_CAPTURE(codificar_tabela, Pcmu, CodecG711::Pcmu);
BENCHMARK_CAPTURE(codificar_tabela, Pcma, CodecG711::Pcma);
BENCHMARK_CAPTURE(decodificar_aritmetica, Pcmu, CodecG711::Pcmu);
BENCHMARK_CAPTURE(decodificar_aritmetica, Pcma, CodecG711::Pcma);

void BM_interpretar_pacote_rtp(benchmark::State& estado) {
    EstadoEnvioRtp envio{.ssrc = 0x11223344, .timestamp = 1000, .sequencia = 7, .tipo_carga = 8};
    const std::vector<std::uint8_t> carga(amostras_por_quadro, 0xD5);
    const auto pacote = montar_pacote_rtp(envio, carga, 160, false);
    for (auto _ : estado) {
        // The result is created and destroyed inside the loop, so its destruction is part of the
        // time per packet.
        auto lido = interpretar_pacote_rtp(pacote);
        benchmark::DoNotOptimize(lido);
    }
}
BENCHMARK(BM_interpretar_pacote_rtp);

void BM_montar_pacote_rtp(benchmark::State& estado) {
    EstadoEnvioRtp envio{.ssrc = 0x11223344, .timestamp = 1000, .sequencia = 7, .tipo_carga = 8};
    const std::vector<std::uint8_t> carga(amostras_por_quadro, 0xD5);
    // Declared outside the loop so that every pass hands over the same vector and its storage can
    // be reused, unlike the overload that returns a new packet.
    std::vector<std::uint8_t> saida;
    for (auto _ : estado) {
        montar_pacote_rtp(envio, carga, 160, false, saida);
        benchmark::DoNotOptimize(saida.data());
    }
}
BENCHMARK(BM_montar_pacote_rtp);

void BM_interpretar_sdp_remoto(benchmark::State& estado) {
    // The text is built once, so only the parsing is timed. Adding or removing lines changes the
    // work per operation and makes earlier results incomparable.
    const std::string resposta =
        "v=0\r\n"
        "o=root 1903245730 1903245731 IN IP4 203.0.113.7\r\n"
        "s=Central\r\n"
        "c=IN IP4 203.0.113.7\r\n"
        "t=0 0\r\n"
        "m=audio 16384 RTP/AVP 8 0 101\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-16\r\n"
        "a=ptime:20\r\n"
        "a=maxptime:150\r\n"
        "a=sendrecv\r\n";
    for (auto _ : estado) {
        auto r = interpretar_sdp_remoto(resposta);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_interpretar_sdp_remoto);

}  // namespace
