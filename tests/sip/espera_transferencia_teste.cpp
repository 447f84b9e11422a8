// Espera e transferência numa chamada recebida, com a central num transporte falso: o
// re-INVITE que a central recusa não muda a espera mas gasta a versão do SDP, o que ela aceita
// muda, e o SDP da resposta dela decide se o nosso áudio sai; a que não responde vence o prazo;
// o REFER recusado deixa a chamada de pé e o aceito a desliga com BYE.
#include "sip/chamada/comandos.hpp"

#include "apoio/plataforma_audio_falsa.hpp"
#include "apoio/transporte_falso.hpp"
#include "app/estado_app.hpp"
#include "midia/midia_chamada.hpp"
#include "sip/recepcao.hpp"
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/serializador.hpp"
#include "sip/registro/sessao.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <future>
#include <set>

namespace brivo::sip {
namespace {

using namespace std::chrono_literals;
using pilha::Mensagem;

const std::string sdp_local =
    "v=0\r\no=brivotui 41 41 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n";
const std::string oferta_central =
    "v=0\r\no=- 7 7 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";

struct ChamadaRecebida : teste::EndpointFalso {
    std::shared_ptr<dialogo::CamadaDialogos> camada = dialogo::CamadaDialogos::criar(ep);
    std::shared_ptr<testes::PlataformaAudioFalsa> audio = testes::PlataformaAudioFalsa::com_padroes();
    // Os compartimentos do aplicativo, com a ordem de travas dele (conferida em depuração).
    app::EstadoApp estado;
    SlotChamadaAtual& chamada_atual = estado.chamada_atual;
    std::shared_ptr<ChamadaAtual> chamada;

