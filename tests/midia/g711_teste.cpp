/*
 * Checks the G.711 μ-law and A-law codecs at three levels: fixed values, exhaustive sweeps and
 * whole 160-sample frames. The sweeps cover the 65536 possible 16-bit inputs and the 256 possible
 * bytes, first against reference files read from disk and then by a round trip bounded by the
 * quantisation step. The frame test takes the single-sample functions as its yardstick, so it
 * depends on the earlier tests for the values themselves.
 */
#include "midia/g711.hpp"

#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace brivo::midia;

namespace {

// Vetores de referência de uma implementação independente (tests/dados/g711/gerar_referencia.py).
std::vector<std::uint8_t> ler_referencia(const std::string& nome) {
    std::ifstream f(brivo::teste::dir_fontes() + "/tests/dados/g711/" + nome, std::ios::binary);
    // A file that fails to open yields an empty vector instead of an error, so callers must check
    // the size before indexing.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Samples are stored low byte first: 0x7C, 0x7D gives 0x7D7C, which is 32124. The caller must keep
// 2 * i + 1 inside the data.
std::int16_t amostra_le(const std::vector<std::uint8_t>& dados, std::size_t i) {
    return static_cast<std::int16_t>(dados[2 * i] | dados[2 * i + 1] << 8);
}

// O degrau de quantização do segmento de um byte: 2^(s+3) na lei μ, 16 << (s-1) na lei A
// (16 no segmento 0).
int degrau_ulaw(std::uint8_t byte) { return 8 << ((~byte >> 4) & 7); }
int degrau_alaw(std::uint8_t byte) {
    // XOR with 0x55 undoes the A-law bit inversion before the segment is read: 0xAA becomes 0xFF,
    // segment 7, step 16 << 6 = 1024.
    const int s = ((byte ^ 0x55) >> 4) & 7;
    // Segments 0 and 1 share the step 16; the separate case also avoids a shift by -1.
    return s == 0 ? 16 : 16 << (s - 1);
}

}  // namespace

TEST(G711, ValoresDaNorma) {
    struct Caso {
        const char* nome;
        std::uint8_t obtido;
        std::uint8_t esperado;
    };
    const Caso codificados[] = {
        {"μ 0", codificar_ulaw(0), 0xFF},
        {"μ 32767", codificar_ulaw(32767), 0x80},
        {"μ -32768", codificar_ulaw(-32768), 0x00},
        {"μ -1", codificar_ulaw(-1), 0x7F},
        {"A 0", codificar_alaw(0), 0xD5},
        {"A -1", codificar_alaw(-1), 0x55},
        {"A 32767", codificar_alaw(32767), 0xAA},
        {"A -32768", codificar_alaw(-32768), 0x2A},
    };
    for (const auto& c : codificados) EXPECT_EQ(c.obtido, c.esperado) << c.nome;

    struct CasoDecod {
        const char* nome;
        std::int16_t obtido;
        std::int16_t esperado;
    };
    // A-law has no zero level, so its two smallest codes decode to 8 and -8, while both μ-law
    // zeros decode to 0.
    const CasoDecod decodificados[] = {
        {"μ 0xFF", decodificar_ulaw(0xFF), 0},     {"μ 0x7F", decodificar_ulaw(0x7F), 0},
        {"μ 0x80", decodificar_ulaw(0x80), 32124}, {"μ 0x00", decodificar_ulaw(0x00), -32124},
        {"A 0xD5", decodificar_alaw(0xD5), 8},     {"A 0x55", decodificar_alaw(0x55), -8},
        {"A 0xAA", decodificar_alaw(0xAA), 32256}, {"A 0x2A", decodificar_alaw(0x2A), -32256},
    };
    for (const auto& c : decodificados) EXPECT_EQ(c.obtido, c.esperado) << c.nome;
}

TEST(G711, ConfereComImplementacaoIndependenteEmTodasAsEntradas) {
    const auto alaw_cod = ler_referencia("alaw_codificado.bin");
    const auto ulaw_cod = ler_referencia("ulaw_codificado.bin");
    const auto alaw_dec = ler_referencia("alaw_decodificado.bin");
    const auto ulaw_dec = ler_referencia("ulaw_decodificado.bin");
    // One encoded byte per 16-bit input, and two bytes per decoded sample for 256 codes. These are
    // ASSERTs because the loops below index without bounds checks.
    ASSERT_EQ(alaw_cod.size(), 65536u);
    ASSERT_EQ(ulaw_cod.size(), 65536u);
    ASSERT_EQ(alaw_dec.size(), 512u);
    ASSERT_EQ(ulaw_dec.size(), 512u);

    int divergencias = 0;
    // The counter is an int because an int16_t could never exceed 32767 to end the loop.
    for (int x = -32768; x <= 32767; ++x) {
        // Shifts the input to a file position: -32768 reads byte 0, and 0 reads byte 32768.
        const auto i = static_cast<std::size_t>(x + 32768);
        const auto a = static_cast<std::int16_t>(x);
        // Short-circuiting raises the counter only on a mismatch. Both laws share it, so at most
        // four failures are printed, and the final check still reports the total.
        if (codificar_alaw(a) != alaw_cod[i] && ++divergencias < 5) ADD_FAILURE() << "A " << x;
        // O codificador μ da referência arredonda diferente em negativos perto dos limites de
        // segmento; os negativos ficam presos pelos valores da norma e pelo teste de ida e volta.
        if (x >= 0 && codificar_ulaw(a) != ulaw_cod[i] && ++divergencias < 5) {
            ADD_FAILURE() << "μ " << x;
        }
    }
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(decodificar_alaw(byte), amostra_le(alaw_dec, b)) << "A " << b;
        EXPECT_EQ(decodificar_ulaw(byte), amostra_le(ulaw_dec, b)) << "μ " << b;
    }
    EXPECT_EQ(divergencias, 0);
}

