#pragma once
// O ícone do aplicativo em pixels: 32 x 32, RGBA de 8 bits por canal, linhas de cima para
// baixo (4.096 bytes). É o ícone padrão das janelas e a imagem do ícone da bandeja.

#include <array>
#include <cstdint>

namespace brivo::casca {

inline constexpr int lado_icone = 32;
using PixelsIcone = std::array<std::uint8_t, lado_icone * lado_icone * 4>;

/// Um disco verde-petróleo com um anel branco, com as bordas suavizadas.
const PixelsIcone& pixels_icone();

}  // namespace brivo::casca
