/*
 * Text helpers for the panel client: one trims the base URL so that paths starting with "/" can be
 * appended, the others build form bodies, with the pair version encoding each key and value
 * through the single-text version.
 */
#include "api/texto.hpp"

namespace brivo::api {

std::string normalizar_base_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::string codificar_formulario(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    for (char ch : texto) {
        // Unsigned, so bytes from 0x80 up don't turn negative; "é" in UTF-8 is escaped as %C3%A9.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            saida.push_back(ch);
        } else if (c == ' ') {
            saida.push_back('+');
        } else {
            nucleo::anexar_percentual(saida, c);
        }
    }
    return saida;
}

std::string codificar_formulario(const std::vector<std::pair<std::string, std::string>>& pares) {
    std::string saida;
    for (const auto& [chave, valor] : pares) {
        // Works even for an empty first pair, which still leaves "=" in saida.
        if (!saida.empty()) saida.push_back('&');
        saida += codificar_formulario(chave);
        saida.push_back('=');
        saida += codificar_formulario(valor);
    }
    return saida;
}

}  // namespace brivo::api
