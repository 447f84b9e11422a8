/*
 * Opens a call's record on the panel with a POST and closes it with a PATCH, even when the call
 * ends before the POST is answered. Both coroutines share one RegistroChamada, whose mutex decides
 * the race: whichever of ao_abrir and pedir_fechamento comes second receives what is needed to
 * send the PATCH, so a record gets at most one. The session lock is held during the network
 * exchanges. Failures end as log warnings.
 */
#include "api/registro_chamada.hpp"

#include "api/alvo_log_interno.hpp"
#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"
#include "diagnostico/log.hpp"

namespace brivo::api {

using nucleo::falha;
namespace json = nucleo::json;
using Json = nlohmann::ordered_json;

namespace {


struct RespostaChamadaAberta {
    std::int64_t id = 0;
};

nucleo::Resultado<RespostaChamadaAberta, json::FalhaJson> ler_json(const json::Valor& v,
                                                                  std::type_identity<RespostaChamadaAberta>) {
    RespostaChamadaAberta r;
    auto lido = json::ler_registro(v, json::vincular("id", r.id));
    if (!lido) return falha(std::move(lido.erro()));
    return r;
}

// Chaves em ordem crescente de bytes, como o painel espera.
Json corpo_abertura(const std::string& direcao, const std::string& numero, const std::optional<Contato>& contato) {
    Json j;
    // A contact without an id still sends its name and type; only contatoId becomes null.
    j["contatoId"] = contato && contato->id ? Json(*contato->id) : Json(nullptr);
    j["contatoNome"] = contato ? Json(contato->nome) : Json(nullptr);
    j["contatoTipo"] = contato ? Json(contato->tipo) : Json(nullptr);
    j["direcao"] = direcao;
    j["numero"] = numero;
    return j;
}

asio::awaitable<nucleo::Resultado<std::int64_t>> enviar_abertura(const SessaoPainel& sessao, Json corpo) {
    auto resposta = co_await requisitar_painel(*sessao.cliente, MetodoHttp::post, sessao.base_url + "/api/tui/chamadas",
                                               sessao.access_token, std::move(corpo));
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    if (!status_sucesso(resposta->status)) co_return falha(texto_status_inesperado(resposta->status));
    auto lida = ler_corpo_como<RespostaChamadaAberta>(*resposta);
    if (!lida) co_return falha("Resposta inesperada ao registrar a chamada.");
    co_return lida->id;
}

}  // namespace

// Only the first call has effect. With id 42 and no stored request the record becomes open and
// nothing is returned; with id 42 and a stored request it goes straight to closed and hands the
// request over; without an id it closes and returns nothing, as there is no record to PATCH.
std::optional<RegistroChamada::Fechamento> RegistroChamada::ao_abrir(std::optional<std::int64_t> id) {
    std::lock_guard t(m_);
    if (fase_ != Fase::abrindo) return std::nullopt;
    id_ = id;
    if (!id || pedido_) {
        fase_ = Fase::fechado;
        // std::exchange also empties pedido_; moving from the optional would leave it engaged with
        // a moved-from status.
        return id ? std::exchange(pedido_, std::nullopt) : std::nullopt;
    }
    fase_ = Fase::aberto;
    return std::nullopt;
}

// `fechamento` is kept only while the record is opening. Once open, the caller gets the id and
// must send its own status and duration.
std::optional<std::int64_t> RegistroChamada::pedir_fechamento(Fechamento fechamento) {
    std::lock_guard t(m_);
    switch (fase_) {
        case Fase::abrindo:
            if (!pedido_) pedido_ = std::move(fechamento);
            return std::nullopt;
        case Fase::aberto:
            // The phase changes under the same lock that yields the id, so a second request finds
            // the record closed.
            fase_ = Fase::fechado;
            return id_;
        case Fase::fechado: return std::nullopt;
    }
    return std::nullopt;
}

asio::awaitable<void> abrir_registro_chamada(SlotSessaoPainel& sessao, SlotIdRegistro& id_registro,
                                             std::shared_ptr<RegistroChamada> registro, std::string direcao,
                                             std::string numero, std::optional<Contato> contato,
                                             nucleo::OrdemTravas posse) {
    // A private record spares the null checks below; nobody else can ask to close it.
    if (!registro) registro = std::make_shared<RegistroChamada>();
    auto guarda_sessao = co_await sessao.travar(posse);
    // The record must still be told that opening ended, or a later close request would be stored
    // with nobody left to send it.
    if (!*guarda_sessao) {
        (void)registro->ao_abrir(std::nullopt);
        co_return;
    }
    auto corpo = corpo_abertura(direcao, numero, contato);
    auto id = co_await enviar_abertura(**guarda_sessao, std::move(corpo));
    if (!id) {
        LOG_WARN(alvo_log, "[cdr] não foi possível registrar a chamada: {}", id.erro());
        (void)registro->ao_abrir(std::nullopt);
        co_return;
    }
    // A chamada acabou enquanto o POST corria: quem a encerrou deixou o fechamento guardado.
    if (auto pedido = registro->ao_abrir(*id)) {
        // Still under the session guard, so the session reference stays valid for this second
        // exchange.
        auto enviado = co_await enviar_fechamento_registro(**guarda_sessao, *id, std::move(pedido->status),
                                                           pedido->duracao_seg);
        if (!enviado) LOG_WARN(alvo_log, "[cdr] não foi possível fechar o registro: {}", enviado.erro());
        co_return;
    }
    // Taken while the session is still locked, so the order is session, then id. Code that takes
    // both must not nest them the other way round.
    auto guarda_id = co_await id_registro.travar(posse);
    *guarda_id = *id;
}

asio::awaitable<nucleo::Resultado<void>> enviar_fechamento_registro(const SessaoPainel& sessao, std::int64_t id,
                                                                    std::string status, std::uint64_t duracao_seg) {
    Json corpo;
    corpo["duracaoSeg"] = duracao_seg;
    corpo["encerradaPor"] = "local";
    corpo["status"] = std::move(status);
    auto resposta = co_await requisitar_painel(*sessao.cliente, MetodoHttp::patch,
                                               sessao.base_url + "/api/tui/chamadas/" + std::to_string(id),
                                               sessao.access_token, std::move(corpo));
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    co_return nucleo::Resultado<void>{};
}

asio::awaitable<void> fechar_registro(SlotIdRegistro& id_registro, SlotSessaoPainel& sessao,
                                      std::shared_ptr<RegistroChamada> registro, std::string status,
                                      std::uint64_t duracao_seg, nucleo::OrdemTravas posse) {
    if (!registro) co_return;
    // `status` is copied here because the PATCH below still needs it.
    auto id = registro->pedir_fechamento({status, duracao_seg});
    if (!id) co_return;
    {
        // The braces release the id slot before the session is awaited. Holding it could deadlock
        // with abrir_registro_chamada, which waits for this slot with the session locked.
        auto guarda_id = co_await id_registro.travar(posse);
        // A newer call may own the slot: closing 7 while it holds 8 leaves 8 in place.
        if (*guarda_id == *id) guarda_id->reset();
    }
    auto guarda_sessao = co_await sessao.travar(posse);
    if (!*guarda_sessao) co_return;
    auto enviado = co_await enviar_fechamento_registro(**guarda_sessao, *id, std::move(status), duracao_seg);
    if (!enviado) LOG_WARN(alvo_log, "[cdr] não foi possível fechar o registro: {}", enviado.erro());
}

asio::awaitable<void> fechar_registro_chamada(SlotContatoAtual& contato_atual, SlotIdRegistro& id_registro,
                                              SlotSessaoPainel& sessao, std::shared_ptr<RegistroChamada> registro,
                                              std::string status, std::uint64_t duracao_seg,
                                              nucleo::OrdemTravas posse) {
    {
        // The contact is cleared even if the record is null or already closed, and its lock is
        // released before the other slots are touched.
        auto guarda = co_await contato_atual.travar(posse);
        guarda->reset();
    }
    co_await fechar_registro(id_registro, sessao, std::move(registro), std::move(status), duracao_seg,
                             std::move(posse));
}

}  // namespace brivo::api
