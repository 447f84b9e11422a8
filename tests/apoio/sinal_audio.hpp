#pragma once
// Sinais de teste a 8000 Hz mono: WAV PCM de 16 bits (escrita e leitura tolerante) e a fração
// da energia numa frequência (Goertzel), para conferir que um tom atravessou um caminho sem
// outro tom misturado. Os tons vêm de som_virtual.hpp (gerar_seno).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <algorithm>
#include <string>
#include <vector>

namespace brivo::teste {

inline void escrever_wav(const std::filesystem::path& p, const std::vector<std::int16_t>& amostras) {
    std::ofstream f(p, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(amostras.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1);
    u32(8000), u32(16000), u16(2), u16(16), f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(amostras.data()), bytes);
}

/// As amostras de 16 bits de um WAV PCM (ou de um arquivo cru, sem "data"), mesmo com o
/// cabeçalho ainda não fechado por quem grava.
inline std::vector<std::int16_t> ler_amostras(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), {});
    const auto d = b.find("data");
    const std::size_t inicio = d == std::string::npos ? 0 : d + 8;
    std::vector<std::int16_t> s((b.size() - std::min(inicio, b.size())) / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data() + inicio, s.size() * 2);
    return s;
}

/// Fração da energia de `x` na frequência `hz` (Goertzel): perto de 1 para um tom puro nela.
inline double fracao_em(const std::vector<float>& x, double hz, double taxa = 8000) {
    if (x.empty()) return 0;
    const double w = 2 * std::numbers::pi * hz / taxa, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1, s1 = s0, total += double(v) * v;
    }
    const double potencia = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * potencia / (static_cast<double>(x.size()) * total) : 0;
}

/// A mediana de `fracao_em` por blocos de 20 ms que têm som: um tom que passa por um buffer de
/// jitter chega com faltas e saltos de fase, que espalham a energia de uma medida única.
inline double fracao_tipica_em(const std::vector<float>& x, double hz, std::size_t bloco = 160) {
    std::vector<double> fracoes;
    for (std::size_t i = 0; i + bloco <= x.size(); i += bloco) {
        const std::vector<float> parte(x.begin() + static_cast<std::ptrdiff_t>(i),
                                       x.begin() + static_cast<std::ptrdiff_t>(i + bloco));
        double energia = 0;
        for (float v : parte) energia += double(v) * v;
        if (energia / static_cast<double>(bloco) > 1e-4) fracoes.push_back(fracao_em(parte, hz));
    }
    if (fracoes.empty()) return 0;
    std::nth_element(fracoes.begin(), fracoes.begin() + static_cast<std::ptrdiff_t>(fracoes.size() / 2), fracoes.end());
    return fracoes[fracoes.size() / 2];
}

/// Os blocos de `bloco` amostras (20 ms) em que a frequência `hz` tem menos que `minimo` da
/// energia (`fracao_em`): um buraco, um salto de fase ou outro som no meio do tom. Devolve o
/// índice de cada um; um bloco mudo conta.
inline std::vector<std::size_t> blocos_impuros(const std::vector<float>& x, double hz, double minimo = 0.9,
                                               std::size_t bloco = 160) {
    std::vector<std::size_t> impuros;
    for (std::size_t i = 0; i + bloco <= x.size(); i += bloco) {
        const std::vector<float> parte(x.begin() + static_cast<std::ptrdiff_t>(i),
                                       x.begin() + static_cast<std::ptrdiff_t>(i + bloco));
        if (fracao_em(parte, hz) < minimo) impuros.push_back(i / bloco);
    }
    return impuros;
}

inline std::vector<float> em_float(const std::vector<std::int16_t>& s, std::size_t de, std::size_t n) {
    std::vector<float> r;
    for (std::size_t i = de; i < de + n && i < s.size(); ++i) r.push_back(s[i] / 32767.0f);
    return r;
}

}  // namespace brivo::teste
