#pragma once
// As pastas do projeto e do build, para os testes e benchmarks que leem dados ou rodam os
// executáveis do build.
#include <string>

namespace brivo::teste {

/// A raiz do projeto (dados dos testes em tests/dados, dos benchmarks em bench/dados).
const std::string& dir_fontes();

/// A pasta de build: os executáveis (brivo-tui-comandos, sip-analisar) e os arquivos dos pares.
const std::string& dir_build();

}  // namespace brivo::teste