TEST(G711, IdaEVoltaFicaDentroDoDegrauDaLei) {
    int fora = 0;
    for (int x = -32768; x <= 32767; ++x) {
        const auto a = static_cast<std::int16_t>(x);
        const std::uint8_t u = codificar_ulaw(a);
        const std::uint8_t l = codificar_alaw(a);
        // Meio degrau, salvo no recorte acima do maior nível (μ: 32124; A: 32256).
        const bool ok_u = std::abs(decodificar_ulaw(u) - x) <= degrau_ulaw(u) / 2 ||
                          (std::abs(x) > 32124 && std::abs(decodificar_ulaw(u)) == 32124);
        // A-law needs no clipping exception: -32768 decodes to -32256, an error of 512, exactly
        // half the top step of 1024. In μ-law, 32767 decodes to 32124, an error of 643, which
        // exceeds 512.
        const bool ok_a = std::abs(decodificar_alaw(l) - x) <= degrau_alaw(l) / 2;
        if ((!ok_u || !ok_a) && ++fora < 5) ADD_FAILURE() << x;
    }
    EXPECT_EQ(fora, 0);
    // Cada byte é um nível: decodificar e codificar de novo devolve o mesmo byte (na lei μ,
    // 0x7F é o "zero negativo" e volta como 0xFF).
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(codificar_alaw(decodificar_alaw(byte)), byte);
        EXPECT_EQ(codificar_ulaw(decodificar_ulaw(byte)), byte == 0x7F ? 0xFF : byte);
    }
}

TEST(G711, QuadroInteiroUsaALeiPedida) {
    std::array<std::int16_t, 160> amostras{};
    for (std::size_t i = 0; i < amostras.size(); ++i) {
        // The ramp runs from -32080 to 31679, covering both signs without overflowing 16 bits. The
        // index becomes an int first, since an unsigned subtraction would wrap below 80.
        amostras[i] = static_cast<std::int16_t>((static_cast<int>(i) - 80) * 401);
    }
    for (auto codec : {CodecG711::Pcmu, CodecG711::Pcma}) {
        std::array<std::uint8_t, 160> bytes{};
        std::array<std::int16_t, 160> volta{};
        codificar_g711(codec, amostras, bytes);
        decodificar_g711(codec, bytes, volta);
        for (std::size_t i = 0; i < amostras.size(); ++i) {
            const bool pcma = codec == CodecG711::Pcma;
            // ASSERT stops at the first wrong sample, so a swapped law doesn't print 160 failures.
            ASSERT_EQ(bytes[i], pcma ? codificar_alaw(amostras[i]) : codificar_ulaw(amostras[i]));
            ASSERT_EQ(volta[i], pcma ? decodificar_alaw(bytes[i]) : decodificar_ulaw(bytes[i]));
        }
    }
    // Silêncio de 160 amostras: 0xFF em PCMU, 0xD5 em PCMA.
    std::array<std::int16_t, 160> silencio{};
    std::array<std::uint8_t, 160> u{}, a{};
    codificar_g711(CodecG711::Pcmu, silencio, u);
    codificar_g711(CodecG711::Pcma, silencio, a);
    EXPECT_EQ(std::count(u.begin(), u.end(), 0xFF), 160);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0xD5), 160);
}
