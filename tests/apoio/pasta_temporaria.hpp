#pragma once
// Uma pasta nova em /tmp para o teste, apagada com tudo dentro ao sair.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace brivo::testes {

struct PastaTemporaria {
    PastaTemporaria() {
        std::string modelo = (std::filesystem::temp_directory_path() / "brivo-teste-XXXXXX").string();
        if (::mkdtemp(modelo.data())) caminho = modelo;
    }
    ~PastaTemporaria() {
        std::error_code e;
        if (!caminho.empty()) std::filesystem::remove_all(caminho, e);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    std::filesystem::path caminho;
};

}  // namespace brivo::testes
