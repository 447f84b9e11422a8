#pragma once
// Os contatos do painel: leitura e escrita do Contato, a identificação silenciosa de um número
// e os comandos de busca, identificação e contato da chamada atual.

#include "api/aplicar_sessao.hpp"
#include "api/contato.hpp"
#include "nucleo/json_estrito.hpp"
#include "nucleo/trava_assincrona.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brivo::api {

/// O slot `contato_atual` do estado do aplicativo.
using SlotContatoAtual = nucleo::TravaOrdenada<std::optional<Contato>>;

/// A resposta de /api/tui/contatos/lookup.
struct RespostaLookup {
    std::optional<Contato> contato;
    std::vector<Contato> contatos;
};

/// A resposta de /api/tui/contatos/busca.
struct RespostaBusca {
    std::vector<Contato> contatos;
};

/// Objeto (chaves em qualquer ordem) ou array de 9 ou 10 valores. `dados` fica ordenado pela
/// chave e, com uma chave repetida, vale o último valor; `relacionados` ausente é vazio, null
/// não vale. O aninhamento de `relacionados` é limitado pela profundidade do leitor estrito.
nucleo::Resultado<Contato, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                            std::type_identity<Contato>);
nucleo::Resultado<RespostaLookup, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                                   std::type_identity<RespostaLookup>);
nucleo::Resultado<RespostaBusca, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                                  std::type_identity<RespostaBusca>);

/// As dez chaves sempre, na ordem dos campos; opcionais ausentes como null.
nlohmann::ordered_json serializar_contato(const Contato& contato);

/// Identifica o número no painel. Nunca falha: transporte, status fora de 2xx e corpo
/// ilegível dão nenhum contato, sem linha de log. Retoma no executor de quem chamou.
asio::awaitable<std::optional<Contato>> buscar_contato_por_numero(const SessaoPainel& sessao, std::string numero);

// Os comandos. Nenhum segura `sessao_painel` durante a requisição.
/// null com menos de 3 dígitos ASCII, sem sessão ou sem contato achado.
asio::awaitable<nlohmann::ordered_json> tui_identificar(SlotSessaoPainel& slot, std::string numero);
/// [] com termo aparado de menos de 2 bytes, sem olhar a sessão.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_buscar_contatos(SlotSessaoPainel& slot,
                                                                                  std::string termo);
/// Uma cópia do contato da chamada atual, ou null.
asio::awaitable<nlohmann::ordered_json> tui_contato_atual(SlotContatoAtual& slot);

}  // namespace brivo::api
