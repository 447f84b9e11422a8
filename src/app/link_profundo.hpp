#pragma once
// Links do esquema brivotui:// com um número a discar. O número espera no compartimento
// numero_pendente até a página buscá-lo com tui_pendente.

#include "app/estado_app.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::app {

/// Maior notificação aceita; o sistema entrega um punhado de URLs por vez.
inline constexpr std::size_t tamanho_maximo_notificacao_links = 64 * 1024;

/// A notificação de URLs abertas: um array JSON de textos, cada um uma URL absoluta válida
/// pelo URL Standard. Devolve as formas serializadas, na ordem; nenhum quando a carga é
/// qualquer outra coisa (a notificação inteira é ignorada).
std::optional<std::vector<std::string>> ler_notificacao_links(std::string_view carga);

/// O número que uma URL serializada carrega: sem os prefixos "brivotui://" do início, sem
/// as "/" das pontas, com os escapes %XX decodificados, e só com 0-9, "*", "#" e "+".
/// Nenhum quando não sobra nada.
std::optional<std::string> numero_do_link(std::string_view url_serializada);

/// Troca o número pendente pelo novo (um ainda não buscado é descartado).
/// Conclui uma vez, depois de trocar; retoma no executor de quem chamou.
asio::awaitable<void> guardar_numero_pendente(Slot<std::string> numero_pendente, std::string numero);

/// Trata a notificação de URLs abertas: para cada URL com número, lança
/// guardar_numero_pendente no `executor` (sem esperar) e chama `mostrar_janela_principal`.
/// Sem estado ainda (`estado` nulo), só mostra a janela e descarta o número.
void tratar_link_profundo(std::string_view carga, const std::shared_ptr<EstadoApp>& estado,
                          const asio::any_io_executor& executor,
                          const std::function<void()>& mostrar_janela_principal);

}  // namespace brivo::app
