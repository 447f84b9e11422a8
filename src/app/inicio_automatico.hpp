#pragma once
// Início automático na entrada da sessão do usuário. O núcleo só conhece esta interface;
// a camada de plataforma a implementa (no Linux, um arquivo XDG autostart).

#include "nucleo/resultado.hpp"

namespace brivo::app {

class InicioAutomatico {
public:
    virtual ~InicioAutomatico() = default;
    /// Falhas são frases em português, repassadas à página como estão.
    virtual nucleo::Resultado<void> habilitar() = 0;
    virtual nucleo::Resultado<void> desabilitar() = 0;
    virtual nucleo::Resultado<bool> habilitado() = 0;
};

}  // namespace brivo::app
