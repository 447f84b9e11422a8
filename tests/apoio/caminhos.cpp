#include "apoio/caminhos.hpp"

// Só esta unidade recebe as pastas da máquina na linha de compilação (ver cmake/modulos.cmake).
namespace brivo::teste {

const std::string& dir_fontes() {
    static const std::string dir = BRIVO_DIR_FONTES;
    return dir;
}

const std::string& dir_build() {
    static const std::string dir = BRIVO_DIR_BUILD;
    return dir;
}

}  // namespace brivo::teste