    /// O INVITE da central atendido e confirmado, com a mídia rodando.
    ChamadaRecebida() {
        auto sessao = std::make_shared<SessaoSip>();
        sessao->uri_registro = *pilha::analisar_uri("sip:7001@pbx.test");
        *estado.sessao_sip.tentar_travar({}).value() = std::move(sessao);

        auto [emissor, fila] = criar_fila_entrantes();
        EntradasRecepcao e{{}, camada, ep->contato("7001"), std::move(emissor)};
        asio::co_spawn(rt.executor(), receber_requisicoes(std::move(e)), asio::detached);
        t->injetar(pedido("INVITE", "", oferta_central), teste::central_falsa);
        // As esperas acordam com a fila e com os eventos do diálogo; o prazo só limita um teste
        // que já falhou.
        auto tocando = fila.receber_bloqueante(5s);
        if (!tocando) throw std::runtime_error("o INVITE não chegou à fila");
        auto d = tocando->dialogo;
        if (!rodar(d->aceitar({{"Content-Type", "application/sdp"}}, sdp_local))) throw std::runtime_error("200 não saiu");
        const auto to = valor(enviado(" 200 OK"), "To");
        t->injetar(pedido("ACK", ";" + to.substr(to.find("tag="))), teste::central_falsa);
        while (d->fase() != dialogo::Fase::confirmed)
            if (!tocando->estados_dialogo.receber_bloqueante(5s)) throw std::runtime_error("o ACK não confirmou");

        auto socket = std::make_shared<asio::ip::udp::socket>(
            rt.executor(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        auto midia = rodar(midia::iniciar_midia(audio, sdp_local, socket, "7002", {}, oferta_central));
        if (!midia) throw std::runtime_error(midia.erro());
        (*midia)->versao_sdp->store(41);
        chamada = std::make_shared<ChamadaAtual>(ChamadaAtual{*midia, nullptr, d});
        *chamada_atual.tentar_travar({}).value() = chamada;
    }
    ~ChamadaRecebida() {
        if (chamada) chamada->midia->cancelamento.cancelar();
        // A thread da mídia termina sozinha depois do cancelamento; nenhuma sobra para o próximo teste.
        midia::aguardar_lacos_de_chamada(std::chrono::seconds(10));
    }

    SlotsChamada slots() {
        return {estado.discagem,      estado.chamada_atual,       estado.motivo_encerramento,
                estado.sessao_painel, estado.id_registro_chamada, estado.contato_atual};
    }

    static std::string pedido(const std::string& metodo, const std::string& tag_to, const std::string& corpo = {}) {
        return "" + metodo + " sip:7001@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bK-" +
               metodo + "\r\nMax-Forwards: 70\r\nFrom: <sip:7002@pbx.test>;tag=central\r\nTo: <sip:7001@pbx.test>" +
               tag_to + "\r\nCall-ID: c1\r\nCSeq: 1 " + metodo + "\r\nContact: <sip:7002@127.0.0.9:5060>\r\n" +
               (corpo.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    }
    static std::string valor(const Mensagem& m, std::string_view nome) { return std::string(m.valor(nome).value_or("")); }

    /// As mensagens enviadas cuja primeira linha contém `inicio` (sem repetições).
    std::vector<Mensagem> enviados(const std::string& inicio) const { return filtrar(t->enviados(), inicio); }
    static std::vector<Mensagem> filtrar(const std::vector<teste::TransporteFalso::Envio>& enviados,
                                         const std::string& inicio) {
        std::vector<Mensagem> r;
        std::set<std::string> vistos;
        for (auto& e : enviados) {
            if (e.bytes.substr(0, e.bytes.find("\r\n")).find(inicio) == std::string::npos) continue;
            if (!vistos.insert(e.bytes).second) continue;
            if (auto m = pilha::analisar_mensagem(e.bytes); m.ok()) r.push_back(std::move(*m));
        }
        return r;
    }
    /// A `n`-ésima (a partir de 1) mensagem enviada com `inicio`, esperada a cada envio.
    Mensagem enviado(const std::string& inicio, std::size_t n = 1) const {
        auto basta = [&](const std::vector<teste::TransporteFalso::Envio>& e) { return filtrar(e, inicio).size() >= n; };
        if (auto v = filtrar(t->esperar_enviados_ate(basta), inicio); v.size() >= n) return v[n - 1];
        throw std::runtime_error("não saiu: " + inicio);
    }
    void responder(const Mensagem& req, std::uint16_t status, const std::string& sdp = {}) {
        auto r = Mensagem::nova_resposta(status);
        for (auto nome : {"Via", "From", "To", "Call-ID", "CSeq"}) r.adicionar(nome, valor(req, nome));
        if (!sdp.empty()) {
            r.adicionar("Content-Type", "application/sdp");
            r.corpo = sdp;
        }
        t->injetar(pilha::serializar(r), teste::central_falsa);
    }

    /// Roda no runtime; o futuro traz o valor (Resultado não tem construtor vazio, que o
    /// use_future do Asio exigiria).
    template <class T>
    std::future<T> lancar(asio::awaitable<T> a) {
        auto p = std::make_shared<std::promise<T>>();
        auto f = p->get_future();
        auto tarefa = [p, a = std::move(a)]() mutable -> asio::awaitable<void> { p->set_value(co_await std::move(a)); };
        asio::co_spawn(rt.executor(), std::move(tarefa), asio::detached);
        return f;
    }
    template <class T>
    T rodar(asio::awaitable<T> a) {
        return lancar(std::move(a)).get();
    }
};

TEST(EsperaTransferencia, SoOReInviteAceitoMudaAEsperaEAVersaoGastaNaoVolta) {
    ChamadaRecebida c;
    auto recusada = c.lancar(tui_espera(c.chamada_atual, true));
    auto reinvite = c.enviado("INVITE sip:");
    EXPECT_NE(reinvite.corpo.find("a=sendonly"), std::string::npos) << reinvite.corpo;
    EXPECT_NE(reinvite.corpo.find("o=brivotui 41 42 "), std::string::npos) << reinvite.corpo;
    EXPECT_EQ(ChamadaRecebida::valor(reinvite, "Content-Type"), "application/sdp");
    c.responder(reinvite, 488);
    auto r = recusada.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(), "A central recusou a alteração da espera com o código 488.");
    EXPECT_FALSE(c.chamada->midia->em_espera->load());

    auto aceita = c.lancar(tui_espera(c.chamada_atual, true));
    reinvite = c.enviado("INVITE sip:", 2);
    EXPECT_NE(reinvite.corpo.find("o=brivotui 41 43 "), std::string::npos) << reinvite.corpo;
    c.responder(reinvite, 200);
    EXPECT_EQ(aceita.get().valor(), true);
    EXPECT_TRUE(c.chamada->midia->em_espera->load());

    EXPECT_EQ(c.rodar(tui_espera(c.chamada_atual, true)).valor(), true);
    EXPECT_EQ(c.enviados("INVITE sip:").size(), 2u) << "já em espera: nada sai";

    // A resposta da central decide o nosso envio: a=inactive à retomada não quer nem o nosso
    // áudio; recvonly à espera seguinte o quer de volta (em silêncio, pela espera).
    EXPECT_FALSE(c.chamada->midia->sem_envio->load()) << "200 sem SDP: nada muda";
    auto inativa = c.lancar(tui_espera(c.chamada_atual, false));
    reinvite = c.enviado("INVITE sip:", 3);
    c.responder(reinvite, 200, oferta_central + "a=inactive\r\n");
    EXPECT_EQ(inativa.get().valor(), false);
    EXPECT_TRUE(c.chamada->midia->sem_envio->load());
    auto de_novo = c.lancar(tui_espera(c.chamada_atual, true));
    reinvite = c.enviado("INVITE sip:", 4);
    c.responder(reinvite, 200, oferta_central + "a=recvonly\r\n");
    EXPECT_EQ(de_novo.get().valor(), true);
    EXPECT_FALSE(c.chamada->midia->sem_envio->load());

    // Sem resposta, o prazo vence e a espera fica como estava (prazo zero: vence sem esperar o
    // relógio, e a central falsa só responde quando o teste manda).
    r = c.rodar(tui_espera(c.chamada_atual, false, 0ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(), "A central não confirmou a alteração da espera a tempo.");
    EXPECT_TRUE(c.chamada->midia->em_espera->load());
}

TEST(EsperaTransferencia, ReferRecusadoMantemAChamadaEAceitoDesligaComBye) {
    ChamadaRecebida c;
    auto recusada = c.lancar(tui_transferir(c.estado.sessao_sip, c.slots(), " 2001 "));
    auto refer = c.enviado("REFER sip:");
    EXPECT_EQ(ChamadaRecebida::valor(refer, "Refer-To"), "<sip:2001@pbx.test>");
    c.responder(refer, 403);
    auto r = recusada.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(), "A central recusou a transferência: 403");
    EXPECT_TRUE(c.chamada_atual.tentar_travar({}).value()->has_value()) << "a chamada segue";
    EXPECT_FALSE(c.chamada->midia->cancelamento.cancelado());

    auto aceita = c.lancar(tui_transferir(c.estado.sessao_sip, c.slots(), "2001"));
    c.responder(c.enviado("REFER sip:", 2), 202);
    c.responder(c.enviado("BYE sip:"), 200);
    EXPECT_TRUE(aceita.get().ok());
    EXPECT_FALSE(c.chamada_atual.tentar_travar({}).value()->has_value());
    EXPECT_TRUE(c.chamada->midia->cancelamento.cancelado());
}

}  // namespace
}  // namespace brivo::sip
