#pragma once
// A unidade de toda fila de áudio da mídia: amostras de 16 bits, mono, a 8000 Hz, entregues por
// valor (quem recebe é o dono). A captura e o tom de teste fazem sempre 160 (20 ms); a recepção
// de RTP faz uma por pacote, do tamanho que o pacote trouxe. Quem consome aceita qualquer
// tamanho, zero incluído.

#include <cstdint>
#include <vector>

namespace brivo::midia {

using Quadro = std::vector<std::int16_t>;

/// Amostras de um quadro de captura: 20 ms a 8000 Hz.
inline constexpr std::size_t amostras_por_quadro = 160;
inline constexpr std::uint32_t taxa_quadro = 8000;

}  // namespace brivo::midia
