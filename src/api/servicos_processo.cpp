/*
 * Keeps one process-wide keychain pointer behind a mutex, both built on first use.
 */
#include "api/servicos_processo.hpp"

#include <mutex>

namespace brivo::api {
namespace {

std::mutex& trava() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Chaveiro>& instalado() {
    static std::shared_ptr<Chaveiro> c;
    return c;
}

}  // namespace

void instalar_chaveiro_painel(std::shared_ptr<Chaveiro> chaveiro) {
    std::lock_guard g(trava());
    instalado() = std::move(chaveiro);
}

std::shared_ptr<Chaveiro> chaveiro_painel() {
    std::lock_guard g(trava());
    // The copy is made under the lock, so the caller's keychain survives a later replacement.
    return instalado();
}

}  // namespace brivo::api
