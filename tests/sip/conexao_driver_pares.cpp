// sip_conectar, sip_estado e sip_desconectar pelo driver sem janela, contra o kamailio de
// teste em 127.0.0.1 (domínio pbx.test), com o tempo real do agente.
#include "apoio/kamailio.hpp"
#include "apoio/pki_teste.hpp"
#include "sip_pelo_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivo::sip {
namespace {

// We ask for 3600 s and the central grants 300, so the state must show the granted value. Over UDP
// the renewal comes at 45 s, far ahead of that expiry; the TCP test below expects 240 s for the
// same grant.
TEST_F(SipPeloDriver, UdpRegistraComAValidadeDaCentralERenovaEm45s) {
    teste::Kamailio kam;  // max_expires 300
    // A resposta é o estado copiado logo depois de a tarefa de registro começar: quase sempre
    // conectando, mas numa central em loopback o 200 pode chegar antes da cópia.
    const auto resposta = pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}}).value("ok", Json());
    EXPECT_TRUE(resposta == (Json{{"estado", "conectando"}}) ||
                resposta == (Json{{"estado", "registrado"}, {"expira_seg", 300}}))
        << resposta.dump();
    EXPECT_NE(log().find("[sip] registrando 7001@pbx.test via 127.0.0.1:" + std::to_string(kam.porta()) +
                         " (expira em 3600s)"),
              std::string::npos);
    EXPECT_NE(log().find("[sip] transporte UDP pronto em UDP 127.0.0.1:"), std::string::npos);
    auto e = esperar_estado(registrado, 10s);
    EXPECT_EQ(e, (Json{{"estado", "registrado"}, {"expira_seg", 300}}));
    EXPECT_TRUE(esperar_log("[sip] registrado por 300s (pedimos 3600s), renova em 45s", 2s)) << log();
    EXPECT_EQ(contar("[sip] a central enxerga este cliente como 127.0.0.1"), 1u);

    // Disconnecting twice must succeed both times, but the second call finds no session, so the
    // count of "encerrando o registro" lines stays at 1.
    auto fim = pedir("sip_desconectar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null()) << fim.dump();
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
    EXPECT_EQ(contar("[sip] encerrando o registro na central"), 1u);
    fim = pedir("sip_desconectar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null()) << fim.dump();
    EXPECT_EQ(contar("[sip] encerrando o registro na central"), 1u) << "sem sessão, nada no log";
}

// A mesma conta de novo (a página que recarregou) mantém a sessão registrada; outra conta (aqui,
// outro transporte) a derruba antes de registrar.
TEST_F(SipPeloDriver, TcpRenovaEm240sEMesmaContaMantemOutraDerruba) {
    teste::Kamailio kam;
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp")}});
    esperar_estado(registrado, 10s);
    EXPECT_TRUE(esperar_log("[sip] registrado por 300s (pedimos 3600s), renova em 240s", 2s)) << log();
    // Unlike the first call, this one can demand an exact answer: the session is already
    // registered and is kept, so the reply is its current state.
    EXPECT_EQ(pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp")}}).value("ok", Json()),
              (Json{{"estado", "registrado"}, {"expira_seg", 300}}));
    EXPECT_EQ(contar("[sip] derrubando o registro anterior antes de reconectar"), 0u) << log();
    EXPECT_EQ(contar("[sip] a mesma conta já está conectada (Registrado { expira_seg: 300 }): o registro e as "
                     "chamadas continuam"),
              1u)
        << log();
    // One "transporte TCP pronto" line after two connects shows that the repeated account reused
    // the open connection instead of replacing it.
    EXPECT_EQ(contar("[sip] transporte TCP pronto"), 1u) << log();
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}});
    EXPECT_EQ(contar("[sip] derrubando o registro anterior antes de reconectar"), 1u);
    esperar_estado(registrado, 10s);
}

