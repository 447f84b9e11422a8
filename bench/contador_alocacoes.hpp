#pragma once
// Conta as alocações do executável que liga bench/contador_alocacoes.cpp (ele substitui o
// operator new global).

#include <cstddef>

namespace brivo::bench {

/// Quantas vezes o operator new foi chamado desde o início do processo.
std::size_t alocacoes();

}  // namespace brivo::bench
