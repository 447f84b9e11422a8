/*
 * Counts running command tasks under one mutex and waits for them at shutdown. Each successful
 * comecar needs exactly one terminar; without it, encerrar waits out its deadline and returns
 * false.
 */
#include "app/tarefas_comando.hpp"

namespace brivo::app {

std::optional<nucleo::TokenCancelamento> TarefasComando::comecar() {
    std::lock_guard g(m_);
    if (raiz_.cancelado()) return std::nullopt;
    ++ativas_;
    return raiz_.filho();
}

void TarefasComando::terminar() {
    std::lock_guard g(m_);
    if (--ativas_ == 0) cv_.notify_all();
}

bool TarefasComando::encerrar(std::chrono::milliseconds prazo) {
    {
        std::lock_guard g(m_);
        // Sob a trava: nenhuma tarefa começa depois daqui.
        raiz_.cancelar();
    }
    std::unique_lock g(m_);
    return cv_.wait_for(g, prazo, [&] { return ativas_ == 0; });
}

}  // namespace brivo::app
