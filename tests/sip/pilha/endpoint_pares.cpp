// O endpoint do lado servidor e as respostas tardias, contra sipp e kamailio em 127.0.0.1:
// requisições novas no fluxo (também pela conexão TCP que abrimos), repetições e CANCEL
// absorvidos abaixo dele, o 500 automático, o ACK de uma recusa tardia, o 2xx tardio entregue
// ao receptor e o token de cancelamento.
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

// Leaves the <scenario> element open: whoever calls it must append the steps and the closing tag.
// The name goes into an XML attribute unescaped, so it must hold no quotes, ampersands or angle
// brackets.
std::string cabecalho_xml(const char* nome) {
    return fmt::format(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="{}">
)",
                       nome);
}

// sipp plays the client here and fills in the bracketed words at run time, so it must be started
// with the endpoint's address as its target. The 8000 ms limit has to outlast the endpoint's
// no-answer timer, which the test using this scenario sets to 1000 ms; a timer longer than the
// limit would fail the scenario before the 500 arrives.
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

// The CANCEL and the ACK take their Via from the last message received, which echoes the one of
// the INVITE. That keeps the branch equal, and the branch is what ties both to the INVITE
// transaction. The ACK also takes [last_To:], because the tag in the 487 was added by the
// endpoint. The receives are mandatory and ordered: 200 to the CANCEL first, then 487 to the
// INVITE. The first pause leaves the INVITE pending for a while before it is cancelled.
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
    // The 100 stops the client from retransmitting the INVITE during the pause. The pause of 1500
    // ms must stay longer than the 500 ms the test waits, or the answer would arrive before the
    // caller has given up.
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
    // With 486 this step is added, because the client transaction itself acknowledges a refusal,
    // even with nobody waiting for the answer. With 200 it is left out: the ACK of a 2xx belongs
    // to the layer above the transaction, and the test's receiver just stores the message.
    if (status >= 300) s += "  <recv request=\"ACK\" timeout=\"5000\" />\n";
    return s + "</scenario>\n";
}

/// Central TCP: responde 200 ao REGISTER e, pela mesma conexão, manda um OPTIONS e espera o 200.
/// (Como servidor TCP o sipp não sabe [remote_ip]; a Request-URI vai com o endereço escrito.)
/// O sipp responde 200 ao REGISTER (e a conexão TCP fica aberta para ele pedir algo depois).
const std::string register_200 = R"(
  <recv request="REGISTER" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=sipp[pid]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
)";

// register_200 is a fragment with neither header nor closing tag, so it has to sit between
// cabecalho_xml and the steps that follow. The OPTIONS comes after the 200 on purpose: by then the
// TCP connection opened by the client is known to work in both directions.
std::string cenario_register_e_options_tcp() {
    return cabecalho_xml("register e options pela mesma conexao") + register_200 + R"(
  <send>
    <![CDATA[
OPTIONS sip:7001@127.0.0.1;transport=tcp SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
To: <sip:7001@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <recv response="200" timeout="5000" />
</scenario>
)";
}

/// UAS que espera o CANCEL do INVITE: 200 ao CANCEL, 487 ao INVITE e confere o ACK.
std::string cenario_cancel_do_cliente() {
    // When the 487 is written, the last message received is the CANCEL, so [last_CSeq:] would
    // produce "1 CANCEL" and the answer would match the wrong transaction. That is why the CSeq is
    // written out as "1 INVITE", which obliges the test to number its INVITE 1. The other copied
    // headers work because a CANCEL repeats them from the INVITE.
    return cabecalho_xml("cancel do cliente") + R"(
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
  <recv request="CANCEL" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=sipp[pid]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <send>
    <![CDATA[
SIP/2.0 487 Request Terminated
[last_Via:]
[last_From:]
[last_To:];tag=sipp[pid]
[last_Call-ID:]
CSeq: 1 INVITE
Content-Length: 0

]]>
  </send>
  <recv request="ACK" timeout="5000" />
</scenario>
)";
}

