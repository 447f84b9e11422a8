#pragma once
// A partida do núcleo, comum ao aplicativo com janela e ao driver sem janela, e o fim do
// processo. Roda na thread principal, antes de qualquer comando poder chegar.

#include "app/comando.hpp"
#include "app/estado_app.hpp"
#include "nucleo/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

namespace brivo::app {

struct Partida {
    std::unique_ptr<nucleo::Runtime> runtime;
    std::shared_ptr<EstadoApp> estado;
    /// O ambiente dos comandos, com o runtime, o estado e as tarefas; quem monta o programa
    /// preenche os serviços da plataforma.
    std::unique_ptr<Ambiente> ambiente;
};

/// Ignora SIGPIPE (escrever num pipe ou socket fechado falha com EPIPE em vez de matar o
/// processo), instala o log (filtro de BRIVO_TUI_LOG, captura, console em `console`, linha
/// de início), sobe o runtime e cria o EstadoApp com todos os compartimentos vazios.
Partida iniciar_partida(std::FILE* console);

/// Cancela a raiz das tarefas dos comandos e espera por elas, encerra o teste do microfone, para
/// o runtime juntando as threads (cada espera com `prazo`), só então solta os serviços (fecha a
/// biblioteca de áudio) e termina o processo com `codigo`. Com uma thread presa numa chamada
/// externa, sai sem destruir o que ela ainda usa.
[[noreturn]] void encerrar_processo(Partida& partida, int codigo,
                                    std::chrono::milliseconds prazo = std::chrono::seconds(3));

}  // namespace brivo::app
