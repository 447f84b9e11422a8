#pragma once
// Sorteios da fonte aleatória criptográfica (o getrandom do núcleo): branches, tags, Call-IDs,
// cnonces, ids de sessão SDP, portas e SSRC. Não há fonte de reserva: quando a fonte falha, a
// operação que precisava do sorteio falha com o erro daqui, do mesmo jeito em todo lugar.

#include "nucleo/resultado.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brivo::nucleo {

/// O texto da falha ("a fonte aleatória do sistema falhou").
extern const char* const erro_fonte_aleatoria;

Resultado<void> sortear_bytes(std::span<unsigned char> destino);
/// `bytes` sorteados em hexadecimal minúsculo (2 caracteres por byte).
Resultado<std::string> sortear_hex(std::size_t bytes);
/// `tamanho` caracteres de A–Z, a–z e 0–9, sem viés (os bytes acima do último múltiplo de 62
/// são descartados e sorteados de novo).
Resultado<std::string> sortear_alfanumerico(std::size_t tamanho);
Resultado<std::uint32_t> sortear_u32();

/// A fonte: preenche `n` bytes e diz se conseguiu. Trocada só por testes, que simulam a falha;
/// devolve a anterior.
using FonteAleatoria = bool (*)(unsigned char* destino, std::size_t n);
FonteAleatoria trocar_fonte_aleatoria(FonteAleatoria fonte);

}  // namespace brivo::nucleo
