/*
 * Keeps the state behind each cancellation token and runs the cancellation itself. Cancelling sets
 * a flag once under the mutex, wakes the suspended coroutines and then runs the callbacks with the
 * mutex released. A child is tied to its parent by one such callback, so cancellation travels down
 * the tree by ordinary callback calls.
 */
#include "nucleo/cancelamento.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace brivo::nucleo {

namespace detalhe {

struct EstadoCancelamento {
    std::mutex m;
    std::condition_variable cv;  // sinaliza o fim de cada callback, para quem desregistra
    std::atomic<bool> cancelado{false};
    // Starts at 1 because 0 means "no callback", both in executando and in a registration's id_.
    std::uint64_t proximo_id = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;  // em ordem de registro
    std::uint64_t executando = 0;
    std::thread::id thread_executando;
    FilaEspera<std::monostate> esperando;
    // O registro deste nó no pai: morre com este estado e então sai da lista do pai, que guarda
    // só uma referência fraca a este filho.
    RegistroCancelamento no_pai;

    void cancelar() {
        std::unique_lock trava(m);
        if (cancelado.load(std::memory_order_relaxed)) return;
        cancelado.store(true, std::memory_order_release);
        esperando.acordar_todos();
        while (!callbacks.empty()) {
            // Take the first entry afresh on each pass, since the map can change while the mutex
            // is free. With callbacks 1, 2 and 3, if 2 is unregistered while 1 runs, the next pass
            // finds 3.
            auto it = callbacks.begin();
            executando = it->first;
            thread_executando = std::this_thread::get_id();
            auto f = std::move(it->second);
            callbacks.erase(it);
            trava.unlock();
            f();
            f = nullptr;  // o que o callback captura morre fora do mutex
            trava.lock();
            // Cleared only after f is destroyed, so a thread waiting in desregistrar also outlasts
            // the callback's captures.
            executando = 0;
            cv.notify_all();
        }
    }

    void desregistrar(std::uint64_t id) {
        std::function<void()> f;
        std::unique_lock trava(m);
        if (auto it = callbacks.find(id); it != callbacks.end()) {
            f = std::move(it->second);
            callbacks.erase(it);
            trava.unlock();
            return;  // f morre aqui, sem o mutex
        }
        // A callback that drops its own registration would otherwise wait for itself forever.
        if (executando == id && thread_executando == std::this_thread::get_id()) return;
        // Returns at once if the callback has already finished, as executando then holds 0 or
        // another id.
        cv.wait(trava, [&] { return executando != id; });
    }
};

}  // namespace detalhe

RegistroCancelamento& RegistroCancelamento::operator=(RegistroCancelamento&& o) noexcept {
    if (this != &o) {
        desfazer();
        estado_ = std::move(o.estado_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

void RegistroCancelamento::desfazer() {
    // Emptying both fields first makes a second call do nothing.
    auto e = std::move(estado_);
    auto id = std::exchange(id_, 0);
    if (e && id != 0) e->desregistrar(id);
}

TokenCancelamento::TokenCancelamento() : estado_(std::make_shared<detalhe::EstadoCancelamento>()) {}

TokenCancelamento TokenCancelamento::filho() const {
    auto f = std::make_shared<detalhe::EstadoCancelamento>();
    // If the parent is already cancelled, the callback runs inside this call and no_pai stays
    // empty.
    f->no_pai = ao_cancelar([fraco = std::weak_ptr<detalhe::EstadoCancelamento>(f)] {
        if (auto filho = fraco.lock()) filho->cancelar();
    });
    return TokenCancelamento(std::move(f));
}

void TokenCancelamento::cancelar() const { estado_->cancelar(); }

bool TokenCancelamento::cancelado() const { return estado_->cancelado.load(std::memory_order_acquire); }

RegistroCancelamento TokenCancelamento::ao_cancelar(std::function<void()> callback) const {
    {
        // cancelar sets the flag under this same mutex, so a callback is either stored before the
        // drain or run below, never lost.
        std::lock_guard trava(estado_->m);
        if (!estado_->cancelado.load(std::memory_order_relaxed)) {
            auto id = estado_->proximo_id++;
            estado_->callbacks.emplace(id, std::move(callback));
            return RegistroCancelamento(estado_, id);
        }
    }
    callback();
    return {};
}

namespace {
asio::awaitable<void> aguardar_em(std::shared_ptr<detalhe::EstadoCancelamento> e) {
    if (e->cancelado.load(std::memory_order_acquire)) co_return;
    auto registrar = [e](std::shared_ptr<detalhe::Espera<std::monostate>> espera) {
        std::lock_guard trava(e->m);
        // Check again under the mutex: a cancellation after the first check has already emptied
        // the queue, and nobody would wake this waiter.
        if (e->cancelado.load(std::memory_order_relaxed))
            espera->acordar();
        else
            e->esperando.adicionar(std::move(espera));
    };
    co_await detalhe::suspender<std::monostate>(std::move(registrar));
}
}  // namespace

// Não é corrotina: o estado é copiado já, e o token pode ser um temporário.
asio::awaitable<void> TokenCancelamento::aguardar() const { return aguardar_em(estado_); }

namespace {
// Gives a void operation a value, so that the optional returned by the template can tell
// completion from cancellation.
asio::awaitable<bool> concluir(asio::awaitable<void> op) {
    co_await std::move(op);
    co_return true;
}
}  // namespace

asio::awaitable<bool> ate_cancelar(TokenCancelamento token, asio::awaitable<void> op) {
    auto r = co_await ate_cancelar(std::move(token), concluir(std::move(op)));
    co_return r.has_value();
}

}  // namespace brivo::nucleo
