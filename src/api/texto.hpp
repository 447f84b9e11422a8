#pragma once
// Regras de texto do cliente do painel: o que conta como espaço ao aparar, a troca de caixa
// que não depende de localidade e a codificação application/x-www-form-urlencoded.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivo::api {

/// Remove das duas pontas os caracteres com a propriedade Unicode White_Space
/// (U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
/// U+202F, U+205F, U+3000). O texto é UTF-8; bytes inválidos nunca são espaço.
std::string_view aparar_espacos(std::string_view texto);

/// Vazio depois de aparar.
bool em_branco(std::string_view texto);

/// Só A–Z viram a–z; todo o resto (acentos inclusive) fica como está.
std::string minusculas_ascii(std::string_view texto);

/// Corta todas as "/" do fim; nada mais muda (nem espaços, nem esquema).
std::string normalizar_base_url(std::string_view base);

/// application/x-www-form-urlencoded (WHATWG URL, "urlencoded serializer"): mantém
/// A–Z a–z 0–9 * - . _, espaço vira "+", todo o resto vira %XX em maiúsculas, byte a byte.
std::string codificar_formulario(std::string_view texto);
std::string codificar_formulario(const std::vector<std::pair<std::string, std::string>>& pares);

}  // namespace brivo::api
