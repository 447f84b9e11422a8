#pragma once
// Sorteios da mídia (ids de sessão SDP, portas RTP, SSRC, números iniciais de sequência e
// timestamp): imprevisíveis para quem está de fora da chamada (RFC 3550 §5.1, RFC 4566 §5.2).

#include <cstdint>

namespace brivo::midia {

/// Um número de 32 bits da fonte aleatória criptográfica (OpenSSL RAND_bytes).
std::uint32_t sortear_u32();

}  // namespace brivo::midia
