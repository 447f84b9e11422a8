#pragma once
// O que as bibliotecas abertas por dlopen no primeiro uso (libcurl, libsoxr, libsecret) dividem:
// achar cada função pelo nome, já no tipo do ponteiro que a guarda.

#include <dlfcn.h>

namespace brivo::nucleo {

/// Guarda em `funcao` o endereço de `nome` na biblioteca (ou nas de que ela depende); falso
/// quando ela não tem a função.
template <class F>
bool achar_funcao(void* biblioteca, const char* nome, F& funcao) {
    funcao = reinterpret_cast<F>(::dlsym(biblioteca, nome));
    return funcao != nullptr;
}

}  // namespace brivo::nucleo
