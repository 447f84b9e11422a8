// MD5 como a RFC 1321 o descreve (seção 3): blocos de 64 bytes, quatro rodadas de 16 passos.
#include "sip/pilha/md5.hpp"

#include <bit>
#include <cstring>

namespace brivo::sip::pilha {

namespace {

// T[i] = floor(2^32 · |sen(i + 1)|).
constexpr std::array<std::uint32_t, 64> constantes = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Os deslocamentos de cada rodada, repetidos a cada quatro passos.
constexpr std::array<int, 16> deslocamentos = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Builds the word byte by byte, lowest first, so neither the machine's byte order nor the
// alignment of `p` matters: 01 02 03 04 gives 0x04030201. Each byte is widened before its shift,
// which keeps `p[3] << 24` out of signed arithmetic.
std::uint32_t ler_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void escrever_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Mixes one block into `estado` in place; `bloco` must have 64 readable bytes.
void processar_bloco(std::array<std::uint32_t, 4>& estado, const std::uint8_t* bloco) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ler_le32(bloco + 4 * i);
    auto [a, b, c, d] = estado;
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int k;
        switch (i / 16) {
            case 0: f = (b & c) | (~b & d), k = i; break;
            // The multipliers 5, 3 and 7 are odd, so each round reads all 16 words once in a
            // different order: step 16 takes word 1, step 17 takes word 6.
            case 1: f = (d & b) | (~d & c), k = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d, k = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d), k = (7 * i) % 16; break;
        }
        // Must be computed before the variables rotate, since it needs the old `a`. The unsigned
        // sum wraps modulo 2^32, as MD5 requires.
        const std::uint32_t soma = a + f + constantes[i] + x[k];
        a = d;
        d = c;
        c = b;
        // `b` still holds its old value here. Step 17 uses index 1 * 4 + 1 = 5, a rotation of 9.
        b += std::rotl(soma, deslocamentos[(i / 16) * 4 + i % 4]);
    }
    // Adding to the previous state instead of replacing it chains each block to those before it.
    estado[0] += a;
    estado[1] += b;
    estado[2] += c;
    estado[3] += d;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::string_view dados) {
    std::array<std::uint32_t, 4> estado = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* p = reinterpret_cast<const std::uint8_t*>(dados.data());
    std::size_t resto = dados.size();
    for (; resto >= 64; resto -= 64, p += 64) processar_bloco(estado, p);

    // O fim: o bit 1, zeros até faltarem 8 bytes para o bloco, e o tamanho em bits (LE de 64).
    std::uint8_t fim[128] = {};
    std::memcpy(fim, p, resto);
    fim[resto] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes after the remainder: 55 + 9 fills one block
    // exactly, while 56 + 9 = 65 needs a second.
    const std::size_t tamanho_fim = resto < 56 ? 64 : 128;
    // Widened before multiplying, so a 32-bit `size_t` does not overflow; 3 bytes of input give
    // 24.
    const std::uint64_t bits = static_cast<std::uint64_t>(dados.size()) * 8;
    escrever_le32(fim + tamanho_fim - 8, static_cast<std::uint32_t>(bits));
    escrever_le32(fim + tamanho_fim - 4, static_cast<std::uint32_t>(bits >> 32));
    for (std::size_t i = 0; i < tamanho_fim; i += 64) processar_bloco(estado, fim + i);

    std::array<std::uint8_t, 16> resumo;
    for (int i = 0; i < 4; ++i) escrever_le32(resumo.data() + 4 * i, estado[i]);
    return resumo;
}

}  // namespace brivo::sip::pilha
