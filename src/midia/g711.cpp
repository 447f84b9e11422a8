#include "midia/g711.hpp"

#include <array>
#include <cassert>

namespace brivo::midia {

namespace {

// Decodificar um quadro inteiro por tabela custa um sexto da conta por amostra (o
// deslocamento variável por amostra não vetoriza em x86-64 básico; veja bench/midia_bench.cpp).
// As tabelas têm 512 bytes, cabem no L1 e são geradas em compilação das mesmas funções por
// amostra, que continuam sendo a definição. Codificar fica na conta: a tabela seria de 64 KiB
// por lei para ganhar uns 200 ns a cada 20 ms.
template <std::int16_t (*decodificar)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> tabela_decodificacao() {
    std::array<std::int16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = decodificar(static_cast<std::uint8_t>(b));
    return t;
}

constexpr auto tabela_ulaw = tabela_decodificacao<decodificar_ulaw>();
constexpr auto tabela_alaw = tabela_decodificacao<decodificar_alaw>();

}  // namespace

void codificar_g711(CodecG711 codec, std::span<const std::int16_t> amostras,
                    std::span<std::uint8_t> saida) {
    assert(saida.size() >= amostras.size());
    const std::size_t n = amostras.size();
    if (codec == CodecG711::Pcma) {
        for (std::size_t i = 0; i < n; ++i) saida[i] = codificar_alaw(amostras[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) saida[i] = codificar_ulaw(amostras[i]);
    }
}

void decodificar_g711(CodecG711 codec, std::span<const std::uint8_t> bytes,
                      std::span<std::int16_t> saida) {
    assert(saida.size() >= bytes.size());
    const auto& tabela = codec == CodecG711::Pcma ? tabela_alaw : tabela_ulaw;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) saida[i] = tabela[bytes[i]];
}

}  // namespace brivo::midia
