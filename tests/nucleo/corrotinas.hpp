#pragma once
// Apoio dos testes das primitivas: corrotinas num io_context de uma thread, levadas adiante por
// poll() (roda só o que está pronto, nunca espera o relógio).

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace brivo::nucleo::teste {

/// Roda tudo o que está pronto no contexto, inclusive o que isso postar.
inline void escoar(asio::io_context& ctx) {
    ctx.restart();
    ctx.poll();
}

template <class F>
void lancar(asio::io_context& ctx, F f) {
    asio::co_spawn(ctx, std::move(f), asio::detached);
}

/// Limite contra travamento de um teste multithread; nunca é o que o teste mede.
constexpr auto limite_seguranca = std::chrono::seconds(60);

template <class T>
T esperar(std::future<T>& f) {
    if (f.wait_for(limite_seguranca) != std::future_status::ready)
        throw std::runtime_error("teste travado");
    return f.get();
}

}  // namespace brivo::nucleo::teste