/// A próxima requisição do fluxo, ou vazio depois de `prazo`.
std::optional<std::shared_ptr<TransacaoServidor>> proxima(Ambiente& amb, Endpoint& ep,
                                                         std::chrono::milliseconds prazo) {
    // The lambda captures by reference, which holds because rodar blocks this function until the
    // coroutine ends.
    auto espera = [&]() -> asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> {
        asio::steady_timer t(co_await asio::this_coro::executor, prazo);
        // The first operation to finish wins and the other is cancelled; index 0 is the request,
        // index 1 the timer.
        auto r = co_await (ep.proxima_requisicao() || t.async_wait(asio::use_awaitable));
        if (r.index() == 1) co_return std::nullopt;
        // The result has two levels: an empty optional means time ran out, while a filled one can
        // still hold a null pointer. Callers therefore test both, as in "t && *t".
        co_return std::get<0>(std::move(r));
    };
    // The outer limit has to be longer than the inner timer, so that a timeout shows up as an
    // empty result and not as a failure of rodar. The cast drops fractions of a second: 300 ms
    // becomes 0 s + 10 s = 10 s, and 5 s becomes 15 s.
    return rodar(amb.rt.executor(), espera(), std::chrono::duration_cast<std::chrono::seconds>(prazo) + 10s);
}

// Gives the endpoint's bound address as text, for Request-URIs and for the sipp target. It needs a
// session that already exists, since the port is read from the endpoint.
std::string destino_de(const Endpoint& ep) { return escrever_ip_porta(ep.local().ip, ep.local().porta); }

}  // namespace

TEST(EndpointServidor, RepeticaoDoOptionsNaoChegaAoFluxoERecebeAMesmaResposta) {
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, 9);  // a central não importa: o par é quem começa
    asio::io_context io;
    // Port 0 lets the system choose a free one; it is read back below because the Via must carry
    // it.
    asio::ip::udp::socket par(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta_par = par.local_endpoint().port();
    // The branch is fixed and the text is built once, so sending it twice is a true
    // retransmission: same bytes, same transaction key.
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
    // This copy matches the transaction already answered, so the reply has to come from there,
    // without the test calling responder again.
    par.send_to(asio::buffer(options), ep_local);
    std::vector<std::string> respostas;
    for (int i = 0; i < 2; ++i) {
        char b[4096];
        pollfd p{par.native_handle(), POLLIN, 0};
        // Polling first keeps a missing reply from blocking receive forever: the loop ends and the
        // count below fails instead.
        if (::poll(&p, 1, 3000) <= 0) break;
        auto n = par.receive(asio::buffer(b));
        respostas.emplace_back(b, n);
    }
    ASSERT_EQ(respostas.size(), 2u);
    EXPECT_EQ(respostas[0].rfind("SIP/2.0 200", 0), 0u) << respostas[0];
    // Comparing whole messages also covers the To tag: a reply built anew with another tag would
    // fail here.
    EXPECT_EQ(respostas[0], respostas[1]);
    EXPECT_FALSE(proxima(amb, *s->ep, 300ms)) << "a repetição chegou ao fluxo";
    EXPECT_EQ(s->gravador->respostas_enviadas(200), 2u) << "o inspetor não viu a resposta repetida";
}

