#pragma once
// As tarefas dos comandos assíncronos, todas filhas de um token raiz que a partida guarda. O
// fim do processo cancela a raiz e espera por elas com prazo antes de parar o runtime, para
// nenhum frame de corrotina morrer no meio de um fluxo de áudio.

#include "nucleo/cancelamento.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace brivo::app {

class TarefasComando {
public:
    /// Uma tarefa começando, com o token filho que ela deve seguir; nenhum depois do
    /// encerramento (o comando não roda).
    std::optional<nucleo::TokenCancelamento> comecar();
    void terminar();

    /// Cancela a raiz e espera até `prazo` as tarefas terminarem. true quando todas terminaram.
    bool encerrar(std::chrono::milliseconds prazo);

    const nucleo::TokenCancelamento& raiz() const { return raiz_; }

private:
    nucleo::TokenCancelamento raiz_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t ativas_ = 0;
};

}  // namespace brivo::app
