#pragma once
// UTF-8 para o log (interno ao módulo): o anel guarda só texto válido, porque as linhas saem
// como JSON para a página e um byte inválido faria a resposta inteira falhar.

#include <cstddef>
#include <string>
#include <string_view>

namespace brivo::diagnostico {

bool utf8_valido(std::string_view bytes);

/// Troca cada subsequência malformada maximal por U+FFFD (Unicode §3.9, "substitution of
/// maximal subparts") e limita o resultado a `limite` bytes, cortando numa fronteira de
/// caractere e terminando com "…" quando corta.
std::string sanear_utf8(std::string_view bytes, std::size_t limite);

}  // namespace brivo::diagnostico