// Um pedido malformado só tem resposta quando vem da central: de outra origem, nem o 400.
TEST(EndpointServidor, PedidoMalformadoDeQuemNaoEACentralFicaSemResposta) {
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, 9);  // a central é 127.0.0.1 (a porta não conta)
    asio::io_context io;
    asio::ip::udp::socket estranho(io, {asio::ip::make_address("127.0.0.2"), 0});
    asio::ip::udp::socket central(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The Content-Length is not a number, while the Via stays well formed and names the sending
    // socket, so that a reply would have somewhere to go. The two requests differ in address and
    // branch, not in the defect.
    auto malformado = [&](asio::ip::udp::socket& par, const char* ramo) {
        auto local = par.local_endpoint();
        return fmt::format(
            "OPTIONS sip:7001@{0} SIP/2.0\r\nVia: SIP/2.0/UDP {1}:{2};branch=z9hG4bK-{3};rport\r\n"
            "From: <sip:central@{1}>;tag=p1\r\nTo: <sip:7001@{0}>\r\nCall-ID: {3}@teste\r\n"
            "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: muitos\r\n\r\n",
            destino_de(*s->ep), local.address().to_string(), local.port(), ramo);
    };
    auto receber = [](asio::ip::udp::socket& par, int ms) -> std::optional<std::string> {
        char b[4096];
        pollfd p{par.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return std::nullopt;
        auto n = par.receive(asio::buffer(b));
        return std::string(b, n);
    };
    asio::ip::udp::endpoint ep_local(s->ep->local().ip, s->ep->local().porta);
    estranho.send_to(asio::buffer(malformado(estranho, "estranho")), ep_local);
    central.send_to(asio::buffer(malformado(central, "central")), ep_local);

    // O endpoint lê um socket só, na ordem de chegada: quando a resposta à central chega, a do
    // estranho, se houvesse, já teria saído antes dela.
    auto r = receber(central, 5000);
    ASSERT_TRUE(r);
    // The comparison runs up to the CRLF, so the whole status line is fixed, including the
    // accented reason phrase.
    EXPECT_EQ(r->rfind("SIP/2.0 400 Content-Length inválido\r\n", 0), 0u) << *r;
    auto indevida = receber(estranho, 300);
    EXPECT_FALSE(indevida) << *indevida;
    // Exactly one 400 for two malformed requests: the recorder confirms from the sending side what
    // the silent socket shows.
    EXPECT_EQ(s->gravador->respostas_enviadas(400), 1u);
}

TEST(EndpointServidor, RequisicaoDaCentralChegaEVoltaPelaConexaoTcpQueAbrimos) {
    // sipp must be listening before the session is created, because with TCP the session connects
    // to its port.
    teste::Sipp sipp(cenario_register_e_options_tcp(), true, std::chrono::seconds(20));
    Ambiente amb;
    auto s = amb.sessao(Protocolo::tcp, sipp.porta());
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 8s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir() << "\n" << sipp.log();
    EXPECT_EQ(r->status, 200);
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t) << sipp.log();
    EXPECT_EQ((*t)->requisicao().metodo, "OPTIONS");
    // Não escutamos TCP: a origem só pode ser a conexão aberta até a central.
    EXPECT_EQ((*t)->origem(), (EnderecoTransporte{Protocolo::tcp, asio::ip::make_address("127.0.0.1"),
                                                  sipp.porta()}));
    (*t)->responder((*t)->montar_resposta(200));
    // sipp exits with 0 when the scenario ran to its end, which here means that the 200 to its
    // OPTIONS came back over the same connection.
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
}

