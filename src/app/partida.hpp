#pragma once
// A partida do núcleo, comum ao aplicativo com janela e ao driver sem janela, e o fim do
// processo. Roda na thread principal, antes de qualquer comando poder chegar.

#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

namespace brivo::app {

struct Partida {
    std::unique_ptr<nucleo::Runtime> runtime;
    std::shared_ptr<EstadoApp> estado;
};

/// Ignora SIGPIPE (escrever num pipe ou socket fechado falha com EPIPE em vez de matar o
/// processo), instala o log (filtro de BRIVO_TUI_LOG, captura, console em `console`, linha
/// de início), sobe o runtime e cria o EstadoApp com todos os compartimentos vazios.
Partida iniciar_partida(std::FILE* console);

/// Para o runtime, juntando as threads com `prazo`, e termina o processo com `codigo`.
/// Com uma thread presa numa chamada externa, sai sem destruir o que ela ainda usa.
[[noreturn]] void encerrar_processo(Partida& partida, int codigo,
                                    std::chrono::milliseconds prazo = std::chrono::seconds(3));

}  // namespace brivo::app
