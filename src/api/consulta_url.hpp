#pragma once
// A consulta de uma URL do painel, formada como a página espera ler nos registros do painel.

#include "api/texto.hpp"

#include <string>
#include <utility>
#include <vector>

namespace brivo::api {

/// A URL seguida dos pares em application/x-www-form-urlencoded, na ordem dada. Uma URL que já
/// tem consulta (a base pode trazer uma) continua com "&".
inline std::string com_consulta(std::string url, const std::vector<std::pair<std::string, std::string>>& pares) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += codificar_formulario(pares);
    return url;
}

}  // namespace brivo::api
