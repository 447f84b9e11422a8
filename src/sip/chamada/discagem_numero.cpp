/*
 * Reduces typed text to a dialable number, filtering it byte by byte, and builds a contact label
 * with a fallback text for when there is none.
 */
#include "sip/chamada/discagem_numero.hpp"

#include "api/texto.hpp"

namespace brivo::sip {

nucleo::Resultado<std::string> validar_numero_discado(std::string_view texto) {
    std::string numero;
    for (const char c : api::aparar_espacos(texto)) {
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
            numero += c;
        } else if (c == '+' && numero.empty()) {
            // A plus counts as leading while nothing has been kept, so "(+55) 11" gives "+5511",
            // whereas "55+11" falls through to the refusal.
            numero += c;
        } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == '-' ||
                   c == '.') {
            continue;
        } else {
            // Um byte de fora do ASCII é parte de um caractere não ASCII: recusado também.
            return nucleo::falha("Número inválido. Use somente dígitos, +, * ou #.");
        }
    }
    // Reached by blank input and by separators alone, such as "( ) -".
    if (numero.empty()) return nucleo::falha("Informe o número que deseja chamar.");
    return numero;
}

std::optional<std::string> rotular_contato(const std::optional<api::Contato>& contato) {
    if (!contato) return std::nullopt;
    return contato->nome + " (" + contato->tipo + ")";
}

std::string rotulo_numero_externo(const std::optional<std::string>& rotulo) {
    return rotulo.value_or("número externo");
}

}  // namespace brivo::sip
