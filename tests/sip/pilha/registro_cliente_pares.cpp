// O cliente de registro, os transportes e o endpoint contra pares reais em 127.0.0.1:
// kamailio (registrador com digest), sipp (respostas exatas) e sockets crus do teste.
#include "sip/pilha/registro_cliente.hpp"

#include "sip_pilha_pares_sessao.hpp"

#include "apoio/kamailio.hpp"
#include "apoio/pki_teste.hpp"
#include "apoio/sipp.hpp"
#include "diagnostico/anel_log.hpp"
#include "diagnostico/filtro_recarregavel.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/serializador.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>

using namespace brivo;
using namespace brivo::sip::pilha;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;

using namespace brivo::teste_pilha;

// ---- REGISTER até o 200 ----

struct CasoRegistro {
    Protocolo protocolo;
    const char* algoritmo;
};

// gtest finds this overload by the parameter's type and uses it to show the case in its messages,
// instead of dumping the bytes of the struct.
void PrintTo(const CasoRegistro& c, std::ostream* os) { *os << nome_protocolo(c.protocolo) << " " << c.algoritmo; }

class RegistroKamailio : public testing::TestWithParam<CasoRegistro> {};

// Follows one registration through its two REGISTERs, the bare one and the one that answers the
// challenge, and then renews it with the same client. The checks read the messages kept by the
// recorder, so they look at what was sent and not at the client's state.
TEST_P(RegistroKamailio, ChegaAo200ComDigestRetentadoNoMesmoCallId) {
    auto [protocolo, algoritmo] = GetParam();
    teste::OpcoesKamailio o;
    o.algoritmo = algoritmo;
    // Stays null for UDP and TCP; the later test of this pointer is what limits the trust anchors
    // to the TLS cases.
    std::shared_ptr<teste::PkiTeste> pki;
    if (protocolo == Protocolo::tls) {
        pki = pki_compartilhada();
        o.certificado = pki->emitir("pbx.test", {"DNS:pbx.test"});
    }
    teste::Kamailio kam(o);
    Ambiente amb;
    OpcoesTls tls;
    tls.nome_servidor = "pbx.test";
    if (pki) tls.arquivo_ancoras = pki->ca().string();
    auto s = amb.sessao(protocolo, protocolo == Protocolo::tls ? kam.porta_tls() : kam.porta(), tls);
    auto cliente = novo_cliente(*s);

    auto r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir() << "\n" << kam.log();
    EXPECT_EQ(r->status, 200) << kam.log();

    auto enviados = s->gravador->enviadas("REGISTER");
    // Retransmissions are recorded too, so exactly two also means that no UDP request had to be
    // repeated for want of an answer.
    ASSERT_EQ(enviados.size(), 2u);
    auto& primeiro = enviados[0];
    auto& segundo = enviados[1];
    EXPECT_EQ(valor(primeiro, "Call-ID"), valor(segundo, "Call-ID"));
    // The retry with credentials is a new request, so its CSeq goes up by one while Call-ID and
    // From, tag included, stay the same.
    EXPECT_EQ(cseq(segundo)->numero, cseq(primeiro)->numero + 1);
    EXPECT_EQ(valor(primeiro, "From"), valor(segundo, "From"));
    auto de = from(primeiro);
    auto para = to(primeiro);
    ASSERT_TRUE(de.ok() && para.ok());
    // In a REGISTER the user registers its own address, so From and To carry the same URI and
    // differ by the tag.
    EXPECT_EQ(de->uri, para->uri);
    EXPECT_EQ(de->uri, "sip:7001@pbx.test");
    EXPECT_TRUE(de->tag());
    for (auto nome : {"Contact", "Expires", "User-Agent", "Allow", "Max-Forwards"})
        EXPECT_TRUE(primeiro.buscar(nome)) << nome;
    EXPECT_EQ(valor(primeiro, "Max-Forwards"), "70");
    EXPECT_EQ(valor(primeiro, "User-Agent"), "BrivoTui/0.1.12");
    EXPECT_EQ(valor(primeiro, "Expires"), "300");
    EXPECT_EQ(valor(primeiro, "Allow"), "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY");
    // An rport in the request asks the server to fill in the source port it saw; the end of this
    // test reads that port back.
    EXPECT_NE(valor(primeiro, "Via").find(";rport"), std::string::npos);
    EXPECT_NE(valor(primeiro, "Via").find(std::string("SIP/2.0/") + std::string(nome_protocolo(protocolo))),
              std::string::npos);
    auto contato = valor(primeiro, "Contact");
    // Contact has to carry the address and port of this session's own transport, since that is
    // where the server will send requests for the user.
    EXPECT_NE(contato.find(escrever_ip_porta(s->ep->local().ip, s->ep->local().porta)), std::string::npos);
    auto autorizacao = valor(segundo, "Authorization");
    EXPECT_NE(autorizacao.find("qop=auth"), std::string::npos) << autorizacao;
    // Checked for SHA-256 alone: in Digest a missing algorithm means MD5, so the MD5 cases can do
    // without it.
    if (std::string_view(algoritmo) == "SHA-256") {
        EXPECT_NE(autorizacao.find("algorithm=SHA-256"), std::string::npos) << autorizacao;
    }
    // The nonce comes only with the challenge, so the first request has nothing to answer with.
    EXPECT_FALSE(primeiro.buscar("Authorization"));

    // A renovação usa o mesmo objeto: mesmo Call-ID, CSeq seguindo.
    auto r2 = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->status, 200);
    auto todos = s->gravador->enviadas("REGISTER");
    // Index 2 is the first send of the renewal. A lower bound is enough, because the checks below
    // don't depend on how many sends follow it.
    ASSERT_GE(todos.size(), 3u);
    EXPECT_EQ(valor(todos[2], "Call-ID"), valor(primeiro, "Call-ID"));
    EXPECT_EQ(cseq(todos[2])->numero, cseq(segundo)->numero + 1);
    // rport volta preenchido: a central diz em que porta nos viu.
    ASSERT_TRUE(cliente.endereco_publico());
    // There is no address translation on loopback, so the port the server saw has to be the local
    // one.
    EXPECT_EQ(cliente.endereco_publico()->porta, s->ep->local().porta);
}

