#pragma once
// Roda uma corrotina até o fim num io_context de duas threads e devolve o seu valor.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <optional>
#include <thread>

namespace brivo::teste {

namespace detalhe {
// Corrotina livre: tarefa e destino vivem no quadro dela.
template <class T>
asio::awaitable<void> guardar_em(asio::awaitable<T> tarefa, std::optional<T>* destino) {
    destino->emplace(co_await std::move(tarefa));
}
}  // namespace detalhe

template <class T>
T rodar(asio::awaitable<T> tarefa) {
    asio::io_context ctx;
    std::optional<T> saida;
    auto futuro = asio::co_spawn(ctx, detalhe::guardar_em(std::move(tarefa), &saida), asio::use_future);
    std::thread outra([&] { ctx.run(); });
    ctx.run();
    outra.join();
    futuro.get();
    return std::move(*saida);
}

inline void rodar(asio::awaitable<void> tarefa) {
    asio::io_context ctx;
    auto futuro = asio::co_spawn(ctx, std::move(tarefa), asio::use_future);
    std::thread outra([&] { ctx.run(); });
    ctx.run();
    outra.join();
    futuro.get();
}

}  // namespace brivo::teste
