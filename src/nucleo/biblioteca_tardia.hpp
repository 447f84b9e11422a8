#pragma once
// As bibliotecas abertas por dlopen no primeiro uso (libcurl, libsoxr, libsecret, libssl): cada
// uma descreve numa tabela as funções de que precisa (o nome e onde guardar o endereço) e um
// carregador só abre a biblioteca e preenche a tabela.

#include <optional>
#include <span>
#include <string>

namespace brivo::nucleo {

/// Uma função a achar na biblioteca: o nome e quem guarda o endereço achado.
struct FuncaoTardia {
    const char* nome;
    /// Onde guardar, passado a `guardar` (nulo quando `guardar` já sabe onde).
    void* vaga;
    void (*guardar)(void* vaga, void* endereco);
};

/// A entrada da tabela para o ponteiro de função `vaga`, que recebe o endereço já no seu tipo.
template <class F>
FuncaoTardia funcao_tardia(const char* nome, F& vaga) {
    return {nome, &vaga, [](void* v, void* endereco) { *static_cast<F*>(v) = reinterpret_cast<F>(endereco); }};
}

/// Por que a biblioteca não serve: não abriu (`motivo`, o do dlerror, que pode vir vazio) ou falta
/// a função `funcao`.
struct FalhaBiblioteca {
    std::string motivo;
    const char* funcao = nullptr;
};

/// Abre a biblioteca (que fica aberta até o fim do processo: o código dela segue em uso) e acha
/// todas as funções da tabela antes de guardar qualquer uma: faltando uma, nenhuma vaga muda.
/// Nada quando todas foram guardadas. O dlsym acha também as funções das bibliotecas de que ela
/// depende.
std::optional<FalhaBiblioteca> abrir_biblioteca(const char* biblioteca, std::span<const FuncaoTardia> funcoes);

}  // namespace brivo::nucleo
