#pragma once
// Regras de texto do cliente do painel: a base do painel e a codificação
// application/x-www-form-urlencoded.

#include "nucleo/texto.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivo::api {

// As regras gerais de texto (aparar, caixa) são as do núcleo; ficam visíveis aqui para quem
// já as usa pelo cliente do painel.
using nucleo::aparar_espacos;
using nucleo::em_branco;
using nucleo::minusculas_ascii;

/// Corta todas as "/" do fim; nada mais muda (nem espaços, nem esquema).
std::string normalizar_base_url(std::string_view base);

/// application/x-www-form-urlencoded (WHATWG URL, "urlencoded serializer"): mantém
/// A–Z a–z 0–9 * - . _, espaço vira "+", todo o resto vira %XX em maiúsculas, byte a byte.
std::string codificar_formulario(std::string_view texto);
std::string codificar_formulario(const std::vector<std::pair<std::string, std::string>>& pares);

}  // namespace brivo::api
