#include "api/restaurar_sessao.hpp"

#include "api/alvo_log_interno.hpp"
#include "api/conta_sip_json.hpp"
#include "api/entrar.hpp"
#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"
#include "api/texto.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"

#include <fmt/format.h>

#include <exception>

namespace brivo::api {

using nucleo::falha;
using Json = nlohmann::ordered_json;

namespace {


// Roda no pool de bloqueio quando há um (o libsecret bloqueia enquanto o serviço responde).
template <class F>
asio::awaitable<std::invoke_result_t<F>> no_pool(const ServicosPainel& servicos, F f) {
    if (!servicos.pool_bloqueio) co_return f();
    co_return co_await nucleo::executar_bloqueante(*servicos.pool_bloqueio, std::move(f));
}

asio::awaitable<nucleo::Resultado<std::optional<SessaoSalva>>> ler_salva(const ServicosPainel& servicos) {
    if (!servicos.chaveiro)
        co_return falha(std::string(
            "Não foi possível acessar o cofre: Couldn't access platform secure storage: no keychain"));
    // Embrulhado em optional: o valor de uma tarefa no pool precisa de construtor padrão.
    using Lida = nucleo::Resultado<std::optional<SessaoSalva>>;
    auto ler = [chaveiro = servicos.chaveiro] { return std::optional<Lida>(ler_sessao_salva(*chaveiro)); };
    try {
        auto lida = co_await no_pool(servicos, std::move(ler));
        co_return std::move(*lida);
    } catch (const std::exception& e) {
        co_return falha(fmt::format("Não foi possível ler a sessão salva: {}", e.what()));
    }
}

}  // namespace

asio::awaitable<nucleo::Resultado<SessaoPainel>> renovar_sessao_salva(const ServicosPainel& servicos,
                                                                      const SessaoSalva& salva) {
    std::string base = normalizar_base_url(salva.base_url);
    auto cliente = criar_cliente_api(servicos.opcoes_http);
    if (!cliente) co_return falha(std::move(cliente.erro()));
    Json corpo;
    corpo["refresh_token"] = salva.refresh_token.value_or("");
    auto resposta = co_await requisitar_painel(**cliente, MetodoHttp::post, base + "/api/membership/auth/refresh-token",
                                               std::nullopt, std::move(corpo));
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    auto lida = ler_resposta_login(*resposta);
    if (!lida) co_return falha(std::move(lida.erro()));
    if (!status_sucesso(resposta->status) || !lida->success.value_or(true))
        co_return falha(lida->message ? *lida->message : std::string("A sessão salva expirou."));
    auto desfecho = interpretar_resposta_login(std::move(base), std::move(*cliente), resposta->status,
                                               std::move(*lida));
    if (!desfecho) co_return falha(std::move(desfecho.erro()));
    if (std::holds_alternative<DoisFatores>(*desfecho)) co_return falha("A sessão salva exige nova autenticação.");
    co_return std::move(std::get<SessaoPainel>(*desfecho));
}

namespace {

// A sessão renovada, ou, quando não há o que renovar ou a renovação falha (só um aviso),
// a salva como está. Falha só se o cliente da sessão salva não pode ser montado.
asio::awaitable<nucleo::Resultado<SessaoPainel>> sessao_da_salva(const ServicosPainel& servicos, SessaoSalva salva) {
    if (salva.refresh_token) {
        auto renovada = co_await renovar_sessao_salva(servicos, salva);
        if (renovada) co_return std::move(*renovada);
        LOG_WARN(alvo_log, "[painel] não foi possível renovar a sessão salva: {}", renovada.erro());
    }
    co_return montar_sessao_painel(servicos.opcoes_http, salva.base_url, std::move(salva.access_token),
                                   std::move(salva.refresh_token));
}

}  // namespace

asio::awaitable<nucleo::Resultado<Json>> painel_restaurar_sessao(const ServicosPainel& servicos,
                                                                 SlotSessaoPainel& slot) {
    // Uma entrada ou saída depois daqui vale mais que o que esta restauração achar.
    std::uint64_t epoca = 0;
    {
        auto guarda = co_await epoca_sessao_painel().travar();
        epoca = *guarda;
    }
    auto lida = co_await ler_salva(servicos);
    if (!lida) co_return falha(std::move(lida.erro()));
    if (!*lida) co_return nullptr;

    auto sessao = co_await sessao_da_salva(servicos, std::move(**lida));
    if (!sessao) co_return falha(std::move(sessao.erro()));
    auto conta = co_await aplicar_sessao_painel(servicos, slot, std::move(*sessao), epoca);
    if (!conta) {
        LOG_WARN(alvo_log, "[painel] a sessão salva não pôde ser restaurada: {}", conta.erro());
        co_return nullptr;
    }
    co_return conta_sip_json(*conta);
}

asio::awaitable<void> painel_sair(const ServicosPainel& servicos, SlotSessaoPainel& slot) {
    // Sob a trava das trocas: uma entrada que termina agora não tem os seus itens apagados
    // por esta saída, e uma restauração em curso não traz a sessão de volta.
    auto epoca = co_await epoca_sessao_painel().travar();
    ++*epoca;
    nucleo::OrdemTravas posse;
    co_await nucleo::retirar(slot, posse);  // a sessão antiga sai aqui, com a trava já solta
    if (!servicos.chaveiro) co_return;
    auto apagar = [chaveiro = servicos.chaveiro] {
        for (auto conta : {conta_base_url, conta_access_token, conta_refresh_token}) apagar_do_cofre(*chaveiro, conta);
    };
    try {
        co_await no_pool(servicos, std::move(apagar));
    } catch (const std::exception&) {
        // A saída nunca falha; os itens que ficaram serão trocados na próxima entrada.
    }
}

}  // namespace brivo::api
