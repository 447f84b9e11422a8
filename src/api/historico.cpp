/*
 * Fetches the first page of the call history with the current session and returns it as a JSON
 * array for the page. painel_historico copies the session, makes the request and checks the
 * status; the two ler_json overloads define how the body becomes RespostaHistorico, and each call
 * is then serialized again.
 */
#include "api/historico.hpp"

#include "api/consulta_url.hpp"
#include "api/copia_sessao.hpp"
#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"

#include <algorithm>

namespace brivo::api {

using nucleo::falha;
namespace json = nucleo::json;
using json::vincular;
using Json = nlohmann::ordered_json;

// The unnamed type_identity argument carries no data; it selects the overload by target type and
// lets generic reading code find it through argument-dependent lookup.
nucleo::Resultado<ChamadaHistorico, json::FalhaJson> ler_json(const json::Valor& v,
                                                             std::type_identity<ChamadaHistorico>) {
    ChamadaHistorico c;
    auto r = json::ler_registro(v, vincular("id", c.id), vincular("direcao", c.direcao), vincular("numero", c.numero),
                                vincular("contatoTipo", c.contatoTipo), vincular("contatoNome", c.contatoNome),
                                vincular("status", c.status), vincular("iniciadaEm", c.iniciadaEm),
                                vincular("duracaoSeg", c.duracaoSeg));
    // A failed field discards the whole record; no half-filled call is returned.
    if (!r) return falha(std::move(r.erro()));
    return c;
}

nucleo::Resultado<RespostaHistorico, json::FalhaJson> ler_json(const json::Valor& v,
                                                              std::type_identity<RespostaHistorico>) {
    RespostaHistorico h;
    auto r = json::ler_registro(v, vincular("chamadas", h.chamadas));
    if (!r) return falha(std::move(r.erro()));
    return h;
}

// Writes the same key names that ler_json reads; absent optional fields become null.
Json serializar_chamada_historico(const ChamadaHistorico& c) {
    auto ou_nulo = [](const auto& opcional) { return opcional ? Json(*opcional) : Json(nullptr); };
    Json j;
    j["id"] = c.id;
    j["direcao"] = c.direcao;
    j["numero"] = c.numero;
    j["contatoTipo"] = ou_nulo(c.contatoTipo);
    j["contatoNome"] = ou_nulo(c.contatoNome);
    j["status"] = c.status;
    j["iniciadaEm"] = c.iniciadaEm;
    j["duracaoSeg"] = ou_nulo(c.duracaoSeg);
    return j;
}

// Absent gives 20, 0 becomes 1, 30 stays, and 200 becomes 50. The explicit template type is needed
// because the literals are int and deduction would conflict.
std::uint16_t tamanho_pagina_historico(std::optional<std::uint16_t> quantidade) {
    return std::clamp<std::uint16_t>(quantidade.value_or(20), 1, 50);
}

asio::awaitable<nucleo::Resultado<Json>> painel_historico(SlotSessaoPainel& slot,
                                                          std::optional<std::uint16_t> quantidade) {
    nucleo::OrdemTravas posse;
    // The request below works on this copy, so a slow reply does not hold the slot's lock, and a
    // session change meanwhile does not alter its base URL or token.
    auto sessao = co_await copiar_sessao_painel(slot, posse);
    if (!sessao) co_return falha("Entre no painel para carregar o histórico.");
    auto url = com_consulta(sessao->base_url + "/api/tui/chamadas",
                            {{"pagina", "1"}, {"porPagina", std::to_string(tamanho_pagina_historico(quantidade))}});
    auto resposta = co_await requisitar_painel(*sessao->cliente, MetodoHttp::get, std::move(url), sessao->access_token);
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    // Here the status comes before the body, unlike in the login, so an error reply is reported by
    // number and its body is not read.
    if (!status_sucesso(resposta->status)) co_return falha(texto_status_inesperado(resposta->status));
    auto lida = ler_corpo_como<RespostaHistorico>(*resposta);
    if (!lida) co_return falha("Não foi possível ler o histórico de chamadas.");
    // An empty history gives [] rather than null.
    Json linhas = Json::array();
    for (const auto& c : lida->chamadas) linhas.push_back(serializar_chamada_historico(c));
    co_return linhas;
}

}  // namespace brivo::api