INSTANTIATE_TEST_SUITE_P(
    Transportes, RegistroKamailio,
    testing::Values(CasoRegistro{Protocolo::udp, "MD5"}, CasoRegistro{Protocolo::tcp, "MD5"},
                    CasoRegistro{Protocolo::tls, "MD5"}, CasoRegistro{Protocolo::udp, "SHA-256"},
                    CasoRegistro{Protocolo::tcp, "SHA-256"}, CasoRegistro{Protocolo::tls, "SHA-256"}),
    [](const auto& info) {
        // The hyphen of SHA-256 isn't allowed in a gtest name, so that name is spelled out.
        return std::string(nome_protocolo(info.param.protocolo)) + "_" +
               (std::string_view(info.param.algoritmo) == "MD5" ? "MD5" : "SHA256");
    });

// A refusal is still a successful Resultado: ok() says that a final response came, and status says
// which one. The two sends are the bare one and the one with the wrong password; the second 401
// ends the attempt instead of starting another round.
TEST(RegistroKamailio, SenhaErradaDevolveO401SemInsistir) {
    teste::Kamailio kam;
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, kam.porta());
    auto cliente = novo_cliente(*s, "senha-errada");
    auto r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir();
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(s->gravador->enviadas("REGISTER").size(), 2u);
}

TEST(RegistroKamailio, ModosDeRecusaChegamComoRespostaFinal) {
    teste::OpcoesKamailio o;
    o.modo = teste::ModoKamailio::indisponivel_503;
    teste::Kamailio kam(o);
    Ambiente amb;
    auto s = amb.sessao(Protocolo::tcp, kam.porta());
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 503);
    // The mode changes while the server runs, so the same client gets the 403 over the session
    // that has just carried the 503.
    ASSERT_TRUE(kam.mudar_modo(teste::ModoKamailio::proibido_403));
    r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 403);
}

// ---- retransmissão e um envio só ----