// O 200 lista todas as ligações do usuário; a do outro aparelho, de uma hora, não vale para nós.
TEST_F(SipPeloDriver, RenovacaoSegueANossaLigacaoENaoADeOutroAparelho) {
    // The order matters: the other device must register while the central still grants 3600 s, and
    // the limit drops to 300 before we register. The 200 we get then lists two bindings with
    // different expiries, and taking the wrong one would show 3600 instead of 300.
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.max_expires = 3600;
    teste::Kamailio kam(opcoes_kam);
    // A second driver process with its own log file plays the other device, on the same account.
    testes::ProcessoDriver outro({}, ambiente({}), arquivo_log_ + ".outro");
    outro.enviar(Json{{"id", 1}, {"cmd", "sip_conectar"}, {"args", {{"conta", conta(kam.porta(), "tcp", 3600)}}}}.dump());
    outro.ler_resposta();
    // Waits up to 5 s (50 × 100 ms) for the REGISTER to show up in the central's log. The extra
    // half second after it gives the registration time to finish before the limit changes.
    for (int i = 0; i < 50 && kam.log().find("REQ REGISTER") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(kam.mudar_max_expires(300));
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp", 3600)}});
    EXPECT_EQ(esperar_estado(registrado, 10s), (Json{{"estado", "registrado"}, {"expira_seg", 300}}));
    EXPECT_TRUE(esperar_log("[sip] registrado por 300s (pedimos 3600s), renova em 240s", 2s)) << log();
    std::filesystem::remove(arquivo_log_ + ".outro");
}

TEST_F(SipPeloDriver, RecusaDaCentralAparecendoNaHora) {
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.modo = teste::ModoKamailio::proibido_403;
    teste::Kamailio kam(opcoes_kam);
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}});
    auto e = esperar_estado(com_estado("falha"), 5s);
    // `respondeu` is true because the 403 is an answer from the central; the dropped connection
    // and the timeout tested further down give false.
    EXPECT_EQ(e, (Json{{"estado", "falha"}, {"motivo", "Usuário ou senha recusados pela central."}, {"respondeu", true}}));
    // "Reconectar" com a mesma conta refaz a sessão em falha.
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}});
    EXPECT_EQ(contar("[sip] derrubando o registro anterior antes de reconectar"), 1u) << log();
}

TEST_F(SipPeloDriver, ServidorOuUsuarioEmBrancoFalhaSemSessao) {
    // An address made of blanks counts as missing. The error comes back in the reply itself and no
    // session is left behind, so the state remains "desconectado" and not "falha".
    auto r = pedir("sip_conectar", {{"conta", conta(5060, "udp", 3600, "   ")}});
    EXPECT_EQ(r.value("erro", ""), "Error: Informe o endereço da central.");
    EXPECT_NE(log().find("[sip] registro recusado: Error: Informe o endereço da central."), std::string::npos);
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
    teste::Kamailio kam;
    auto sem_usuario = conta(kam.porta(), "tcp");
    sem_usuario["usuario"] = "  ";
    EXPECT_EQ(pedir("sip_conectar", {{"conta", sem_usuario}}).value("erro", ""), "Error: Informe o usuário do ramal.");
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
    // Transport names are case-sensitive: "UDP" is refused, and the error lists the accepted
    // spellings.
    auto maiuscula = conta(5060, "UDP");
    EXPECT_NE(pedir("sip_conectar", {{"conta", maiuscula}}).value("erro", "").find("`udp`, `tcp`, `tls`, `auto`"),
              std::string::npos);
}

// Runs the driver with SSL_CERT_FILE pointing to the test CA, so that certificates issued by
// `pki()` pass verification. The variable goes to the base constructor because it belongs to the
// environment the driver is given.
class SipTlsPeloDriver : public SipPeloDriver {
protected:
    SipTlsPeloDriver() : SipPeloDriver({{"SSL_CERT_FILE", pki().ca().string()}}) {}
    // Static because the constructor calls it while the base is still being built. The local
    // static creates the CA on first use and keeps it for the other TLS tests of the process, so
    // the driver and the central agree on the same issuer.
    static teste::PkiTeste& pki() {
        static teste::PkiTeste p(teste::diretorio_de_par("pki-sip"));
        return p;
    }
};

TEST_F(SipTlsPeloDriver, TlsComAAcDeTesteRegistraENomeErradoFalha) {
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.certificado = pki().emitir("pbx.test", {"DNS:pbx.test"});
    teste::Kamailio kam(opcoes_kam);
    pedir("sip_conectar", {{"conta", conta(kam.porta_tls(), "tls")}});
    esperar_estado(registrado, 10s);
    EXPECT_NE(log().find("[sip] transporte TLS pronto em TLS 127.0.0.1:"), std::string::npos);

    auto errada = conta(kam.porta_tls(), "tls");
    errada["dominio"] = "outro.test";
    auto r = pedir("sip_conectar", {{"conta", errada}}).value("erro", "");
    // `rfind(x, 0) == 0` tests for a prefix: the text after it comes from the TLS library, and of
    // that part the test requires just the word "mismatch".
    EXPECT_EQ(r.rfind("Error: Não foi possível abrir a conexão TLS com 127.0.0.1:" + std::to_string(kam.porta_tls()) + ": ", 0), 0u) << r;
    EXPECT_NE(r.find("mismatch"), std::string::npos) << r;
}

