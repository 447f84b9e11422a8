#pragma once

#include "api/aplicar_sessao.hpp"

#include <asio/awaitable.hpp>

#include <optional>

namespace brivo::api {

/// A sessão corrente copiada sob a trava, solta antes de quem chamou usar a cópia (que
/// compartilha o cliente). Sem sessão: nullopt. `posse` é a da tarefa que chama.
inline asio::awaitable<std::optional<SessaoPainel>> copiar_sessao_painel(SlotSessaoPainel& slot,
                                                                         nucleo::OrdemTravas posse) {
    auto guarda = co_await slot.travar(std::move(posse));
    co_return *guarda;
}

}  // namespace brivo::api
