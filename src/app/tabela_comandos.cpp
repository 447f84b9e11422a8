/*
 * Joins the command lists of the areas into one table and finds a definition by name with a linear
 * scan. The table is built once, on first use, and a duplicate name aborts the process. It does
 * not change afterwards, so the span and the pointers handed out stay valid until static
 * destruction.
 */
#include "app/areas_comandos.hpp"
#include "app/despachante.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brivo::app {

std::span<const DefinicaoComando> tabela_comandos() {
    static const std::vector<DefinicaoComando> tabela = [] {
        std::vector<DefinicaoComando> t;
        for (auto area : {comandos_log(), comandos_aplicativo(), comandos_painel(), comandos_audio(), comandos_sip(),
                          comandos_chamada(), comandos_entrante()})
            t.insert(t.end(), area.begin(), area.end());
        // Dois corpos com o mesmo nome fariam um deles nunca rodar: erro de montagem.
        for (std::size_t i = 0; i < t.size(); ++i)
            for (std::size_t j = i + 1; j < t.size(); ++j)
                if (t[i].nome == t[j].nome) {
                    std::fprintf(stderr, "comando registrado duas vezes: %.*s\n", int(t[i].nome.size()),
                                 t[i].nome.data());
                    std::abort();
                }
        return t;
    }();
    return tabela;
}

const DefinicaoComando* encontrar_comando(std::string_view nome) {
    for (const auto& definicao : tabela_comandos()) {
        // The size test comes first so that memcmp stays within both names.
        if (definicao.nome.size() == nome.size() &&
            std::memcmp(definicao.nome.data(), nome.data(), nome.size()) == 0)
            return &definicao;
    }
    return nullptr;
}

}  // namespace brivo::app
