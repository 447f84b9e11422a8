// A tarefa dos pedidos da central sobre um transporte falso: a fila de toque (limite, ordem,
// quem liga), as respostas que ela mesma dá (200, 481, 486, 480) e o CANCEL de quem liga.
#include "sip/recepcao.hpp"

#include "api/com_painel_falso.hpp"
#include "api/entrar.hpp"
#include "api/rodar_corrotina.hpp"
#include "apoio/transporte_falso.hpp"
#include "sip/entrante/comandos.hpp"
#include "sip/pilha/analisador.hpp"
#include "sip/registro/sessao.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>


namespace brivo::sip {
namespace {

using namespace std::chrono_literals;

/// O relógio do tempo máximo do toque, simulado: cada espera fica pendente até o teste avançar.
struct RelogioSimulado {
    std::mutex m;
    std::condition_variable mudou;
    std::vector<nucleo::EmissorUnico<bool>> pendentes;
    std::vector<std::chrono::steady_clock::duration> pedidas;

    static asio::awaitable<void> esperar(std::shared_ptr<RelogioSimulado> r, std::chrono::steady_clock::duration d) {
        auto [emissor, receptor] = nucleo::canal_unico<bool>();
        {
            std::lock_guard g(r->m);
            r->pendentes.push_back(std::move(emissor));
            r->pedidas.push_back(d);
        }
        r->mudou.notify_all();
        co_await receptor.receber();
    }
    /// Conclui as esperas pendentes quando houver `n` (o prazo só limita um teste que falhou).
    bool avancar(std::size_t n) {
        std::unique_lock g(m);
        if (!mudou.wait_for(g, 5s, [&] { return pendentes.size() >= n; })) return false;
        for (auto& e : pendentes) e.enviar(true);
        pendentes.clear();
        return true;
    }
};

struct Recepcao : teste::EndpointFalso {
    std::shared_ptr<dialogo::CamadaDialogos> camada = dialogo::CamadaDialogos::criar(ep);
    std::shared_ptr<RelogioSimulado> relogio = std::make_shared<RelogioSimulado>();
    std::optional<FilaEntrantes> fila;
    std::future<void> tarefa;

    Recepcao() {
        auto [emissor, receptor] = criar_fila_entrantes();
        fila.emplace(std::move(receptor));
        EntradasRecepcao e{{}, camada, ep->contato("7001"), std::move(emissor)};
        e.esperar = [r = relogio](std::chrono::steady_clock::duration d) { return RelogioSimulado::esperar(r, d); };
        tarefa = asio::co_spawn(rt.executor(), receber_requisicoes(std::move(e)), asio::use_future);
    }

