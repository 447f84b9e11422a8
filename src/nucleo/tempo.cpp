/*
 * Suspends a coroutine until a steady-clock instant or for a duration, without blocking its
 * thread, and counts whole seconds between two instants.
 */
#include "nucleo/tempo.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace brivo::nucleo {

// An instant already past completes without further delay; a cancelled wait throws.
asio::awaitable<void> prazo_ate(std::chrono::steady_clock::time_point instante) {
    asio::steady_timer timer(co_await asio::this_coro::executor, instante);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> prazo(std::chrono::steady_clock::duration duracao) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duracao);
    co_await timer.async_wait(asio::use_awaitable);
}

std::uint64_t segundos_inteiros(std::chrono::steady_clock::time_point desde,
                                std::chrono::steady_clock::time_point agora) {
    // Avoids a negative count wrapping to a huge unsigned one.
    if (agora <= desde) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(agora - desde).count());
}

}  // namespace brivo::nucleo
