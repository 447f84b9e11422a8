#pragma once

#include "api/aplicar_sessao.hpp"

#include <asio/awaitable.hpp>

#include <optional>

namespace brivo::api {

/// A sessão corrente copiada sob a trava, solta antes de quem chamou usar a cópia (que
/// compartilha o cliente). Sem sessão: nullopt.
inline asio::awaitable<std::optional<SessaoPainel>> copiar_sessao_painel(SlotSessaoPainel& slot) {
    auto guarda = co_await slot.travar();
    co_return *guarda;
}

}  // namespace brivo::api