    void injetar(const std::string& metodo, const std::string& id, const std::string& extra_to = {},
                 const std::string& corpo = {}, const std::string& from = "\"Ana Lima\" <sip:7002@pbx.test>") {
        auto m = fmt::format(
            "{0} sip:7001@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-{1}\r\n"
            "Max-Forwards: 70\r\nFrom: {2};tag=f-{1}\r\nTo: <sip:7001@pbx.test>{3}\r\nCall-ID: {1}\r\n"
            "CSeq: 1 {0}\r\nContact: <sip:7002@127.0.0.9:5060>\r\n{4}Content-Length: {5}\r\n\r\n{6}",
            metodo, id, from, extra_to, corpo.empty() ? "" : "Content-Type: application/sdp\r\n", corpo.size(), corpo);
        t->injetar(std::move(m), teste::central_falsa);
    }
    /// Os status das respostas enviadas para o Call-ID, em ordem (sem repetições seguidas).
    static std::vector<int> respostas(const std::vector<teste::TransporteFalso::Envio>& enviados,
                                      const std::string& id) {
        std::vector<int> r;
        for (auto& e : enviados) {
            auto m = pilha::analisar_mensagem(e.bytes);
            if (!m.ok() || !m->eh_resposta() || m->valor("Call-ID") != id) continue;
            if (r.empty() || r.back() != m->status) r.push_back(m->status);
        }
        return r;
    }
    std::vector<int> respostas(const std::string& id) const { return respostas(t->enviados(), id); }
    /// Espera, a cada envio do transporte, as respostas ao Call-ID chegarem a `esperadas` (o
    /// prazo só limita um teste que falhou) e as devolve.
    std::vector<int> esperar(const std::string& id, const std::vector<int>& esperadas) const {
        auto pronto = [&](const std::vector<teste::TransporteFalso::Envio>& e) { return respostas(e, id) == esperadas; };
        return respostas(t->esperar_enviados_ate(pronto), id);
    }
    /// O próximo pedido que o endpoint entrega a quem lê; depois do fim da recepção, prova que
    /// ninguém mais o leu (nem respondeu).
    std::optional<std::shared_ptr<pilha::TransacaoServidor>> proximo_pedido() {
        auto f = asio::co_spawn(rt.executor(), ep->proxima_requisicao(), asio::use_future);
        if (f.wait_for(5s) != std::future_status::ready) return std::nullopt;
        return f.get();
    }
};

const std::vector<int> respostas_toque{100, 180};

TEST(Recepcao, QuatroChamadasEsperamNaOrdemEAQuintaRecebeOcupado) {
    Recepcao r;
    r.injetar("INVITE", "c1", {}, "v=0\r\n");
    r.injetar("INVITE", "c2", {}, {}, "<sip:7003@pbx.test>");
    r.injetar("INVITE", "c3");
    r.injetar("INVITE", "c4");
    for (auto id : {"c1", "c2", "c3", "c4"}) EXPECT_EQ(r.esperar(id, respostas_toque), respostas_toque) << id;
    r.injetar("INVITE", "c5");
    EXPECT_EQ(r.esperar("c5", {100, 180, 486}), (std::vector<int>{100, 180, 486}));

    auto primeira = r.fila->tentar_receber();
    ASSERT_TRUE(primeira);
    EXPECT_EQ(primeira->origem, "7002");
    EXPECT_EQ(primeira->nome, "Ana Lima");
    EXPECT_EQ(primeira->oferta, "v=0\r\n");
    EXPECT_EQ(primeira->dialogo->fase(), dialogo::Fase::early);
    auto segunda = r.fila->tentar_receber();
    ASSERT_TRUE(segunda);
    EXPECT_EQ(segunda->origem, "7003");
    EXPECT_EQ(segunda->nome, std::nullopt);
    EXPECT_EQ(segunda->oferta, "") << "INVITE sem corpo entra com oferta vazia";
    EXPECT_EQ(r.fila->tamanho(), 2u);
}

TEST(Recepcao, PedidosSemChamadaTemRespostaCertaEOAckNenhuma) {
    Recepcao r;
    r.injetar("OPTIONS", "o1");
    EXPECT_EQ(r.esperar("o1", {200}), std::vector<int>{200});
    r.injetar("BYE", "b1", ";tag=nenhum");
    EXPECT_EQ(r.esperar("b1", {200}), std::vector<int>{200}) << "BYE de diálogo que não existe";
    r.injetar("INVITE", "i1", ";tag=nenhum");
    EXPECT_EQ(r.esperar("i1", {100, 481}), (std::vector<int>{100, 481})) << "re-INVITE sem diálogo";
    r.injetar("CANCEL", "x1");
    EXPECT_EQ(r.esperar("x1", {481}), std::vector<int>{481}) << "CANCEL sem INVITE";
    r.injetar("ACK", "a1", ";tag=nenhum");
    // Os pedidos passam um por vez, na ordem: respondido o OPTIONS seguinte, o ACK já passou.
    r.injetar("OPTIONS", "o2");
    EXPECT_EQ(r.esperar("o2", {200}), std::vector<int>{200});
    EXPECT_TRUE(r.respostas("a1").empty());
    EXPECT_EQ(r.fila->tamanho(), 0u);
}

TEST(Recepcao, CancelDeQuemLigaEncerraODialogoDaChamadaNaFila) {
    Recepcao r;
    r.injetar("INVITE", "c1");
    ASSERT_EQ(r.esperar("c1", respostas_toque), respostas_toque);
    // Já na fila (um CANCEL que cruza o 180 encerra a chamada antes de ela entrar).
    auto c = r.fila->receber_bloqueante(5s);
    ASSERT_TRUE(c);
    r.injetar("CANCEL", "c1");
    EXPECT_EQ(r.esperar("c1", {100, 180, 200, 487}), (std::vector<int>{100, 180, 200, 487}));
    // O 487 sai antes de a pilha avisar o diálogo: o fim chega como evento dele.
    while (c->dialogo->fase() != dialogo::Fase::terminated && c->estados_dialogo.receber_bloqueante(5s)) {
    }
    EXPECT_EQ(c->dialogo->fase(), dialogo::Fase::terminated);
}

TEST(Recepcao, FilaSemLeitorRecusaCom480EATarefaTermina) {
    Recepcao r;
    r.fila.reset();
    r.injetar("INVITE", "c1");
    EXPECT_EQ(r.esperar("c1", {100, 180, 480}), (std::vector<int>{100, 180, 480}));
    EXPECT_EQ(r.tarefa.wait_for(5s), std::future_status::ready);
    r.injetar("OPTIONS", "o1");
    auto pedido = r.proximo_pedido();
    ASSERT_TRUE(pedido && *pedido) << "o OPTIONS ficou para quem lê o endpoint";
    EXPECT_EQ((*pedido)->requisicao().metodo, "OPTIONS");
    EXPECT_TRUE(r.respostas("o1").empty()) << "ninguém mais lê os pedidos";
}

// O INVITE que nunca é cancelado (uma central que reinicia durante o toque) não toca para sempre:
// passado o tempo máximo sem resposta final, 480, e o diálogo acaba marcado como expirado (a
// fila o pula e a consulta o registra como não atendido). A chamada atendida antes não é tocada.
TEST(Recepcao, ChamadaSemRespostaNoTempoMaximoRecebe480) {
    Recepcao r;
    r.injetar("INVITE", "c1");
    r.injetar("INVITE", "c2");
    for (auto id : {"c1", "c2"}) EXPECT_EQ(r.esperar(id, respostas_toque), respostas_toque) << id;
    auto esquecida = r.fila->receber_bloqueante(5s), atendida = r.fila->receber_bloqueante(5s);
    ASSERT_TRUE(esquecida && atendida);
    ASSERT_TRUE(teste::rodar(atendida->dialogo->aceitar({}, {})));
    EXPECT_EQ(r.esperar("c2", {100, 180, 200}), (std::vector<int>{100, 180, 200}));

    ASSERT_TRUE(r.relogio->avancar(2));
    EXPECT_EQ(r.relogio->pedidas, (std::vector<std::chrono::steady_clock::duration>(2, std::chrono::minutes(3))));
    EXPECT_EQ(r.esperar("c1", {100, 180, 480}), (std::vector<int>{100, 180, 480}));
    EXPECT_EQ(esquecida->dialogo->fase(), dialogo::Fase::terminated);
    EXPECT_TRUE(esquecida->expirou->load());
    EXPECT_FALSE(atendida->expirou->load());
    EXPECT_EQ(atendida->dialogo->fase(), dialogo::Fase::wait_ack);
}

class ToqueComPainel : public teste::ComPainelFalso {};

// As chamadas que tocaram o tempo máximo saem do toque registradas como não atendidas: a que
// estava na tela e a que ainda esperava na fila.
TEST_F(ToqueComPainel, ChamadaQueTocouOTempoMaximoSaiRegistradaComoNaoAtendida) {
    auto entrou = teste::rodar(api::painel_entrar(servicos, slot, {painel.base_url(), "joana", "s3nha", std::nullopt}));
    ASSERT_TRUE(entrou.ok()) << entrou.erro();
    Recepcao r;
    auto sessao = std::make_shared<SessaoSip>();
    sessao->chamadas_entrantes = std::move(r.fila);
    *estado.sessao_sip.tentar_travar({}).value() = std::move(sessao);
    SlotsEntrante s{estado.sessao_sip,    estado.discagem,           estado.chamada_atual, estado.chamada_tocando,
                    estado.sessao_painel, estado.id_registro_chamada, estado.contato_atual};

    r.injetar("INVITE", "c1");
    r.injetar("INVITE", "c2", {}, {}, "<sip:7003@pbx.test>");
    for (auto id : {"c1", "c2"}) EXPECT_EQ(r.esperar(id, respostas_toque), respostas_toque) << id;
    EXPECT_EQ(teste::rodar(tui_tocando(s)).value("origem", ""), "7002");
    ASSERT_TRUE(r.relogio->avancar(2));
    for (auto id : {"c1", "c2"}) EXPECT_EQ(r.esperar(id, {100, 180, 480}), (std::vector<int>{100, 180, 480})) << id;

    EXPECT_TRUE(teste::rodar(tui_tocando(s)).is_null());
    auto chamadas = painel.chamadas();
    ASSERT_EQ(chamadas.size(), 2u) << chamadas.dump();
    EXPECT_EQ(chamadas[0]["numero"], "7002");
    EXPECT_EQ(chamadas[1]["numero"], "7003");
    for (const auto& c : chamadas) {
        EXPECT_EQ(c["direcao"], "entrada");
        EXPECT_EQ(c["status"], "nao_atendida");
    }
}

}  // namespace
}  // namespace brivo::sip