namespace {
/// Um par UDP mudo: anota o instante de chegada de cada datagrama.
struct ParUdpMudo {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t porta = 0;
    ParUdpMudo() {
        // Zeroed, so the port in bind is 0 and the kernel picks a free one; getsockname then reads
        // back which. This lets tests run side by side without a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        porta = ntohs(a.sin_port);
    }
    ~ParUdpMudo() { ::close(fd); }
    // Blocks for the whole duration and returns seconds counted from the first datagram, not from
    // the call, so the time the client takes to start doesn't shift the results.
    std::vector<double> chegadas(std::chrono::milliseconds duracao) {
        std::vector<double> r;
        auto inicio = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> primeira;
        for (;;) {
            // Worked out again on each turn, so that datagrams don't extend the wait: after 7.5 s
            // of 9.5 s, poll gets at most 2 s.
            auto resto = duracao - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - inicio);
            if (resto.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the time left decides
            // whether to stop.
            if (::poll(&p, 1, static_cast<int>(resto.count())) <= 0) continue;
            char b[65536];
            if (::recv(fd, b, sizeof b, 0) <= 0) continue;
            auto agora = std::chrono::steady_clock::now();
            if (!primeira) primeira = agora;
            r.push_back(std::chrono::duration<double>(agora - *primeira).count());
        }
        return r;
    }
};
}  // namespace

TEST(RetransmissaoPares, UdpMudoRecebeEm0_05_15_35_75sAteOPrazo) {
    ParUdpMudo par;
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, par.porta);
    auto cliente = novo_cliente(*s);
    // Listens on another thread because registrar blocks this one. The 9.5 s outlast the 9 s of
    // the registration, so a send close to its end is still seen.
    auto chegadas = std::async(std::launch::async, [&] { return par.chegadas(9500ms); });
    auto r = amb.registrar(cliente, 9s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().texto, "prazo do chamador");
    auto t = chegadas.get();
    // The gaps double, 0.5, 1, 2 and 4 s, and their sums give these instants. Another gap of 4 s
    // or more would fall after 11 s, past the caller's 9 s, hence five sends.
    const double esperado[] = {0, 0.5, 1.5, 3.5, 7.5};
    ASSERT_EQ(t.size(), std::size(esperado));
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], esperado[i], 0.3) << "envio " << i;
    // Desistir da espera não encerrou a transação: ela segue na tabela do endpoint.
    EXPECT_EQ(s->gravador->enviadas("REGISTER").size(), 5u);
    auto tabela = rodar(amb.rt.executor(), s->ep->descrever(), 5s);
    // TRYING shows that no response of any kind has moved the transaction on.
    EXPECT_EQ(tabela.rfind("REGISTER  TRYING      cliente  z9hG4bK", 0), 0u) << tabela;
}

// TCP already delivers reliably, so the request must not be repeated. Four seconds are enough to
// tell: on the UDP schedule there would have been sends at 0, 0.5, 1.5 and 3.5 s.
TEST(RetransmissaoPares, TcpMudoRecebeUmaVezSo) {
    asio::io_context io;
    asio::ip::tcp::acceptor aceitador(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta = aceitador.local_endpoint().port();
    Ambiente amb;
    // Accepts on another thread while sessao connects from this one.
    auto conexao = std::async(std::launch::async, [&] {
        asio::ip::tcp::socket s(io);
        aceitador.accept(s);
        // release hands over the raw descriptor without closing it, so from here on the test owns
        // it and has to close it.
        return s.release();
    });
    auto s = amb.sessao(Protocolo::tcp, porta);
    int fd = conexao.get();
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 4s);
    EXPECT_FALSE(r.ok());
    std::string lido;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Reads what is already there and stops after 200 ms of silence; the registration has
        // ended by now, so there is no need to wait longer.
        if (::poll(&p, 1, 200) <= 0) break;
        char b[8192];
        auto n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        lido.append(b, n);
    }
    ::close(fd);
    std::size_t registros = 0;
    // Looks for the start of a request line. The CSeq header also contains REGISTER, but without
    // sip: after it, so it isn't counted.
    for (auto p = lido.find("REGISTER sip:"); p != std::string::npos; p = lido.find("REGISTER sip:", p + 1))
        ++registros;
    EXPECT_EQ(registros, 1u) << lido;
}

// ---- TLS: certificado recusado ----

struct CasoCertificado {
    const char* nome;
    const char* nome_no_certificado;
    // Goes into both the subject name and the DNS entry of the certificate, while the client
    // always asks for pbx.test.
    bool ac_estranha;
    const char* texto_esperado;
};

void PrintTo(const CasoCertificado& c, std::ostream* os) { *os << c.nome; }

