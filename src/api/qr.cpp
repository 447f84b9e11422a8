/*
 * Runs the two steps of signing in by QR Code, neither of which keeps state between calls.
 * painel_qr_gerar asks the panel for a code and builds the text to draw; the caller then passes
 * that code to painel_qr_status, once per check. Until approval the latter only reports a status.
 * On approval it builds a session from the returned tokens and passes it to aplicar_sessao_painel
 * with the slot.
 */
#include "api/qr.hpp"

#include "api/conta_sip_json.hpp"
#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"
#include "api/respostas_entrada.hpp"
#include "api/texto.hpp"

namespace brivo::api {

using nucleo::falha;
using Json = nlohmann::ordered_json;

namespace {
constexpr std::uint64_t expiracao_padrao_seg = 120;
}

asio::awaitable<nucleo::Resultado<Json>> painel_qr_gerar(const ServicosPainel& servicos, std::string base_url) {
    const std::string base = normalizar_base_url(base_url);
    auto cliente = criar_cliente_api(servicos.opcoes_http);
    if (!cliente) co_return falha(std::move(cliente.erro()));
    auto resposta = co_await requisitar_painel(**cliente, MetodoHttp::post, base + "/api/membership/qr-login/generate",
                                               std::nullopt, Json::object());
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    auto lida = ler_corpo_como<RespostaQrGerado>(*resposta);
    if (!lida) co_return falha(std::string(texto_formato_inesperado));
    // The body is read before the status is judged so that a refusal can carry the panel's own
    // message. That works because the request has no bearer, which would leave bodies outside 2xx
    // unread. An absent "success" counts as true.
    if (!status_sucesso(resposta->status) || !lida->success.value_or(true))
        co_return falha(lida->message ? *lida->message : std::string("Não foi possível gerar o QR Code."));
    if (!lida->data) co_return falha("A API não devolveu a sessão do QR Code.");
    Json r;
    r["codigo"] = lida->data->code;
    // Without expires_in the page is told 120 seconds.
    r["expira_em"] = lida->data->expires_in.value_or(expiracao_padrao_seg);
    r["conteudo"] = std::string(prefixo_qr) + lida->data->code;
    co_return r;
}

asio::awaitable<nucleo::Resultado<Json>> painel_qr_status(const ServicosPainel& servicos, SlotSessaoPainel& slot,
                                                          std::string base_url, std::string codigo) {
    std::string base = normalizar_base_url(base_url);
    auto cliente = criar_cliente_api(servicos.opcoes_http);
    if (!cliente) co_return falha(std::move(cliente.erro()));
    // O código vai como veio: o painel o devolve exatamente assim.
    auto resposta = co_await requisitar_painel(**cliente, MetodoHttp::get,
                                               base + "/api/membership/qr-login/status/" + codigo);
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    auto lida = ler_corpo_como<RespostaQrStatus>(*resposta);
    if (!lida) co_return falha(std::string(texto_formato_inesperado));
    if (!status_sucesso(resposta->status) || !lida->success.value_or(true))
        co_return falha(lida->message ? *lida->message : std::string("A sessão do QR Code não está disponível."));
    Json r;
    if (!lida->status) {
        r["status"] = "pending";
        r["conta"] = nullptr;
        co_return r;
    }
    if (*lida->status != "approved") {
        // Any other status goes to the page word for word, with a null account.
        r["status"] = *lida->status;
        r["conta"] = nullptr;
        co_return r;
    }
    if (!lida->data || !lida->data->access_token)
        co_return falha("O QR Code foi aprovado, mas a API não devolveu o acesso.");
    // The client that made this request moves into the session together with the base URL and
    // tokens, so none of them may be used below.
    SessaoPainel sessao{std::move(base), std::move(*lida->data->access_token), std::move(lida->data->refresh_token),
                        std::move(*cliente)};
    auto conta = co_await aplicar_sessao_painel(servicos, slot, std::move(sessao));
    if (!conta) co_return falha(std::move(conta.erro()));
    // Set only after the session was applied; if that fails, the caller gets the failure and not a
    // status.
    r["status"] = "autenticado";
    r["conta"] = conta_sip_json(*conta);
    co_return r;
}

}  // namespace brivo::api
