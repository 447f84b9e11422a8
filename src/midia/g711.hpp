#pragma once
// G.711 (ITU-T G.711) sobre amostras de 16 bits com sinal: lei μ (PCMU, RTP/AVP 0) e lei A
// (PCMA, RTP/AVP 8). As conversões por amostra são aritmética inteira pura e constexpr; as de
// quadro inteiro não alocam (a decodificação usa tabelas geradas em compilação dessas mesmas
// funções).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brivo::midia {

/// A lei G.711 negociada na chamada. O valor é o payload type estático da RFC 3551.
enum class CodecG711 : std::uint8_t { Pcmu = 0, Pcma = 8 };

constexpr std::uint8_t tipo_carga(CodecG711 codec) { return static_cast<std::uint8_t>(codec); }

/// Nome de codificação do rtpmap (RFC 3551 §6).
constexpr std::string_view nome_codificacao(CodecG711 codec) {
    return codec == CodecG711::Pcma ? "PCMA" : "PCMU";
}

constexpr std::uint8_t codificar_ulaw(std::int16_t amostra) {
    const std::int32_t x = amostra;
    // A magnitude em 32 bits: -32768 vira 32768 sem estourar.
    const std::uint32_t m = static_cast<std::uint32_t>(x < 0 ? -x : x);
    // Viés de 132 (0x84) e recorte: o maior valor enviesado cabe no segmento 7.
    const std::uint32_t b = m < 32635 ? m + 132 : 32767;
    // b >= 132 tem o bit 7 ligado e b <= 32767 não passa do bit 14: segmento de 0 a 7.
    const unsigned segmento = static_cast<unsigned>(std::bit_width(b)) - 8;
    const unsigned mantissa = (b >> (segmento + 3)) & 0x0F;
    const unsigned sinal = x < 0 ? 0x80 : 0x00;
    return static_cast<std::uint8_t>(~(sinal | segmento << 4 | mantissa));
}

constexpr std::int16_t decodificar_ulaw(std::uint8_t byte) {
    const unsigned u = static_cast<std::uint8_t>(~byte);
    const std::int32_t t = static_cast<std::int32_t>((((u & 0x0F) << 3) + 132) << ((u >> 4) & 7));
    return static_cast<std::int16_t>((byte & 0x80) ? t - 132 : 132 - t);
}

constexpr std::uint8_t codificar_alaw(std::int16_t amostra) {
    const std::int32_t x = amostra;
    // Complemento de um para os negativos: -1 cai no mesmo degrau que 0, com sinal oposto.
    const std::uint32_t m = static_cast<std::uint32_t>(x >= 0 ? x : ~x);
    unsigned codigo;
    if (m <= 255) {
        codigo = m >> 4;
    } else {
        // m de 256 a 32767: bit_width de 9 a 15, segmento de 1 a 7.
        const unsigned segmento = static_cast<unsigned>(std::bit_width(m)) - 8;
        codigo = segmento << 4 | ((m >> (segmento + 3)) & 0x0F);
    }
    // Bits pares invertidos (0x55), como a norma transmite.
    return static_cast<std::uint8_t>((codigo | (x >= 0 ? 0x80u : 0x00u)) ^ 0x55);
}

constexpr std::int16_t decodificar_alaw(std::uint8_t byte) {
    const unsigned a = byte ^ 0x55u;
    const std::int32_t q = static_cast<std::int32_t>(a & 0x0F);
    const unsigned segmento = (a >> 4) & 7;
    const std::int32_t magnitude = segmento == 0 ? q * 16 + 8 : (q * 16 + 264) << (segmento - 1);
    return static_cast<std::int16_t>((byte & 0x80) ? magnitude : -magnitude);
}

/// Codifica `amostras` em `saida` (mesmo tamanho; `saida.size() >= amostras.size()`).
void codificar_g711(CodecG711 codec, std::span<const std::int16_t> amostras,
                    std::span<std::uint8_t> saida);

/// Decodifica `bytes` em `saida` (`saida.size() >= bytes.size()`).
void decodificar_g711(CodecG711 codec, std::span<const std::uint8_t> bytes,
                      std::span<std::int16_t> saida);

}  // namespace brivo::midia
