#include "diagnostico/utf8_log.hpp"

#include <cstdint>

namespace brivo::diagnostico {
namespace {

constexpr std::string_view substituto = "\xEF\xBF\xBD";
constexpr std::string_view reticencias = "\xE2\x80\xA6";

// Comprimento da sequência válida que começa em `i`, ou 0 junto com quantos bytes formam o
// prefixo malformado maximal (ao menos 1). Tabela 3-7 do Unicode: os limites do segundo byte
// excluem formas longas demais, substitutos e o que passa de U+10FFFF.
std::size_t medir(std::string_view s, std::size_t i, std::size_t& malformado) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    malformado = 1;
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint8_t baixo = 0x80, alto = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, baixo = 0xA0;
    else if (c == 0xED) n = 3, alto = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, baixo = 0x90;
    else if (c == 0xF4) n = 4, alto = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        std::uint8_t d = b(i + k);
        if (d < (k == 1 ? baixo : 0x80) || d > (k == 1 ? alto : 0xBF)) return 0;
        malformado = k + 1;
    }
    return n;
}

}  // namespace

bool utf8_valido(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t malformado;
        std::size_t n = medir(bytes, i, malformado);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanear_utf8(std::string_view bytes, std::size_t limite) {
    std::string saida;
    saida.reserve(bytes.size() < limite ? bytes.size() : limite);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t malformado;
        std::size_t n = medir(bytes, i, malformado);
        std::string_view pedaco = n ? bytes.substr(i, n) : substituto;
        if (saida.size() + pedaco.size() > limite) {
            // Corta caracteres inteiros do fim até caber a marca de corte.
            while (!saida.empty() && saida.size() + reticencias.size() > limite) {
                while (saida.size() > 1 && (static_cast<std::uint8_t>(saida.back()) & 0xC0) == 0x80)
                    saida.pop_back();
                saida.pop_back();
            }
            if (saida.size() + reticencias.size() <= limite) saida += reticencias;
            break;
        }
        saida += pedaco;
        i += n ? n : malformado;
    }
    return saida;
}

}  // namespace brivo::diagnostico
