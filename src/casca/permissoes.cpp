/*
 * Classifies a page address as local or remote, then grants a shell command only if three tests
 * pass in turn: local origin, listed window label, command found in the table. The first failure
 * refuses.
 */
#include "casca/permissoes.hpp"

#include "casca/comandos_casca.hpp"

#include <algorithm>
#include <array>

namespace brivo::casca {

namespace {

constexpr std::array<std::string_view, 2> janelas_concedidas{"diagnostico", "main"};

}  // namespace

Origem origem_do_endereco(std::string_view uri) {
    if (!uri.starts_with(origem_paginas)) return Origem::remota;
    std::string_view resto = uri.substr(origem_paginas.size());
    // The prefix alone proves nothing, since a longer host shares it; the next character must end
    // the host.
    if (resto.empty() || resto.front() == '/' || resto.front() == '?' || resto.front() == '#') return Origem::local;
    // "brivo://app.outro/", "brivo://app:80/", "brivo://appx/"
    return Origem::remota;
}

bool comando_casca_permitido(std::string_view chave, std::string_view rotulo, Origem origem) {
    if (origem != Origem::local) return false;
    if (std::find(janelas_concedidas.begin(), janelas_concedidas.end(), rotulo) == janelas_concedidas.end())
        return false;
    return encontrar_comando_casca(chave) != nullptr;
}

}  // namespace brivo::casca