// A central reinicia na mesma porta. Enquanto a conexão está caída, o estado é a falha de
// conexão caída; depois o ramal abre outra conexão sozinho, na primeira espera do recuo (5 s;
// a segunda só viria 15 s depois dela). Desconectado durante a queda, nada mais vai à central.
class CentralQueReinicia : public SipTlsPeloDriver, public ::testing::WithParamInterface<const char*> {};

TEST_P(CentralQueReinicia, ConexaoCaidaFicaEmFalhaEVoltaSozinhaAteDesconectar) {
    const std::string transporte = GetParam();
    // The certificate is needed for the TLS run alone; the TCP run uses the plain port of a
    // central without one.
    teste::OpcoesKamailio opcoes_kam;
    if (transporte == "tls") opcoes_kam.certificado = pki().emitir("pbx.test", {"DNS:pbx.test"});
    teste::Kamailio kam(opcoes_kam);
    pedir("sip_conectar", {{"conta", conta(transporte == "tls" ? kam.porta_tls() : kam.porta(), transporte)}});
    esperar_estado(registrado, 10s);

    const Json caida{{"estado", "falha"}, {"motivo", "A conexão com a central caiu. Reconecte o ramal."}, {"respondeu", false}};
    kam.parar();
    EXPECT_EQ(esperar_estado(com_estado("falha"), 10s), caida);
    EXPECT_EQ(contar("[sip] a pilha SIP encerrou sozinha; o ramal ficou sem registro"), 1u);
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), caida) << "a falha fica enquanto a conexão não volta";
    kam.reiniciar();
    // The 12 s limit separates the two attempts: the first comes about 5 s after the drop, the
    // second would come near 20 s (5 + 15). Registering within it proves that the first attempt
    // was enough.
    EXPECT_EQ(esperar_estado(registrado, 12s), (Json{{"estado", "registrado"}, {"expira_seg", 300}}));
    EXPECT_EQ(contar("[sip] a conexão com a central caiu; nova tentativa em 5s"), 1u) << log();

    // Second drop, now with a disconnect before the central returns: the pending retry has to be
    // cancelled along with the session.
    kam.parar();
    EXPECT_EQ(esperar_estado(com_estado("falha"), 10s), caida);
    pedir("sip_desconectar");
    kam.reiniciar();
    std::this_thread::sleep_for(7s);  // passada a primeira espera do recuo
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
    // The earlier runs of this central did receive REGISTERs, so this check relies on the log
    // covering just the run since the last `reiniciar`.
    EXPECT_EQ(kam.log().find("REQ REGISTER"), std::string::npos) << kam.log();
}

INSTANTIATE_TEST_SUITE_P(TcpETls, CentralQueReinicia, ::testing::Values("tcp", "tls"));

// ---- pares falsos em 127.0.0.1: só o que o kamailio não sabe fazer ----

namespace falso {

// Binds a loopback socket and hands the descriptor to the caller, who must close it. Port 0 lets
// the kernel pick a free one, read back with `porta_de`. A failed bind uses ADD_FAILURE because
// ASSERT macros cannot be used in a function that returns a value; the descriptor is returned even
// then.
int socket_preso(int tipo, std::uint16_t porta) {
    int fd = ::socket(AF_INET, tipo | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << porta;
    return fd;
}

std::uint16_t porta_de(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Non-blocking, so `connect` returns at once even when the handshake will not complete. Its result
// is ignored: the caller wants the attempt started, not its outcome.
int conectar(std::uint16_t porta) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

/// Uma central que descarta todo datagrama UDP e, por TCP, aceita e fecha em seguida.
class CentralQueDescarta {
public:
    // TCP goes first to obtain a port from the kernel, and UDP then takes the same number, since
    // an account has a single port for either transport. The UDP socket is bound but not read:
    // datagrams are accepted by the kernel and go unanswered, where a closed port would give an
    // ICMP error. `listen` must come before the thread, or `accept` would fail and end it.
    CentralQueDescarta() {
        tcp_ = socket_preso(SOCK_STREAM, 0);
        porta_ = porta_de(tcp_);
        udp_ = socket_preso(SOCK_DGRAM, porta_);
        ::listen(tcp_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(tcp_, nullptr, nullptr);
                if (c < 0) return;
                ::close(c);
            }
        });
    }
    // The shutdown wakes the thread blocked in `accept`, which then fails and leaves the loop. The
    // descriptors are closed after the join, so the thread cannot call `accept` on a number
    // already reused.
    ~CentralQueDescarta() {
        ::shutdown(tcp_, SHUT_RDWR);
        thread_.join();
        ::close(tcp_);
        ::close(udp_);
    }
    std::uint16_t porta() const { return porta_; }

private:
    int tcp_ = -1, udp_ = -1;
    std::uint16_t porta_ = 0;
    std::thread thread_;
};

/// Uma porta TCP que nunca completa um handshake: a fila de aceitação cheia descarta os SYN.
class BuracoNegroTcp {
public:
    // With a backlog of 0 Linux still queues one finished connection, so a single client would do
    // to fill it; three leave a margin. The pause lets those handshakes settle before the driver
    // tries its own.
    BuracoNegroTcp() {
        fd_ = socket_preso(SOCK_STREAM, 0);
        ::listen(fd_, 0);
        for (int i = 0; i < 3; ++i) clientes_.push_back(conectar(porta_de(fd_)));
        std::this_thread::sleep_for(200ms);
    }
    ~BuracoNegroTcp() {
        for (int c : clientes_) ::close(c);
        ::close(fd_);
    }
    std::uint16_t porta() const { return porta_de(fd_); }

private:
    int fd_ = -1;
    // Kept open for the life of the object: they hold the queue full, as nobody calls `accept`.
    std::vector<int> clientes_;
};

}  // namespace falso

