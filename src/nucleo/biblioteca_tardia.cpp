/*
 * Resolves a table of function names against a library loaded at run time, in two passes: look up
 * every address, then hand each to its entry's callback.
 */
#include "nucleo/biblioteca_tardia.hpp"

#include <vector>

#include <dlfcn.h>

namespace brivo::nucleo {

std::optional<FalhaBiblioteca> abrir_biblioteca(const char* biblioteca, std::span<const FuncaoTardia> funcoes) {
    // RTLD_NOW makes unresolved function references fail here instead of at a later call;
    // RTLD_LOCAL keeps these symbols from satisfying libraries loaded afterwards.
    void* b = ::dlopen(biblioteca, RTLD_NOW | RTLD_LOCAL);
    if (!b) {
        const char* motivo = ::dlerror();
        // A std::string cannot be built from null, which dlerror may return.
        return FalhaBiblioteca{motivo ? motivo : ""};
    }
    std::vector<void*> achadas(funcoes.size());
    for (std::size_t i = 0; i < funcoes.size(); ++i) {
        achadas[i] = ::dlsym(b, funcoes[i].nome);
        if (!achadas[i]) return FalhaBiblioteca{{}, funcoes[i].nome};
    }
    for (std::size_t i = 0; i < funcoes.size(); ++i) funcoes[i].guardar(funcoes[i].vaga, achadas[i]);
    return std::nullopt;
}

}  // namespace brivo::nucleo