/// REGISTER respondido e, pela mesma conexão TCP, um INVITE cujo 200 só recebe ACK na terceira
/// vez; depois do ACK, um 200 a mais é mensagem inesperada para o sipp.
std::string cenario_invite_tcp_ack_tardio() {
    // The 100 is optional because it may or may not be sent, depending on how fast the agent
    // answers. The three 200s are mandatory, so an endpoint that stopped repeating over TCP would
    // time out at the second. [last_To:] returns the tag given in the 200. The final pause keeps
    // the call open long enough to notice a fourth.
    return cabecalho_xml("2xx repetido em tcp") + register_200 + R"(
  <send>
    <![CDATA[
INVITE sip:7001@127.0.0.1;transport=tcp SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
To: <sip:7001@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:central@[local_ip]:[local_port];transport=tcp>
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="200" timeout="5000" />
  <recv response="200" timeout="5000" />
  <recv response="200" timeout="5000" />
  <send>
    <![CDATA[
ACK sip:7001@127.0.0.1;transport=tcp SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <pause milliseconds="500" />
</scenario>
)";
}

TEST(EndpointServidor, DoisXxDeInviteSeRepeteAteOAckTambemEmTcp) {
    // §13.3.1.4: os saltos depois da central podem ser UDP; o 2xx se repete em qualquer transporte.
    teste::Sipp sipp(cenario_invite_tcp_ack_tardio(), true, std::chrono::seconds(20));
    Ambiente amb;
    OpcoesEndpoint o;
    // With the standard's doubling intervals, the 200 leaves at about 0, 100 and 300 ms, and a
    // fourth would follow at 700 ms. That is 400 ms after the third, inside the scenario's 500 ms
    // pause, so an ignored ACK would be noticed.
    o.timers.t1 = 100ms;
    auto s = amb.sessao(Protocolo::tcp, sipp.porta(), {}, nullptr, o);
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 8s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir() << "\n" << sipp.log();
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t) << sipp.log();
    (*t)->responder((*t)->montar_resposta(200));
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    // One original and two repetitions. The count is taken after sipp has ended, so the pause
    // after the ACK is included; the 200 to the REGISTER was received, not sent, and does not
    // enter it.
    EXPECT_EQ(s->gravador->respostas_enviadas(200), 3u);
}

TEST(EndpointCliente, CancelSaiComOViaEOBranchDoInviteEOsDoisRecebemResposta) {
    teste::Sipp sipp(cenario_cancel_do_cliente(), false, std::chrono::seconds(20));
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, sipp.porta());
    auto uri = fmt::format("sip:7002@127.0.0.1:{}", sipp.porta());
    auto invite = Mensagem::nova_requisicao("INVITE", uri);
    invite.adicionar("From", "<sip:7001@pbx.test>;tag=cancela");
    invite.adicionar("To", "<" + uri + ">");
    invite.adicionar("Call-ID", s->ep->novo_call_id().valor());
    invite.adicionar("CSeq", "1 INVITE");
    invite.adicionar("Contact", "<" + escrever(s->ep->contato("7001")) + ">");
    auto tx = s->ep->enviar(invite);
    // A CANCEL may go out only after a provisional response, so the test waits for the 100 first.
    auto provisoria = rodar(amb.rt.executor(), tx->proxima_resposta(), 10s);
    ASSERT_TRUE(provisoria.ok()) << provisoria.erro().exibir() << "\n" << sipp.log();
    ASSERT_EQ(provisoria->status, 100);

    auto cancel = Mensagem::nova_requisicao("CANCEL", uri);
    // The Via is read from the transaction and not from invite: the endpoint adds it when sending,
    // and the local message has none.
    cancel.adicionar("Via", valor(tx->requisicao(), "Via"));
    for (auto nome : {"From", "To", "Call-ID"}) cancel.adicionar(nome, valor(invite, nome));
    cancel.adicionar("CSeq", "1 CANCEL");
    auto tx_cancel = s->ep->enviar(cancel);
    // The endpoint must keep the Via it was given; a second one on top would carry a new branch
    // and the CANCEL would match no INVITE.
    EXPECT_EQ(tx_cancel->requisicao().valores("Via").size(), 1u);
    EXPECT_EQ(valor(tx_cancel->requisicao(), "Via"), valor(tx->requisicao(), "Via"));
    // Both transactions share one branch and are told apart by method. Waiting on each one
    // separately shows that the 200 reaches the CANCEL and the 487 the INVITE.
    auto r_cancel = rodar(amb.rt.executor(), tx_cancel->resposta_final(), 10s);
    ASSERT_TRUE(r_cancel.ok()) << r_cancel.erro().exibir() << "\n" << sipp.log();
    EXPECT_EQ(r_cancel->status, 200);
    auto r_invite = rodar(amb.rt.executor(), tx->resposta_final(), 10s);
    ASSERT_TRUE(r_invite.ok()) << r_invite.erro().exibir() << "\n" << sipp.log();
    EXPECT_EQ(r_invite->status, 487);
    // The scenario ends by receiving an ACK that no line of this test sends: it comes from the
    // INVITE client transaction on getting the 487.
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
}

TEST(EndpointServidor, AckSemBranchParaARepeticaoDo2xx) {
    Ambiente amb;
    OpcoesEndpoint o;
    o.timers.t1 = 100ms;
    auto s = amb.sessao(Protocolo::udp, 9, {}, nullptr, o);
    asio::io_context io;
    asio::ip::udp::socket par(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta_par = par.local_endpoint().port();
    // Um par RFC 2543: sem branch, a transação é identificada por Call-ID e CSeq, e o ACK do
    // 2xx chega com essa mesma chave.
    auto pedido = [&](const char* metodo, const char* to) {
        // The method fills both the request line and the CSeq, while the number stays 1, so INVITE
        // and ACK share the same Call-ID and CSeq number.
        return fmt::format(
            "{2} sip:7001@{0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{1}\r\n"
            "From: <sip:central@127.0.0.1>;tag=p1\r\nTo: {3}\r\nCall-ID: sem-branch@teste\r\n"
            "CSeq: 1 {2}\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            destino_de(*s->ep), porta_par, metodo, to);
    };
    asio::ip::udp::endpoint ep_local(s->ep->local().ip, s->ep->local().porta);
    par.send_to(asio::buffer(pedido("INVITE", "<sip:7001@127.0.0.1>")), ep_local);
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t);
    auto ok = (*t)->montar_resposta(200);
    // Must be read before the response is moved away below. It carries the tag that the ACK has to
    // return.
    auto to = valor(ok, "To");
    (*t)->responder(std::move(ok));
    auto receber = [&](int ms) -> std::optional<std::string> {
        char b[4096];
        pollfd p{par.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return std::nullopt;
        auto n = par.receive(asio::buffer(b));
        return std::string(b, n);
    };
    std::optional<std::string> r;
    // Skips a possible 100 and stops at the first 200. A timeout leaves r empty, which ends the
    // loop and is caught by the assertion below.
    for (int i = 0; i < 5 && (r = receber(2000)); ++i)
        if (r->rfind("SIP/2.0 200", 0) == 0) break;
    ASSERT_TRUE(r && r->rfind("SIP/2.0 200", 0) == 0);
    par.send_to(asio::buffer(pedido("ACK", to.c_str())), ep_local);
    // Esvazia o que já estava a caminho; depois do ACK, nada mais chega (T1 = 100 ms).
    while (receber(150)) {
    }
    // One second of silence is enough at this T1: with gaps of 100, 200, 400 and 800 ms, a 2xx
    // still being repeated would show up within it.
    EXPECT_FALSE(receber(1000)) << "o 2xx continuou sendo repetido depois do ACK";
}

TEST(EndpointServidor, OptionsSemRespostaDoAgenteRecebe500) {
    Ambiente amb;
    OpcoesEndpoint o;
    // Must stay well below the 8000 ms that the scenario waits for the 500.
    o.timers.sem_resposta = 1000ms;
    auto s = amb.sessao(Protocolo::udp, 9, {}, nullptr, o);
    teste::Sipp sipp(cenario_options_sem_resposta(), false, std::chrono::seconds(20), destino_de(*s->ep));
    // t keeps the transaction held until the end of the test and responder is not called, so the
    // 500 comes from the timer and not from the handle being dropped.
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(sipp.esperar(12s), 0) << sipp.log();
}

TEST(EndpointServidor, CancelDeInvitePendenteResponde200E487EAbsorveOAck) {
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, 9);
    // sipp starts after the session because its target is the port the endpoint has just bound.
    teste::Sipp sipp(cenario_invite_cancelado(), false, std::chrono::seconds(20), destino_de(*s->ep));
    auto t = proxima(amb, *s->ep, 5s);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->requisicao().metodo, "INVITE");
    // The test does not answer the INVITE: the 200 and the 487 the scenario demands are produced
    // by the endpoint. Waiting for sipp here also guarantees that the CANCEL has been handled
    // before the flag is read.
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    EXPECT_TRUE((*t)->cancelada());
    // sipp has finished, so its CANCEL and ACK were already sent; had either been queued for the
    // agent, it would come out here.
    EXPECT_FALSE(proxima(amb, *s->ep, 300ms)) << "CANCEL ou ACK chegou ao fluxo";
}

class RespostaTardia : public testing::TestWithParam<int> {};

TEST_P(RespostaTardia, QuemDesistiuDeEsperarNaoEncerraATransacao) {
    const int status = GetParam();
    teste::Sipp sipp(cenario_resposta_tardia(status));
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, sipp.porta());
    std::promise<Mensagem> tardio;
    // A 2xx may be repeated, and a second set_value on the same promise throws, hence the flag.
    // The receiver is installed before sending so that no answer can come before it.
    s->ep->definir_receptor_2xx([&tardio, entregue = false](Mensagem m) mutable {
        if (!entregue) tardio.set_value(std::move(m));
        entregue = true;
    });
    auto convite = Mensagem::nova_requisicao("INVITE", "sip:2002@pbx.test");
    convite.adicionar("From", "<sip:7001@pbx.test>;tag=abc");
    convite.adicionar("To", "<sip:2002@pbx.test>");
    convite.adicionar("Call-ID", s->ep->novo_call_id().valor());
    convite.adicionar("CSeq", "1 INVITE");
    convite.adicionar("Contact", "<" + escrever(s->ep->contato("7001")) + ">");
    {
        // The block drops the caller's handle after the 500 ms wait, about one second before sipp
        // answers. What happens to the late answer then depends on the endpoint alone.
        auto transacao = s->ep->enviar(std::move(convite));
        auto espera = [&]() -> asio::awaitable<bool> {
            asio::steady_timer t(co_await asio::this_coro::executor, 500ms);
            auto r = co_await (transacao->resposta_final() || t.async_wait(asio::use_awaitable));
            // True when the timer won, meaning the caller gave up with no final answer.
            co_return r.index() == 1;
        };
        EXPECT_TRUE(rodar(amb.rt.executor(), espera(), 10s)) << "a resposta não devia ter chegado";
    }
    // For 200, the proof is the delivery to the receiver. For 486 nothing is delivered here, and
    // the proof is the ACK that sipp demands before exiting with 0.
    if (status < 300) {
        auto f = tardio.get_future();
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(f.get().status, status);
    }
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
}