// The connect is sent raw, with id 100, because `pedir` would wait for its reply. The state query
// must be answered first, and the next line read is then the delayed reply, recognised by its id.
// The 10 s limit leaves room for the 6 s connection timeout.
TEST_F(SipPeloDriver, TcpNumBuracoNegroEsgotaOs6sEOEstadoRespondeNoMeioTempo) {
    falso::BuracoNegroTcp buraco;
    driver_.enviar(Json{{"id", 100}, {"cmd", "sip_conectar"}, {"args", {{"conta", conta(buraco.porta(), "tcp")}}}}.dump());
    std::this_thread::sleep_for(300ms);
    // O estado responde antes da conexão terminar: nenhum comando espera a tentativa.
    auto estado = pedir("sip_estado");
    EXPECT_EQ(estado.value("ok", Json()), (Json{{"estado", "conectando"}}));
    auto r = driver_.ler_resposta(10s);
    EXPECT_EQ(r.value("id", 0), 100);
    EXPECT_EQ(r.value("erro", ""),
              "Error: Tempo esgotado ao abrir a conexão TCP com 127.0.0.1:" + std::to_string(buraco.porta()));
    // A connection that could not be opened leaves no session, so the state goes back to
    // "desconectado" instead of staying in "falha".
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()), (Json{{"estado", "desconectado"}}));
}

// In automatic mode TCP is tried first, fails here, and UDP takes over. The reply already carries
// the final "registrado", unlike the fixed-transport connects that may answer "conectando", hence
// the longer 20 s limit. The second session must start with UDP, so the count of TCP failures
// stays at 1.
TEST_F(SipPeloDriver, AutomaticoContraCentralSoUdpLembraOUdp) {
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.tcp = false;
    teste::Kamailio kam(opcoes_kam);
    auto r = pedir("sip_conectar", {{"conta", conta(kam.porta(), "auto")}}, 20s);
    EXPECT_EQ(r.value("ok", Json()).value("estado", ""), "registrado") << r.dump();
    EXPECT_NE(log().find("[sip] automático: TCP não abriu (Error: Não foi possível abrir a conexão TCP com 127.0.0.1:"),
              std::string::npos)
        << log();
    EXPECT_EQ(contar("[sip] automático: a central respondeu por UDP"), 1u);
    EXPECT_EQ(contar("começando por"), 0u);
    // A memória do transporte vale para a próxima sessão (a mesma conta conectada ficaria como está).
    pedir("sip_desconectar");
    r = pedir("sip_conectar", {{"conta", conta(kam.porta(), "auto")}}, 20s);
    EXPECT_EQ(r.value("ok", Json()).value("estado", ""), "registrado") << r.dump();
    EXPECT_EQ(contar("[sip] automático: começando por UDP, que funcionou antes"), 1u);
    EXPECT_EQ(contar("[sip] automático: TCP não abriu"), 1u) << "a segunda começa pelo UDP";
}