class TlsRecusado : public testing::TestWithParam<CasoCertificado> {};

// Each row breaks one thing only: the first has the wrong name under the right authority, the
// second the right name under another one. The failure has to come from opening the transport,
// before there is a session to register on, and its text has to say which of the two it was.
TEST_P(TlsRecusado, FalhaDizendoOProblemaDoCertificado) {
    auto caso = GetParam();
    auto pki = pki_compartilhada();
    teste::OpcoesKamailio o;
    o.certificado = pki->emitir(caso.nome_no_certificado,
                                {std::string("DNS:") + caso.nome_no_certificado}, caso.ac_estranha);
    teste::Kamailio kam(o);
    Ambiente amb;
    OpcoesTls tls;
    tls.nome_servidor = "pbx.test";
    tls.arquivo_ancoras = pki->ca().string();
    auto t = amb.abrir(Protocolo::tls, kam.porta_tls(), tls);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.erro().tipo, TipoErroSip::transporte);
    EXPECT_NE(t.erro().texto.find(caso.texto_esperado), std::string::npos) << t.erro().exibir();
}

INSTANTIATE_TEST_SUITE_P(
    Certificados, TlsRecusado,
    testing::Values(CasoCertificado{"OutroNome", "outro.test", false, "hostname mismatch"},
                    CasoCertificado{"AcNaoConfiavel", "pbx.test", true, "unable to get local issuer"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(TlsIpLiteral, IpConferidoContraOSanDeIp) {
    auto pki = pki_compartilhada();
    teste::OpcoesKamailio o;
    // The address is entered as an IP and not as DNS, since a literal IP is compared with entries
    // of that kind.
    o.certificado = pki->emitir("127.0.0.1", {"IP:127.0.0.1"});
    teste::Kamailio kam(o);
    Ambiente amb;
    OpcoesTls tls;
    tls.arquivo_ancoras = pki->ca().string();
    for (auto nome : {"127.0.0.1", ""}) {
        tls.nome_servidor = nome;
        auto t = amb.abrir(Protocolo::tls, kam.porta_tls(), tls);
        EXPECT_TRUE(t.ok()) << nome << ": " << (t.ok() ? "" : t.erro().exibir());
        if (t.ok()) (*t)->fechar();
    }
    // Same server and same certificate, now asked for by a DNS name. The refusal shows that the
    // successes above came from a real comparison and not from a skipped check.
    tls.nome_servidor = "pbx.test";
    auto t = amb.abrir(Protocolo::tls, kam.porta_tls(), tls);
    ASSERT_FALSE(t.ok());
    EXPECT_NE(t.erro().texto.find("hostname mismatch"), std::string::npos) << t.erro().exibir();
}

// ---- keep-alive ----

struct CasoKeepalive {
    const char* nome;
    // Zero is the case without pings.
    std::chrono::milliseconds intervalo;
    bool sobrevive;
};

void PrintTo(const CasoKeepalive& c, std::ostream* os) { *os << c.nome; }

class KeepAliveTcp : public testing::TestWithParam<CasoKeepalive> {};

TEST_P(KeepAliveTcp, ConexaoOciosaAlemDoTcpConnectionLifetime) {
    auto caso = GetParam();
    teste::OpcoesKamailio o;
    // Three seconds against a ping each second: the traffic has to keep renewing the connection,
    // or it becomes idle for longer than the server allows.
    o.tcp_connection_lifetime = 3;
    teste::Kamailio kam(o);
    Ambiente amb;
    OpcoesTls opcoes;
    opcoes.intervalo_keepalive = caso.intervalo;
    auto s = amb.sessao(Protocolo::tcp, kam.porta(), opcoes);
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 12s);
    ASSERT_TRUE(r.ok() && r->status == 200);
    // O kamailio confere o lifetime no seu próprio timer: a conexão parada cai em ~10 s.
    bool acabou = s->laco.wait_for(20s) == std::future_status::ready;
    EXPECT_EQ(acabou, !caso.sobrevive) << kam.log();
    if (caso.sobrevive) {
        // Registering again proves that the connection still carries requests, which an unfinished
        // loop alone wouldn't show.
        r = amb.registrar(cliente, 12s);
        ASSERT_TRUE(r.ok()) << r.erro().exibir();
        EXPECT_EQ(r->status, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Intervalos, KeepAliveTcp,
                         testing::Values(CasoKeepalive{"ComPingDe1s", 1000ms, true},
                                         CasoKeepalive{"SemPing", 0ms, false}),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- sipp: respostas que o kamailio não dá ----

struct CasoSipp {
    const char* nome;
    int status;
    const char* razao;
    // Header text for the response, which has to bring its own newline.
    const char* extras;
};

void PrintTo(const CasoSipp& c, std::ostream* os) { *os << c.nome; }

class RespostasSipp : public testing::TestWithParam<CasoSipp> {};

TEST_P(RespostasSipp, RespostaFinalChegaComoVeioEReceivedELido) {
    auto caso = GetParam();
    // Only the 202 gets a received parameter, which is why the public address is checked in that
    // case alone.
    teste::Sipp sipp(teste::cenario_resposta_register(caso.status, caso.razao, caso.extras,
                                                      caso.status == 202 ? ";received=192.0.2.7" : ""));
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, sipp.porta());
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 8s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir() << "\n" << sipp.log();
    EXPECT_EQ(r->status, caso.status);
    // sipp exits with 0 when its scenario ran to the end, so this confirms the exchange from the
    // other side as well.
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    if (caso.status == 202) {
        // The value is expected with its plus sign: the response is handed over as it came, and
        // reading the number is left to the caller.
        EXPECT_EQ(valor(*r, "Expires"), "+60");
        ASSERT_TRUE(cliente.endereco_publico());
        EXPECT_EQ(cliente.endereco_publico()->host, "192.0.2.7");
    } else {
        // The 423 itself is what the caller gets, so the client doesn't register again with the
        // longer interval on its own.
        EXPECT_EQ(valor(*r, "Min-Expires"), "600");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cenarios, RespostasSipp,
    testing::Values(CasoSipp{"Aceito202", 202, "Accepted", "Expires: +60\n"},
                    CasoSipp{"IntervaloCurto423", 423, "Interval Too Brief", "Min-Expires: 600\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

// RFC 3261 §22.3: o proxy pede Proxy-Authorization (407) e o registrador Authorization (401);
// a terceira tentativa leva as duas credenciais, cada uma com o seu realm.
TEST(RegistroProxyERegistrador, O407EO401SeAcumulamNaRepeticao) {
    // Builds one receive and send pair of the scenario: the first placeholder is the status line,
    // the second a header. The last_ keywords make sipp copy those headers from the request just
    // received. Since fmt reads the text, a literal brace added here would have to be doubled.
    auto resposta = [](const char* status, const char* desafio) {
        return fmt::format(R"(  <recv request="REGISTER" />
  <send>
    <![CDATA[
SIP/2.0 {}
[last_Via:]
[last_From:]
[last_To:];tag=sipp[pid]
[last_Call-ID:]
[last_CSeq:]
{}
Content-Length: 0

]]>
  </send>
)",
                           status, desafio);
    };
    // Three REGISTERs are expected in this order, answered with 407, 401 and 200. sipp assigns
    // messages to a call by Call-ID, so the scenario only advances if the retries keep it.
    std::string cenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="proxy e registrador">
)" + resposta("407 Proxy Authentication Required", R"(Proxy-Authenticate: Digest realm="proxy.test", nonce="p1", qop="auth")") +
                          resposta("401 Unauthorized", R"(WWW-Authenticate: Digest realm="pbx.test", nonce="r1", qop="auth")") +
                          resposta("200 OK", "Expires: 60") + "</scenario>\n";
    teste::Sipp sipp(cenario);
    Ambiente amb;
    auto gravador = std::make_shared<Gravador>();
    auto s = amb.sessao(Protocolo::udp, sipp.porta(), {}, gravador);
    auto cliente = novo_cliente(*s);
    auto r = amb.registrar(cliente, 8s);
    ASSERT_TRUE(r.ok()) << r.erro().exibir() << "\n" << sipp.log();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    auto enviados = gravador->enviadas("REGISTER");
    ASSERT_EQ(enviados.size(), 3u);
    EXPECT_EQ(enviados[1].contar("Proxy-Authorization"), 1u);
    // At this point only the proxy has issued a challenge, so there is no nonce yet for an
    // Authorization.
    EXPECT_EQ(enviados[1].contar("Authorization"), 0u);
    auto proxy = analisar_autorizacao(*enviados[2].valor("Proxy-Authorization"));
    auto registrador = analisar_autorizacao(*enviados[2].valor("Authorization"));
    ASSERT_TRUE(proxy.ok() && registrador.ok());
    EXPECT_EQ(proxy->realm, "proxy.test");
    // The nonce p1 was used in the second request and again in the third, so its count is 2. The
    // registrar's r1 appears for the first time in the third, so the calculation below uses 1.
    EXPECT_EQ(proxy->nc, 2u) << "o mesmo nonce do proxy pela segunda vez";
    EXPECT_EQ(registrador->realm, "pbx.test");
    // Computes the digest again from its parts, taking from the message only the uri and the
    // random cnonce. The password has to be the one novo_cliente uses by default.
    EXPECT_EQ(registrador->response,
              calcular_response({AlgoritmoDigest::md5, "7001", "pbx.test", "segredo-de-teste", "REGISTER",
                                 registrador->uri, "r1", *registrador->cnonce, 1, "auth", ""}));
}

// ---- log de pacotes ----

TEST(LogPacotesPares, SoComTraceEComARespostaDigestEscondida) {
    teste::Kamailio kam;
    Ambiente amb;
    auto s = amb.sessao(Protocolo::udp, kam.porta(), {}, inspetor_pacotes_sip());
    auto cliente = novo_cliente(*s);
    auto& anel = diagnostico::iniciar_buffer_log();

    diagnostico::substituir_filtro(*diagnostico::FiltroLog::analisar("info"));
    // Marks the place in the log before the registration, so that lines left by earlier work are
    // not examined.
    auto antes = anel.proximo_id() - 1;
    ASSERT_TRUE(amb.registrar(cliente, 12s).ok());
    for (auto& l : anel.linhas_desde(antes)) EXPECT_EQ(l.mensagem.find("[sip pacote"), std::string::npos);

    diagnostico::substituir_filtro(*diagnostico::FiltroLog::analisar("info,app_tui_lib::sip::pacotes=trace"));
    antes = anel.proximo_id() - 1;
    auto r = amb.registrar(cliente, 12s);
    // Restored before the assertions, because a fatal one would leave trace on for the tests that
    // follow.
    diagnostico::substituir_filtro(*diagnostico::FiltroLog::analisar("info"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->status, 200);
    int enviados = 0, recebidos = 0, ocultos = 0;
    // Ends with the start of the request itself, so the line has to show the destination and,
    // right after it, the packet from its first byte.
    auto destino = "[sip pacote >] destino=UDP 127.0.0.1:" + std::to_string(kam.porta()) + "\nREGISTER ";
    for (auto& l : anel.linhas_desde(antes)) {
        if (l.mensagem.rfind(destino, 0) == 0) ++enviados;
        if (l.mensagem.rfind("[sip pacote <] origem=UDP 127.0.0.1:", 0) == 0) ++recebidos;
        auto p = l.mensagem.find("response=");
        // The 401 has no response= in its challenge, so this selects the request that carries
        // credentials.
        if (p != std::string::npos && l.mensagem.find("Authorization:") != std::string::npos) {
            // The 19 characters are response= (9), two quotes and the 8 of <oculto>. Including the
            // closing quote proves that nothing of the digest is left after the mask.
            EXPECT_EQ(l.mensagem.substr(p, 19), "response=\"<oculto>\"");
            ++ocultos;
        }
        // Packets are logged with their CRLFs intact. The check covers each line in the interval,
        // so a log line of any other kind written meanwhile would fail it too.
        EXPECT_NE(l.mensagem.find("\r\n"), std::string::npos);
    }
    // Two sends even though this client has registered before, and only one of them with
    // credentials: the renewal starts bare and waits for a new challenge. The streamed text is
    // built only if the check fails, and then shows the start of each line.
    EXPECT_EQ(enviados, 2) << [&] {
        std::string t;
        for (auto& l : anel.linhas_desde(antes)) t += l.origem + " " + l.nivel + " [" + l.mensagem.substr(0, 160) + "]\n---\n";
        return t;
    }();
    EXPECT_EQ(recebidos, 2);
    EXPECT_EQ(ocultos, 1);
}
