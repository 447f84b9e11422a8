/*
 * Turns the panel's login calls into JSON results for the page, or a ready-to-show failure phrase.
 * Each command builds a request body and sends it through enviar_entrada. Password, code and
 * second-factor logins then share entrar_e_concluir, which reads the body, judges it as a
 * DesfechoLogin and hands a new session to aplicar_sessao_painel. A pending second factor stops
 * before that and returns its temp_token, so the slot is not touched. Requesting a code needs no
 * slot and formats its own reply.
 */
#include "api/entrar.hpp"

#include "api/conta_sip_json.hpp"
#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"
#include "api/texto.hpp"

namespace brivo::api {

using nucleo::falha;
using Json = nlohmann::ordered_json;

namespace {

// Keeps the key in the JSON with an explicit null when the value is absent, instead of leaving the
// key out.
Json texto_ou_nulo(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

// Um POST de entrada: monta o cliente, envia o corpo sem autorização e devolve o cliente
// com a resposta, ou a frase da falha de transporte.
struct Envio {
    // Travels with the response because an accepted login stores this same client in the
    // SessaoPainel; on the other outcomes it is released with the last pointer to it.
    std::shared_ptr<ClienteHttp> cliente;
    RespostaHttp resposta;
};

// base is a reference and caminho a view, so both must live until this coroutine ends. Callers
// await it within the same expression, which keeps temporaries alive, and pass literal paths.
asio::awaitable<nucleo::Resultado<Envio>> enviar_entrada(const ServicosPainel& servicos, const std::string& base,
                                                         std::string_view caminho, Json corpo) {
    auto cliente = criar_cliente_api(servicos.opcoes_http);
    if (!cliente) co_return falha(std::move(cliente.erro()));
    // Base and path are joined as they are, with no slash added between them; the nullopt stands
    // where an authenticated request passes its access token.
    auto resposta = co_await requisitar_painel(**cliente, MetodoHttp::post, base + std::string(caminho), std::nullopt,
                                               std::move(corpo));
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    co_return Envio{std::move(*cliente), std::move(*resposta)};
}

// Os passos comuns de senha, código e segundo fator até o desfecho.
asio::awaitable<nucleo::Resultado<DesfechoLogin>> entrar_com(const ServicosPainel& servicos, std::string base,
                                                             std::string_view caminho, Json corpo) {
    // base is lent here, not moved, because the session built below still needs it.
    auto envio = co_await enviar_entrada(servicos, base, caminho, std::move(corpo));
    if (!envio) co_return falha(std::move(envio.erro()));
    // The body is read before the status is judged, so an error status with an unreadable body is
    // reported as an unexpected format, not by its number.
    auto lida = ler_resposta_login(envio->resposta);
    if (!lida) co_return falha(std::move(lida.erro()));
    co_return interpretar_resposta_login(std::move(base), std::move(envio->cliente), envio->resposta.status,
                                         std::move(*lida));
}

// Os passos de senha, código e segundo fator do desfecho em diante. No segundo fator, o
// painel pedir outro desafio encerra a tentativa.
enum class NovoDesafio { devolver, recusar };

// novo_desafio decides what a DoisFatores outcome means: with devolver it becomes a normal result
// for the page, with recusar a failure.
asio::awaitable<nucleo::Resultado<Json>> entrar_e_concluir(const ServicosPainel& servicos, SlotSessaoPainel& slot,
                                                           std::string base, std::string_view caminho, Json corpo,
                                                           NovoDesafio novo_desafio) {
    auto desfecho = co_await entrar_com(servicos, std::move(base), caminho, std::move(corpo));
    if (!desfecho) co_return falha(std::move(desfecho.erro()));
    // Checked before concluir_login, which would otherwise report the new challenge as a
    // successful "dois_fatores" step; the new temp_token is dropped.
    if (novo_desafio == NovoDesafio::recusar && std::holds_alternative<DoisFatores>(*desfecho))
        co_return falha("O segundo fator não foi concluído.");
    auto resultado = co_await concluir_login(servicos, slot, std::move(*desfecho));
    if (!resultado) co_return falha(std::move(resultado.erro()));
    co_return serializar_resultado_login(*resultado);
}

// An absent success field counts as true, so the status decides alone: 200 without the field is
// accepted, 200 with false is refused, and 401 is refused even with true.
bool aceita(std::uint16_t status, const std::optional<bool>& success) {
    return status_sucesso(status) && success.value_or(true);
}

}  // namespace

// The three keys are written in this order whatever the step; temp_token is null once
// authenticated.
Json serializar_resultado_login(const ResultadoLogin& resultado) {
    Json j;
    j["etapa"] = resultado.etapa;
    j["temp_token"] = texto_ou_nulo(resultado.temp_token);
    j["conta"] = conta_sip_json(resultado.conta);
    return j;
}

nucleo::Resultado<RespostaLogin> ler_resposta_login(const RespostaHttp& resposta) {
    auto lida = ler_corpo_como<RespostaLogin>(resposta);
    // The detail of the reading error is dropped in favour of one fixed phrase.
    if (!lida) return falha(std::string(texto_formato_inesperado));
    return std::move(*lida);
}

nucleo::Resultado<DesfechoLogin> interpretar_resposta_login(std::string base_url, std::shared_ptr<ClienteHttp> cliente,
                                                            std::uint16_t status, RespostaLogin resposta) {
    // Refusal is judged first, so a refused reply never yields a challenge or a session, whatever
    // else it carries. The API's own message is preferred over the generic phrase.
    if (!aceita(status, resposta.success))
        return falha(resposta.message ? *resposta.message : std::string("Não foi possível validar o acesso."));
    // Tested before the access token: a reply with requires_2fa true and a token still leads to
    // the second factor. No session is built, and the client is released on return.
    if (resposta.requires_2fa.value_or(false)) {
        if (!resposta.temp_token) return falha("A API não devolveu o desafio do segundo fator.");
        return DesfechoLogin(DoisFatores{std::move(*resposta.temp_token)});
    }
    // data is tested first because access_token is reached through it. The refresh token is not
    // required here and is passed on as it came.
    if (!resposta.data || !resposta.data->access_token) return falha("A API não devolveu o token de acesso.");
    return DesfechoLogin(SessaoPainel{std::move(base_url), std::move(*resposta.data->access_token),
                                      std::move(resposta.data->refresh_token), std::move(cliente)});
}

asio::awaitable<nucleo::Resultado<ResultadoLogin>> concluir_login(const ServicosPainel& servicos,
                                                                  SlotSessaoPainel& slot, DesfechoLogin desfecho) {
    // With a challenge pending there is no session to apply, so the function returns without using
    // servicos or slot.
    if (auto* dois = std::get_if<DoisFatores>(&desfecho))
        co_return ResultadoLogin{"dois_fatores", std::move(dois->temp_token), std::nullopt};
    // DoisFatores has already returned, so the variant holds a SessaoPainel here. If applying it
    // fails, the whole login fails, even though the API accepted the credentials.
    auto conta = co_await aplicar_sessao_painel(servicos, slot, std::move(std::get<SessaoPainel>(desfecho)));
    if (!conta) co_return falha(std::move(conta.erro()));
    co_return ResultadoLogin{"autenticado", std::nullopt, std::move(*conta)};
}

asio::awaitable<nucleo::Resultado<Json>> painel_entrar(const ServicosPainel& servicos, SlotSessaoPainel& slot,
                                                       Credenciais credenciais) {
    // Chaves em ordem crescente de bytes, como o painel espera.
    Json corpo;
    corpo["password"] = credenciais.senha;
    corpo["remember_me"] = true;
    // A login without a tenant sends null under this key.
    corpo["tenant_code"] = texto_ou_nulo(credenciais.tenant);
    corpo["username"] = credenciais.usuario;
    co_return co_await entrar_e_concluir(servicos, slot, normalizar_base_url(credenciais.base_url),
                                         "/api/membership/auth/login", std::move(corpo), NovoDesafio::devolver);
}

// A valid code may still lead to a second factor, which is returned to the page as in the password
// login. code is written before email to keep the keys in byte order.
asio::awaitable<nucleo::Resultado<Json>> painel_entrar_codigo(const ServicosPainel& servicos, SlotSessaoPainel& slot,
                                                              std::string base_url, std::string email,
                                                              std::string codigo) {
    Json corpo;
    corpo["code"] = std::move(codigo);
    corpo["email"] = std::move(email);
    co_return co_await entrar_e_concluir(servicos, slot, normalizar_base_url(base_url),
                                         "/api/membership/auth/verify-code", std::move(corpo), NovoDesafio::devolver);
}

// Nothing from the first step is kept here, so the caller supplies the base URL again along with
// the temp_token that step returned. A new client is built for this request.
asio::awaitable<nucleo::Resultado<Json>> painel_confirmar_2fa(const ServicosPainel& servicos, SlotSessaoPainel& slot,
                                                              std::string base_url, std::string temp_token,
                                                              std::string codigo) {
    Json corpo;
    corpo["remember_me"] = true;
    corpo["temp_token"] = std::move(temp_token);
    corpo["token"] = std::move(codigo);
    co_return co_await entrar_e_concluir(servicos, slot, normalizar_base_url(base_url),
                                         "/api/membership/auth/2fa/login", std::move(corpo), NovoDesafio::recusar);
}

// Asks the API to send a code. No session results from it, so the client is released when the
// coroutine ends.
asio::awaitable<nucleo::Resultado<Json>> painel_solicitar_codigo(const ServicosPainel& servicos, std::string base_url,
                                                                 std::string identificador,
                                                                 std::optional<std::string> canal) {
    Json corpo;
    corpo["channel"] = texto_ou_nulo(canal);
    corpo["identifier"] = std::move(identificador);
    auto envio = co_await enviar_entrada(servicos, normalizar_base_url(base_url), "/api/membership/auth/request-code",
                                         std::move(corpo));
    if (!envio) co_return falha(std::move(envio.erro()));
    auto lida = ler_corpo_como<RespostaSolicitacaoCodigo>(envio->resposta);
    if (!lida) co_return falha(std::string(texto_formato_inesperado));
    // Same rule as the login: a 200 with success false fails with the API's message, if there is
    // one.
    if (!aceita(envio->resposta.status, lida->success))
        co_return falha(lida->message ? *lida->message : std::string("Não foi possível enviar o código."));
    // Created as an array so that a reply without options gives [] and not null.
    Json opcoes = Json::array();
    if (lida->options)
        for (const auto& canal_oferecido : *lida->options) {
            Json o;
            o["tipo"] = canal_oferecido.type;
            o["masked"] = canal_oferecido.masked;
            opcoes.push_back(std::move(o));
        }
    Json r;
    // An absent field means no choice is needed. The other optional fields become null.
    r["precisa_escolher_canal"] = lida->needsChannelSelection.value_or(false);
    r["email"] = texto_ou_nulo(lida->email);
    r["opcoes"] = std::move(opcoes);
    r["canal"] = texto_ou_nulo(lida->channel);
    r["destino_mascarado"] = texto_ou_nulo(lida->maskedTarget);
    r["mensagem"] = texto_ou_nulo(lida->message);
    co_return r;
}

}  // namespace brivo::api