// Covers the probe in three situations: without a session, which is an error, against a central
// that answers, and against one that accepts and discards. The whole report is compared, so a
// change in its wording has to be repeated here.
TEST_F(SipPeloDriver, SondaDaCentralAbertaEDaQueDescarta) {
    EXPECT_EQ(pedir("sip_sondar").value("erro", ""), "Conecte o ramal antes de testar a central.");
    {
        teste::Kamailio kam;
        pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp")}});
        esperar_estado(registrado, 10s);
        auto p = std::to_string(kam.porta());
        auto r = pedir("sip_sondar", Json::object(), 20s);
        EXPECT_EQ(r.value("ok", ""), "Central: 127.0.0.1:" + p + " · domínio SIP: pbx.test\nUDP " + p +
                                         ": respondeu\nTCP " + p + ": respondeu\nTLS " + p +
                                         ": não estabeleceu\nA central responde: o caminho de rede está aberto.");
        // O relatório chega à janela de diagnóstico pelo log em memória, com as quebras de linha.
        bool no_anel = false;
        // Reads the log from the start and looks for an entry beginning with the heading followed
        // by the same report that the command returned.
        for (const auto& l : pedir("log_linhas", {{"desde", 0}}).value("ok", Json::array()))
            no_anel = no_anel || l.value("mensagem", "").rfind("[sip] sondagem sob demanda:\n" + r.value("ok", ""), 0) == 0;
        EXPECT_TRUE(no_anel);
        EXPECT_EQ(esperar_estado(registrado, 1s).value("estado", ""), "registrado") << "a sonda não toca a sessão";
    }
    falso::CentralQueDescarta central;
    // Registration cannot succeed here, and the test does not wait for it: a session in progress
    // is enough for the probe to know which central to test.
    pedir("sip_conectar", {{"conta", conta(central.porta(), "udp")}});
    auto p = std::to_string(central.porta());
    auto r = pedir("sip_sondar", Json::object(), 20s);
    // The expected message has runs of 14 spaces at these two points, and the comparison is exact.
    const std::string gap(14, ' ');
    EXPECT_EQ(r.value("ok", ""), "Central: 127.0.0.1:" + p + " · domínio SIP: pbx.test\nUDP " + p +
                                     ": sem resposta\nTCP " + p +
                                     ": conectou mas não respondeu (a central recebeu e descartou)\nTLS " + p +
                                     ": não estabeleceu\nA conexão TCP foi aceita e a central não respondeu. O pacote "
                                     "chega até ela," +
                                     gap + "então não é bloqueio de rede: confirme com quem administra o PABX se este IP" +
                                     gap + "está liberado e se não há bloqueio por excesso de tentativas.");
}

// Each test account goes to another central, or to none, while the registered session stays on
// `kam`; the last line checks that it is still registered after the three failures.
TEST_F(SipPeloDriver, TesteDeRegistroNaoTocaASessaoAtual) {
    teste::Kamailio kam;
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "tcp")}});
    esperar_estado(registrado, 10s);

    teste::OpcoesKamailio opcoes_recusa;
    opcoes_recusa.modo = teste::ModoKamailio::proibido_403;
    teste::Kamailio recusa(opcoes_recusa);
    auto r = pedir("sip_testar", {{"conta", conta(recusa.porta(), "udp")}}, 20s);
    EXPECT_EQ(r.value("ok", Json()),
              (Json{{"estado", "falha"}, {"motivo", "Usuário ou senha recusados pela central."}, {"respondeu", true}}));

    teste::OpcoesKamailio opcoes_mudo;
    opcoes_mudo.modo = teste::ModoKamailio::silencioso;
    teste::Kamailio mudo(opcoes_mudo);
    r = pedir("sip_testar", {{"conta", conta(mudo.porta(), "udp")}}, 20s);
    // Silence and refusal differ in `respondeu`: the 403 above gives true, the timeout gives
    // false.
    EXPECT_EQ(r.value("ok", Json()), (Json{{"estado", "falha"},
                                            {"motivo", "A central não respondeu dentro do tempo limite."},
                                            {"respondeu", false}}));
    // `sip_conectar` returns a missing address as `erro`; `sip_testar` returns it under `ok`, as a
    // "falha" state whose reason wraps the same message.
    r = pedir("sip_testar", {{"conta", conta(5060, "udp", 60, "")}});
    EXPECT_EQ(r.value("ok", Json()), (Json{{"estado", "falha"},
                                            {"motivo", "Falha na conexão: Error: Informe o endereço da central."},
                                            {"respondeu", false}}));
    EXPECT_EQ(pedir("sip_estado").value("ok", Json()).value("estado", ""), "registrado");
}

}  // namespace
}  // namespace brivo::sip
