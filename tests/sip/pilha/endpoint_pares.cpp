// O endpoint do lado servidor e as respostas tardias, contra sipp e kamailio em 127.0.0.1:
// requisições novas no fluxo, repetições e CANCEL absorvidos abaixo dele, o 500 automático, o
// ACK de uma recusa tardia, o 2xx tardio entregue ao receptor e o token de cancelamento.
#include "sip/pilha/endpoint.hpp"

#include "sip_pilha_pares_sessao.hpp"

#include "apoio/kamailio.hpp"
#include "apoio/sipp.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <asio/ip/udp.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

using namespace brivo;
using namespace brivo::sip::pilha;
using namespace brivo::teste_pilha;

namespace {

std::string cabecalho_xml(const char* nome) {
    return fmt::format(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="{}">
)",
                       nome);
}

std::string cenario_options_sem_resposta() {
    return cabecalho_xml("options sem resposta") + R"(
  <send>
    <![CDATA[
OPTIONS sip:7001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
To: <sip:7001@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <recv response="500" timeout="8000" />
</scenario>
)";
}

std::string cenario_invite_cancelado() {
    return cabecalho_xml("invite cancelado") + R"(
  <send>
    <![CDATA[
INVITE sip:7001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
To: <sip:7001@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:central@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <recv response="100" />
  <pause milliseconds="300" />
  <send>
    <![CDATA[
CANCEL sip:7001@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
To: <sip:7001@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <recv response="200" />
  <recv response="487" />
  <send>
    <![CDATA[
ACK sip:7001@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <pause milliseconds="300" />
</scenario>
)";
}

/// UAS que responde ao INVITE depois de uma pausa; numa recusa, confere o ACK.
std::string cenario_resposta_tardia(int status) {
    std::string s = cabecalho_xml("resposta tardia") + fmt::format(R"(
  <recv request="INVITE" />
  <send>
    <![CDATA[
SIP/2.0 100 Trying
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <pause milliseconds="1500" />
  <send>
    <![CDATA[
SIP/2.0 {} Resposta
[last_Via:]
[last_From:]
[last_To:];tag=sipp[pid]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:sipp@[local_ip]:[local_port]>
Content-Length: 0

]]>
  </send>
)",
                                                                   status);
    if (status >= 300) s += "  <recv request=\"ACK\" timeout=\"5000\" />\n";
    return s + "</scenario>\n";
}

/// A próxima requisição do fluxo, ou vazio depois de `prazo`.
std::optional<std::shared_ptr<TransacaoServidor>> proxima(Ambiente& amb, Endpoint& ep,
                                                         std::chrono::milliseconds prazo) {
    auto espera = [&]() -> asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> {
        asio::steady_timer t(co_await asio::this_coro::executor, prazo);
        auto r = co_await (ep.proxima_requisicao() || t.async_wait(asio::use_awaitable));
        if (r.index() == 1) co_return std::nullopt;
        co_return std::get<0>(std::move(r));
    };
    return rodar(amb.rt.executor(), espera(), std::chrono::duration_cast<std::chrono::seconds>(prazo) + 10s);
}

std::string destino_de(const Endpoint& ep) { return escrever_ip_porta(ep.local().ip, ep.local().porta); }

}  // namespace

TEST(EndpointServidor, RepeticaoDoOptionsNaoChegaAoFluxoERecebeAMesmaResposta) {
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, 9);  // a central não importa: o par é quem começa
    asio::io_context io;
    asio::ip::udp::socket par(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta_par = par.local_endpoint().port();
    auto options = fmt::format(
        "OPTIONS sip:7001@{0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{1};branch=z9hG4bK-repetido;rport\r\n"
        "From: <sip:central@127.0.0.1>;tag=p1\r\nTo: <sip:7001@{0}>\r\nCall-ID: repetido@teste\r\n"
        "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        destino_de(*s->ep), porta_par);
    asio::ip::udp::endpoint ep_local(s->ep->local().ip, s->ep->local().porta);
    par.send_to(asio::buffer(options), ep_local);
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->requisicao().metodo, "OPTIONS");
    (*t)->responder((*t)->montar_resposta(200));
    par.send_to(asio::buffer(options), ep_local);
    std::vector<std::string> respostas;
    for (int i = 0; i < 2; ++i) {
        char b[4096];
        pollfd p{par.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        auto n = par.receive(asio::buffer(b));
        respostas.emplace_back(b, n);
    }
    ASSERT_EQ(respostas.size(), 2u);
    EXPECT_EQ(respostas[0].rfind("SIP/2.0 200", 0), 0u) << respostas[0];
    EXPECT_EQ(respostas[0], respostas[1]);
    EXPECT_FALSE(proxima(amb, *s->ep, 300ms)) << "a repetição chegou ao fluxo";
}

TEST(EndpointServidor, OptionsSemRespostaDoAgenteRecebe500) {
    Ambiente amb;
    OpcoesEndpoint o;
    o.timers.sem_resposta = 1000ms;
    auto s = amb.sessao(Protocolo::udp, 9, {}, nullptr, o);
    teste::Sipp sipp(cenario_options_sem_resposta(), false, std::chrono::seconds(20), destino_de(*s->ep));
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(sipp.esperar(12s), 0) << sipp.log();
}

TEST(EndpointServidor, CancelDeInvitePendenteResponde200E487EAbsorveOAck) {
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, 9);
    teste::Sipp sipp(cenario_invite_cancelado(), false, std::chrono::seconds(20), destino_de(*s->ep));
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->requisicao().metodo, "INVITE");
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    EXPECT_TRUE((*t)->cancelada());
    EXPECT_FALSE(proxima(amb, *s->ep, 300ms)) << "CANCEL ou ACK chegou ao fluxo";
}

class RespostaTardia : public testing::TestWithParam<int> {};

TEST_P(RespostaTardia, QuemDesistiuDeEsperarNaoEncerraATransacao) {
    const int status = GetParam();
    teste::Sipp sipp(cenario_resposta_tardia(status));
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, sipp.porta());
    std::promise<Mensagem> tardio;
    s->ep->definir_receptor_2xx([&tardio, entregue = false](Mensagem m) mutable {
        if (!entregue) tardio.set_value(std::move(m));
        entregue = true;
    });
    auto convite = Mensagem::nova_requisicao("INVITE", "sip:2002@pbx.test");
    convite.adicionar("From", "<sip:7001@pbx.test>;tag=abc");
    convite.adicionar("To", "<sip:2002@pbx.test>");
    convite.adicionar("Call-ID", s->ep->novo_call_id());
    convite.adicionar("CSeq", "1 INVITE");
    convite.adicionar("Contact", "<" + escrever(s->ep->contato("7001")) + ">");
    {
        auto transacao = s->ep->enviar(std::move(convite));
        auto espera = [&]() -> asio::awaitable<bool> {
            asio::steady_timer t(co_await asio::this_coro::executor, 500ms);
            auto r = co_await (transacao->resposta_final() || t.async_wait(asio::use_awaitable));
            co_return r.index() == 1;
        };
        EXPECT_TRUE(rodar(amb.rt.executor(), espera(), 10s)) << "a resposta não devia ter chegado";
    }
    if (status < 300) {
        auto f = tardio.get_future();
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(f.get().status, status);
    }
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
}

INSTANTIATE_TEST_SUITE_P(Status, RespostaTardia, testing::Values(200, 486),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(TokenCancelamento, CancelarFechaTransporteEEndpoint) {
    teste::Kamailio kam;
    Ambiente amb;
    nucleo::TokenCancelamento sessao;
    auto ip = asio::ip::make_address("127.0.0.1");
    auto t = rodar(amb.rt.executor(), conectar_tcp(amb.rt.executor(), {ip, kam.porta()}, {}, sessao.filho()), 10s);
    ASSERT_TRUE(t.ok()) << t.erro().exibir();
    auto ep = Endpoint::criar(amb.rt.executor(), {}, *t, {Protocolo::tcp, ip, kam.porta()}, sessao);
    auto laco = asio::co_spawn(amb.rt.executor(), ep->executar(), asio::use_future);
    ClienteRegistro cliente(ep, CredencialDigest{"7001", kam.opcoes().senha, std::nullopt});
    cliente.definir_contato(ep->contato("7001"));
    auto r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir();
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(laco.wait_for(200ms), std::future_status::timeout);
    sessao.cancelar();
    ASSERT_EQ(laco.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(laco.get().texto, "endpoint fechado");
    // Um transporte aberto sob um token já cancelado nasce fechado.
    auto depois = rodar(amb.rt.executor(), conectar_tcp(amb.rt.executor(), {ip, kam.porta()}, {}, sessao.filho()), 10s);
    EXPECT_FALSE(depois.ok());
}

TEST(KeepAliveFluxo, MandaPingPeriodicoERespondePingDaCentral) {
    asio::io_context io;
    asio::ip::tcp::acceptor aceitador(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta = aceitador.local_endpoint().port();
    auto conexao = std::async(std::launch::async, [&] {
        asio::ip::tcp::socket s(io);
        aceitador.accept(s);
        return s.release();
    });
    Ambiente amb;
    OpcoesTls opcoes;
    opcoes.intervalo_keepalive = 200ms;
    auto s = amb.sessao(Protocolo::tcp, porta, opcoes);
    int fd = conexao.get();
    auto ler = [fd](std::chrono::milliseconds prazo) {
        std::string lido;
        auto limite = std::chrono::steady_clock::now() + prazo;
        while (std::chrono::steady_clock::now() < limite) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char b[256];
            auto n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) break;
            lido.append(b, n);
        }
        return lido;
    };
    // RFC 5626 §4.4.1: o cliente manda CRLFCRLF; sem resposta nossa, vários pings em 700 ms.
    auto pings = ler(700ms);
    EXPECT_GE(pings.size(), 8u);
    EXPECT_EQ(pings.find_first_not_of("\r\n"), std::string::npos) << pings;
    // A central pinga e recebe um CRLF só de volta (entre os nossos pings).
    ASSERT_EQ(::send(fd, "\r\n\r\n", 4, 0), 4);
    auto resposta = ler(150ms);
    EXPECT_EQ(resposta.size() % 4, 2u) << "sem o pong CRLF";
    ::close(fd);
}
