#pragma once
// Esperas no relógio monotônico, para compor com outras operações:
//
//     using namespace asio::experimental::awaitable_operators;
//     auto r = co_await (transacao.resposta_final() || prazo(4s));
//     if (r.index() == 1) ...;   // o prazo venceu; a outra espera foi cancelada

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace brivo::nucleo {

/// Conclui uma vez, quando `duracao` passou no relógio monotônico (na hora, se não positiva).
/// Retoma no executor de quem aguarda. Cancelar conclui na hora lançando
/// system_error(operation_aborted). Não deixa nada para trás.
asio::awaitable<void> prazo(std::chrono::steady_clock::duration duracao);

/// Como `prazo`, até o instante dado.
asio::awaitable<void> prazo_ate(std::chrono::steady_clock::time_point instante);

/// Segundos inteiros (truncados) de `desde` até `agora`; 0 se `agora` vem antes.
std::uint64_t segundos_inteiros(std::chrono::steady_clock::time_point desde,
                                std::chrono::steady_clock::time_point agora);

}  // namespace brivo::nucleo
