#pragma once
// Apoio dos testes da camada de diálogos: SDP de exemplo, espera de evento no canal do diálogo
// e pedidos lançados em segundo plano (o teste faz o outro lado enquanto eles esperam).

#include "sip/dialogo/camada.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

namespace brivo::teste_dialogo {

using namespace brivo::sip::dialogo;
using namespace std::chrono_literals;

inline const char* sdp_teste = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n";

/// O próximo evento do tipo (os outros são descartados), até o prazo: a espera acorda com cada
/// evento publicado, nunca pelo relógio.
inline std::optional<EventoDialogo> esperar_evento(nucleo::ReceptorFila<EventoDialogo>& r, TipoEvento tipo,
                                                   std::chrono::seconds prazo = 10s) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        const auto resta = limite - std::chrono::steady_clock::now();
        if (resta <= resta.zero()) return std::nullopt;
        auto e = r.receber_bloqueante(resta);
        if (!e) return std::nullopt;  // o prazo venceu ou o canal fechou
        if (e->tipo == tipo) return e;
    }
}

using Convites = nucleo::ReceptorFila<std::shared_ptr<TransacaoServidor>>;

/// A porta da camada lida numa tarefa, como a recepção do agente a lê: os pedidos de dentro de um
/// diálogo a camada roteia sozinha; os INVITEs novos ficam na fila devolvida para o teste. A
/// tarefa acaba quando o endpoint fecha.
inline Convites ler_porta(asio::any_io_executor ex, std::shared_ptr<CamadaDialogos> camada) {
    auto [emissor, receptor] = nucleo::canal_ilimitado<std::shared_ptr<TransacaoServidor>>();
    auto ler = [camada, e = std::move(emissor)]() mutable -> asio::awaitable<void> {
        while (auto tx = co_await camada->proximo_convite()) e.enviar(std::move(*tx));
    };
    asio::co_spawn(ex, std::move(ler), asio::detached);
    return std::move(receptor);
}

/// O próximo INVITE novo da fila (o prazo só limita um teste que falhou).
inline std::shared_ptr<TransacaoServidor> proximo_convite(Convites& c, std::chrono::seconds prazo = 15s) {
    auto tx = c.receber_bloqueante(prazo);
    if (!tx) throw std::runtime_error("nenhum INVITE chegou");
    return *tx;
}

/// Um re-INVITE com SDP no diálogo, rodando no executor; o futuro traz a resposta.
inline std::future<RespostaNoDialogo> reinvite_em_segundo_plano(asio::any_io_executor ex,
                                                                std::shared_ptr<DialogoConvite> d) {
    auto p = std::make_shared<std::promise<RespostaNoDialogo>>();
    auto f = p->get_future();
    auto pedir = [d, p]() -> asio::awaitable<void> {
        std::vector<Cabecalho> extras{Cabecalho{"Content-Type", "application/sdp"}};
        auto r = co_await d->requisicao("INVITE", std::move(extras), sdp_teste);
        p->set_value(std::move(r));
    };
    asio::co_spawn(ex, std::move(pedir), asio::detached);
    return f;
}

/// BYE no diálogo, rodando no executor; o futuro diz se concluiu com sucesso.
inline std::future<bool> bye_em_segundo_plano(asio::any_io_executor ex, std::shared_ptr<DialogoConvite> d) {
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    auto desligar = [d, p]() -> asio::awaitable<void> {
        auto r = co_await d->bye();
        p->set_value(r.ok());
    };
    asio::co_spawn(ex, std::move(desligar), asio::detached);
    return f;
}

}  // namespace brivo::teste_dialogo
