// Provisório: imprime no stderr tudo de INFO para cima até o filtro e o anel existirem.
#include "diagnostico/log.hpp"

#include <cstdio>

namespace brivo::diagnostico {
namespace detalhe {
std::atomic<std::uint8_t> nivel_minimo_habilitado{static_cast<std::uint8_t>(Nivel::info)};
}

bool habilitado(std::string_view, Nivel nivel) { return nivel >= Nivel::info; }

void registrar(Nivel, std::string_view alvo, std::string_view, std::uint32_t, std::string mensagem) {
    std::fprintf(stderr, "%.*s: %s\n", int(alvo.size()), alvo.data(), mensagem.c_str());
}

void registrar_evento_diagnostico(Nivel nivel, std::string_view alvo, std::string mensagem) {
    registrar(nivel, alvo, {}, 0, std::move(mensagem));
}
}  // namespace brivo::diagnostico
