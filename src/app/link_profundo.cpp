/*
 * Stores the number from an opened link and brings up the window. tratar_link_profundo has the
 * whole notification read first, then handles the URLs in order: numero_do_link extracts the
 * number, and guardar_numero_pendente stores it as a detached coroutine on the executor. The
 * window call does not wait for that store.
 */
#include "app/link_profundo.hpp"

#include "nucleo/json_estrito.hpp"
#include "nucleo/url_padrao.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace brivo::app {

std::optional<std::vector<std::string>> ler_notificacao_links(std::string_view carga) {
    nucleo::json::Limites limites;
    limites.bytes = tamanho_maximo_notificacao_links;
    auto valor = nucleo::json::ler(carga, limites);
    if (!valor) return std::nullopt;
    const auto* lista = valor->lista();
    if (!lista) return std::nullopt;
    std::vector<std::string> urls;
    urls.reserve(lista->size());
    for (const auto& item : *lista) {
        const auto* texto = item.texto();
        if (!texto) return std::nullopt;
        auto url = nucleo::analisar_url(*texto);
        if (!url) return std::nullopt;
        urls.push_back(url->serializar());
    }
    return urls;
}

std::optional<std::string> numero_do_link(std::string_view url) {
    constexpr std::string_view prefixo = "brivotui://";
    while (url.starts_with(prefixo)) url.remove_prefix(prefixo.size());
    while (url.starts_with('/')) url.remove_prefix(1);
    while (url.ends_with('/')) url.remove_suffix(1);
    // Decodificar antes de filtrar: em "*123%23" o %23 é o "#" do código, e filtrar antes
    // deixaria "*12323", outro número.
    std::string numero;
    for (char c : nucleo::decodificar_percentual(url))
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+') numero += c;
    if (numero.empty()) return std::nullopt;
    return numero;
}

// Both parameters are taken by value because the detached coroutine can outlive the call that
// starts it.
asio::awaitable<void> guardar_numero_pendente(Slot<std::string> numero_pendente, std::string numero) {
    nucleo::OrdemTravas posse;
    auto guarda = co_await numero_pendente.travar(posse);
    *guarda = std::move(numero);
}

void tratar_link_profundo(std::string_view carga, const std::shared_ptr<EstadoApp>& estado,
                          const asio::any_io_executor& executor,
                          const std::function<void()>& mostrar_janela_principal) {
    auto urls = ler_notificacao_links(carga);
    if (!urls) return;
    for (const auto& url : *urls) {
        auto numero = numero_do_link(url);
        // A URL without a number neither touches the pending one nor shows the window.
        if (!numero) continue;
        if (estado) {
            // Cada URL é uma tarefa própria; com vários números, fica o da última a travar.
            asio::co_spawn(executor, guardar_numero_pendente(estado->numero_pendente, std::move(*numero)),
                           asio::detached);
        }
        if (mostrar_janela_principal) mostrar_janela_principal();
    }
}

}  // namespace brivo::app
