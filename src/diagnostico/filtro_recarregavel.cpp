#include "diagnostico/filtro_recarregavel.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace brivo::diagnostico {
namespace {

struct FiltrosInstalados {
    std::mutex trava;
    std::vector<std::unique_ptr<const FiltroLog>> todos;  // nunca encolhe: ver o cabeçalho
};

FiltrosInstalados& instalados() {
    static FiltrosInstalados* f = new FiltrosInstalados;  // vive até o fim do processo
    return *f;
}

std::atomic<const FiltroLog*> em_vigor{nullptr};

}  // namespace

const FiltroLog* filtro_em_vigor() noexcept { return em_vigor.load(std::memory_order_acquire); }

void substituir_filtro(FiltroLog novo) {
    auto& f = instalados();
    // As duas gravações ficam sob a trava para que trocas concorrentes não deixem o portão
    // de um filtro com o ponteiro de outro.
    std::lock_guard trava(f.trava);
    auto igual = std::find_if(f.todos.begin(), f.todos.end(),
                              [&](const auto& p) { return p->texto() == novo.texto(); });
    const FiltroLog* escolhido = nullptr;
    if (igual != f.todos.end()) {
        escolhido = igual->get();
    } else {
        f.todos.push_back(std::make_unique<const FiltroLog>(std::move(novo)));
        escolhido = f.todos.back().get();
    }
    em_vigor.store(escolhido, std::memory_order_release);
    detalhe::nivel_minimo_habilitado.store(escolhido->nivel_mais_verboso(), std::memory_order_relaxed);
}

}  // namespace brivo::diagnostico
