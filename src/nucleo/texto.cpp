/*
 * Classifies, decodes, trims and hex-encodes text without consulting any locale. aparar_espacos
 * and limpar_para_exibir work on whole characters and read through decodificar_em, which returns a
 * code point with its byte length so the caller knows how far to move. limpar_para_exibir then
 * filters the code points and writes them back through anexar_utf8. The other public functions
 * work byte by byte or build on these, and nothing here keeps state between calls.
 */
#include "nucleo/texto.hpp"

#include <optional>
#include <utility>

namespace brivo::nucleo {
namespace {

bool eh_espaco_unicode(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodifica o caractere UTF-8 que começa em `texto[i]`; nullopt para sequência inválida.
std::optional<std::pair<char32_t, std::size_t>> decodificar_em(std::string_view texto, std::size_t i) {
    // `i` must be below texto.size(), since this byte is read unchecked. The cast keeps bytes from
    // 0x80 up positive where char is signed.
    auto b0 = static_cast<unsigned char>(texto[i]);
    if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
    std::size_t n;
    char32_t c;
    if ((b0 & 0xE0) == 0xC0) { n = 2; c = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; c = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; c = b0 & 0x07; }
    else return std::nullopt;
    // A character cut off by the end of the text counts as invalid, so the loop never reads past
    // the view.
    if (i + n > texto.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        auto b = static_cast<unsigned char>(texto[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: for C3 A9, 0x03 becomes 0x03 << 6 | 0x29 = 0xE9.
        // Overlong forms and surrogates come out as plain values too; limpar_para_exibir filters
        // them itself.
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair<char32_t, std::size_t>{c, n};
}

// U+202A–U+202E (LRE, RLE, PDF, LRO, RLO) e U+2066–U+2069 (LRI, RLI, FSI, PDI): a formatação
// explícita de direção, que vale além do próprio caractere.
bool muda_direcao(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool eh_controle(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool quebra_linha(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x2028 || c == 0x2029; }

// Splits `c` into six-bit groups, highest first: U+20AC gives E2 82 AC. It does not check the
// range, so the caller must pass a valid code point.
void anexar_utf8(std::string& destino, char32_t c) {
    if (c < 0x80) {
        destino.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        destino.push_back(static_cast<char>(0xC0 | (c >> 6)));
        destino.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        destino.push_back(static_cast<char>(0xE0 | (c >> 12)));
        destino.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        destino.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        destino.push_back(static_cast<char>(0xF0 | (c >> 18)));
        destino.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        destino.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        destino.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr char digitos_minusculos[] = "0123456789abcdef";
constexpr char digitos_maiusculos[] = "0123456789ABCDEF";

}  // namespace

char minuscula_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string minusculas_ascii(std::string_view texto) {
    std::string saida(texto);
    for (char& c : saida) c = minuscula_ascii(c);
    return saida;
}

bool comeca_sem_caixa(std::string_view texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() && iguais_sem_caixa(texto.substr(0, prefixo.size()), prefixo);
}

// Returns a view into the same buffer, so it lives only as long as the caller's text.
std::string_view aparar_espacos(std::string_view texto) {
    while (!texto.empty()) {
        auto c = decodificar_em(texto, 0);
        if (!c || !eh_espaco_unicode(c->first)) break;
        texto.remove_prefix(c->second);
    }
    while (!texto.empty()) {
        // Recua até o byte inicial do último caractere (no máximo 3 bytes de continuação).
        std::size_t inicio = texto.size() - 1;
        for (int k = 0; k < 3 && inicio > 0 && (static_cast<unsigned char>(texto[inicio]) & 0xC0) == 0x80; ++k)
            --inicio;
        auto c = decodificar_em(texto, inicio);
        // The character found must end exactly where the text ends. With a space followed by a
        // stray 0x80, the step back lands on the space, which is one byte long and ends too early,
        // so trimming stops.
        if (!c || inicio + c->second != texto.size() || !eh_espaco_unicode(c->first)) break;
        texto.remove_suffix(c->second);
    }
    return texto;
}

bool em_branco(std::string_view texto) { return aparar_espacos(texto).empty(); }

std::string limpar_para_exibir(std::string_view texto, std::size_t limite) {
    if (limite == 0) limite = 1;
    std::string saida;
    // Onde começa cada caractere mantido até o limite: o corte volta ao começo do último que cabe.
    std::size_t mantidos = 0, corte = 0;
    for (std::size_t i = 0; i < texto.size();) {
        auto lido = decodificar_em(texto, i);
        // Sobrelongo, substituto ou acima de U+10FFFF também não é UTF-8: um byte vira um U+FFFD.
        char32_t c = 0xFFFD;
        std::size_t tamanho = 1;
        if (lido) {
            const auto [ponto, n] = *lido;
            const bool sobrelongo = (n == 2 && ponto < 0x80) || (n == 3 && ponto < 0x800) || (n == 4 && ponto < 0x10000);
            if (!sobrelongo && ponto <= 0x10FFFF && !(ponto >= 0xD800 && ponto <= 0xDFFF)) c = ponto, tamanho = n;
        }
        i += tamanho;
        // Line breaks are tested first because tab to carriage return are controls too and would
        // otherwise be dropped, joining the words around them.
        if (quebra_linha(c)) c = ' ';
        else if (eh_controle(c) || muda_direcao(c)) continue;
        // With limite 3, "abcd" records corte = 2 before adding c; d then makes mantidos 4, so the
        // result is cut to "ab" plus the ellipsis. "abc" never passes the limit and stays whole.
        if (mantidos == limite - 1) corte = saida.size();
        if (++mantidos > limite) {
            saida.resize(corte);
            saida += "\u2026";
            return saida;
        }
        anexar_utf8(saida, c);
    }
    return saida;
}

std::string hex_minusculo(const unsigned char* dados, std::size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digitos_minusculos[dados[i] >> 4]);
        s.push_back(digitos_minusculos[dados[i] & 0xF]);
    }
    return s;
}

void anexar_percentual(std::string& destino, unsigned char byte) {
    destino.push_back('%');
    destino.push_back(digitos_maiusculos[byte >> 4]);
    destino.push_back(digitos_maiusculos[byte & 0xF]);
}

}  // namespace brivo::nucleo
