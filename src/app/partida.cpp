#include "app/partida.hpp"

#include "diagnostico/log.hpp"
#include "diagnostico/partida_log.hpp"
#include "midia/midia_chamada.hpp"
#include "midia/teste_audio.hpp"

#include <csignal>
#include <cstdlib>

#include <malloc.h>

namespace brivo::app {

namespace {

/// Threads do runtime: uma. O trabalho dele é pouco (SIP, comandos, painel) e nada nele bloqueia
/// (o que bloqueia vai ao pool; a mídia e o som têm a thread da chamada). Com uma só, a troca de
/// uma transação SIP fica numa thread: a resposta que chega e o pedido que ela provoca saem da
/// mesma volta do laço, sem acordar outra thread (com duas, o 401 chegava numa e o REGISTER
/// com a resposta saía da outra). Cada thread a mais custa memória, não vazão.
constexpr unsigned trabalhadores_runtime = 1;
/// Threads do pool de bloqueio: um pedido ao chaveiro que demora não segura o teste do áudio.
constexpr unsigned bloqueantes_runtime = 2;
/// Arenas do malloc. Sem limite, cada thread que aloca ganha a sua (até oito por núcleo), e as
/// páginas livres de cada uma ficam com o processo; poucas threads alocam ao mesmo tempo aqui.
constexpr int arenas_malloc = 2;

}  // namespace

Partida iniciar_partida(std::FILE* console) {
    std::signal(SIGPIPE, SIG_IGN);
    // Antes de qualquer thread: as arenas se criam quando uma thread aloca pela primeira vez.
    mallopt(M_ARENA_MAX, arenas_malloc);

    diagnostico::OpcoesLog opcoes;
    opcoes.console = console;
    diagnostico::iniciar_log(opcoes);

    Partida partida;
    partida.runtime = std::make_unique<nucleo::Runtime>(trabalhadores_runtime, bloqueantes_runtime);
    partida.estado = std::make_shared<EstadoApp>();
    partida.ambiente = std::make_unique<Ambiente>(Ambiente{*partida.runtime, partida.estado});
    return partida;
}

void encerrar_processo(Partida& partida, int codigo, std::chrono::milliseconds prazo) {
    std::fflush(stdout);
    std::fflush(stderr);
    bool presa = false;
    if (partida.ambiente && !partida.ambiente->tarefas->encerrar(prazo)) {
        LOG_WARN("app_tui_lib", "[diagnostico] tarefas de comando ainda rodando no encerramento");
        presa = true;
    }
    // O medidor do microfone tem thread própria e segura a biblioteca de áudio.
    midia::parar_teste_microfone();
    if (!midia::aguardar_medidores(prazo)) presa = true;
    if (partida.runtime && !partida.runtime->parar(prazo)) presa = true;
    if (presa) {
        // Destruir o runtime ou a biblioteca de áudio esperaria a thread presa; os destrutores
        // estáticos poderiam desmontar o log debaixo dela.
        (void)partida.runtime.release();
        (void)partida.ambiente.release();
        std::quick_exit(codigo);
    }
    // Só agora, sem tarefa nem thread do runtime, a biblioteca de áudio fecha.
    if (partida.ambiente) partida.ambiente->servicos = Servicos{};
    partida.ambiente.reset();
    partida.estado.reset();
    partida.runtime.reset();
    // A mídia de uma chamada que ainda estava no estado acabou de ser cancelada: a thread dela
    // solta o microfone, o alto-falante e a conexão com o servidor de som sozinha. Os destrutores
    // estáticos não podem desmontar o log debaixo dela.
    if (!midia::aguardar_lacos_de_chamada(prazo)) std::quick_exit(codigo);
    std::exit(codigo);
}

}  // namespace brivo::app
