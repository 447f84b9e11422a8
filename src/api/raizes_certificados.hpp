#pragma once

#include <string_view>

namespace brivo::api {

/// As autoridades raiz públicas em que o cliente do painel confia, em PEM, embutidas no
/// executável na compilação. O repositório de confiança do sistema não é consultado.
std::string_view raizes_certificados_embutidas();

}  // namespace brivo::api