// The two values cover both sides of the 300 limit in the scenario. The generator names the cases
// after the status instead of their position in the list.
INSTANTIATE_TEST_SUITE_P(Status, RespostaTardia, testing::Values(200, 486),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(TokenCancelamento, CancelarFechaTransporteEEndpoint) {
    teste::Kamailio kam;
    Ambiente amb;
    nucleo::TokenCancelamento sessao;
    auto ip = asio::ip::make_address("127.0.0.1");
    // The transport gets a child of the session token and the endpoint the token itself, so one
    // cancel on the parent must reach both.
    auto t = rodar(amb.rt.executor(), conectar_tcp(amb.rt.executor(), {ip, kam.porta()}, {}, sessao.filho()), 10s);
    ASSERT_TRUE(t.ok()) << t.erro().exibir();
    auto ep = Endpoint::criar(amb.rt.executor(), {}, *t, {Protocolo::tcp, ip, kam.porta()}, sessao);
    // The loop runs on the executor while the future lets the test observe its end without
    // blocking.
    auto laco = asio::co_spawn(amb.rt.executor(), ep->executar(), asio::use_future);
    ClienteRegistro cliente(ep, CredencialDigest{"7001", kam.opcoes().senha, std::nullopt});
    cliente.definir_contato(ep->contato("7001"));
    auto r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir();
    ASSERT_EQ(r->status, 200);
    // Shows that the loop was still running after the registration, so its end further down is due
    // to the cancel.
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
    // accept blocks, so it waits on its own thread while the session connects.
    auto conexao = std::async(std::launch::async, [&] {
        asio::ip::tcp::socket s(io);
        aceitador.accept(s);
        // release hands over the raw descriptor; without it the socket's destructor would close
        // the connection on leaving the lambda. From here on the test owns the descriptor and must
        // close it.
        return s.release();
    });
    Ambiente amb;
    OpcoesTls opcoes;
    opcoes.intervalo_keepalive = 200ms;
    auto s = amb.sessao(Protocolo::tcp, porta, opcoes);
    int fd = conexao.get();
    // Gathers whatever arrives until the deadline. Polling in slices of 50 ms lets the deadline be
    // checked while the line is quiet, so it can overrun by about one slice. A closed connection
    // or an error ends the reading early with what was already read.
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
    // Two pings of 4 bytes. At one every 200 ms about three fit in 700 ms, so the minimum
    // tolerates a delayed one.
    EXPECT_GE(pings.size(), 8u);
    EXPECT_EQ(pings.find_first_not_of("\r\n"), std::string::npos) << pings;
    // A central pinga e recebe um CRLF só de volta (entre os nossos pings).
    ASSERT_EQ(::send(fd, "\r\n\r\n", 4, 0), 4);
    // O pong vem logo, mas numa máquina tomada pode passar de um instante: lê até ele (os pings
    // são de 4 bytes, o pong de 2), com prazo.
    std::string resposta;
    // Whole pings leave the length a multiple of 4, and the pong adds 2: two pings and a pong give
    // 10 bytes, and 10 % 4 = 2. The order in which they arrive does not matter.
    for (auto limite = std::chrono::steady_clock::now() + 3s;
         resposta.size() % 4 != 2 && std::chrono::steady_clock::now() < limite;)
        resposta += ler(50ms);
    // The loop may also end by time, so the remainder is checked again. An answer of CRLFCRLF
    // would leave 0 and fail.
    EXPECT_EQ(resposta.size() % 4, 2u) << "sem o pong CRLF";
    ::close(fd);
}
