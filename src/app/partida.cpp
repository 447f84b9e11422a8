#include "app/partida.hpp"

#include "diagnostico/partida_log.hpp"

#include <csignal>
#include <cstdlib>

namespace brivo::app {

Partida iniciar_partida(std::FILE* console) {
    std::signal(SIGPIPE, SIG_IGN);

    diagnostico::OpcoesLog opcoes;
    opcoes.console = console;
    diagnostico::iniciar_log(opcoes);

    Partida partida;
    partida.runtime = std::make_unique<nucleo::Runtime>();
    partida.estado = std::make_shared<EstadoApp>();
    return partida;
}

void encerrar_processo(Partida& partida, int codigo, std::chrono::milliseconds prazo) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (partida.runtime && !partida.runtime->parar(prazo)) {
        // Destruir o runtime esperaria a thread presa; os destrutores estáticos poderiam
        // desmontar o log debaixo dela.
        (void)partida.runtime.release();
        std::quick_exit(codigo);
    }
    partida.estado.reset();
    partida.runtime.reset();
    std::exit(codigo);
}

}  // namespace brivo::app
