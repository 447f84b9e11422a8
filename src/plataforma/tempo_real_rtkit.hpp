#pragma once
// Escalonamento de tempo real para uma thread de áudio pelo RealtimeKit
// (org.freedesktop.RealtimeKit1 no D-Bus do sistema), como os clientes de áudio do desktop o
// pedem: um processo sem privilégio não põe a si mesmo em SCHED_RR, e o serviço dá o
// escalonamento dentro dos limites dele (prioridade máxima, RLIMIT_RTTIME) a quem os respeita.

#include "nucleo/resultado.hpp"

#include <chrono>
#include <string>

namespace brivo::plataforma {

struct ErroTempoReal {
    enum class Tipo {
        sem_barramento,  // nenhum D-Bus do sistema alcançável
        sem_servico,     // ninguém responde por org.freedesktop.RealtimeKit1
        recusado,        // o serviço recusou (política, polkit, limites) ou não dá prioridade nenhuma
        limite,          // o RLIMIT_RTTIME não pôde baixar ao máximo do serviço
        prazo,           // o serviço não respondeu no prazo
    };
    Tipo tipo = Tipo::recusado;
    /// O texto do D-Bus ou do sistema, para o log.
    std::string detalhe;
};

/// A prioridade pedida: a do servidor do PulseAudio por omissão (realtime-priority = 5), para o
/// cliente nunca passar à frente do servidor que ele alimenta. O serviço pode dar menos.
inline constexpr int prioridade_tempo_real_padrao = 5;

/// Pede SCHED_RR, na prioridade `prioridade` (ou na máxima do serviço, se menor), para a thread
/// que chama. Antes baixa o RLIMIT_RTTIME do processo ao máximo que o serviço exige (o limite
/// vale para o processo inteiro e não volta a subir): uma thread de tempo real que passe dele
/// sem bloquear recebe SIGXCPU.
///
/// Bloqueia a thread que chama: cada pedido ao serviço espera no máximo o que resta de `prazo`
/// (abrir a conexão com o barramento, um socket local, não tem prazo próprio). Na falha o
/// escalonamento da thread fica como estava.
/// Devolve a prioridade obtida.
nucleo::Resultado<int, ErroTempoReal> pedir_tempo_real_rtkit(int prioridade, std::chrono::milliseconds prazo);

}  // namespace brivo::plataforma
