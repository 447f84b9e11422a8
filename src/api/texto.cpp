#include "api/texto.hpp"

#include <cstdint>
#include <optional>

namespace brivo::api {
namespace {

bool eh_espaco_unicode(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodifica o caractere UTF-8 que começa em `texto[i]`; nullopt para sequência inválida.
std::optional<std::pair<char32_t, std::size_t>> decodificar_em(std::string_view texto, std::size_t i) {
    auto b0 = static_cast<unsigned char>(texto[i]);
    if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
    std::size_t n;
    char32_t c;
    if ((b0 & 0xE0) == 0xC0) { n = 2; c = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; c = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; c = b0 & 0x07; }
    else return std::nullopt;
    if (i + n > texto.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        auto b = static_cast<unsigned char>(texto[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair<char32_t, std::size_t>{c, n};
}

}  // namespace

std::string_view aparar_espacos(std::string_view texto) {
    while (!texto.empty()) {
        auto c = decodificar_em(texto, 0);
        if (!c || !eh_espaco_unicode(c->first)) break;
        texto.remove_prefix(c->second);
    }
    while (!texto.empty()) {
        // Recua até o byte inicial do último caractere (no máximo 3 bytes de continuação).
        std::size_t inicio = texto.size() - 1;
        for (int k = 0; k < 3 && inicio > 0 &&
                        (static_cast<unsigned char>(texto[inicio]) & 0xC0) == 0x80;
             ++k)
            --inicio;
        auto c = decodificar_em(texto, inicio);
        if (!c || inicio + c->second != texto.size() || !eh_espaco_unicode(c->first)) break;
        texto.remove_suffix(c->second);
    }
    return texto;
}

bool em_branco(std::string_view texto) { return aparar_espacos(texto).empty(); }

std::string minusculas_ascii(std::string_view texto) {
    std::string saida(texto);
    for (char& c : saida)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return saida;
}

std::string normalizar_base_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::string codificar_formulario(std::string_view texto) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string saida;
    saida.reserve(texto.size());
    for (char ch : texto) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            saida.push_back(ch);
        } else if (c == ' ') {
            saida.push_back('+');
        } else {
            saida.push_back('%');
            saida.push_back(hex[c >> 4]);
            saida.push_back(hex[c & 0x0F]);
        }
    }
    return saida;
}

std::string codificar_formulario(const std::vector<std::pair<std::string, std::string>>& pares) {
    std::string saida;
    for (const auto& [chave, valor] : pares) {
        if (!saida.empty()) saida.push_back('&');
        saida += codificar_formulario(chave);
        saida.push_back('=');
        saida += codificar_formulario(valor);
    }
    return saida;
}

}  // namespace brivo::api
