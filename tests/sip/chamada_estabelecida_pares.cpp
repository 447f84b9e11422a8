// A tarefa da chamada estabelecida contra um sipp que, depois de atender o nosso INVITE, manda
// no diálogo: um re-INVITE pondo a chamada em espera (a=sendonly), outro movendo a mídia para
// outra porta, REFER, PUBLISH, OPTIONS e por fim o BYE; noutro cenário, um re-INVITE sem SDP
// cuja resposta vem no ACK; e noutro, re-INVITEs para multicast e broadcast, recusados.
#include "sip/chamada/chamada_estabelecida.hpp"

#include "apoio/plataforma_audio_falsa.hpp"
#include "apoio/sipp.hpp"
#include "midia/porta_rtp.hpp"
#include "sip/pilha/sip_pilha_pares_sessao.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <functional>
#include <regex>
#include <thread>

namespace brivo::sip {
namespace {

using namespace teste_pilha;
using dialogo::CamadaDialogos;
using dialogo::EventoDialogo;

std::string sdp_par(std::uint16_t porta, const char* direcao, const char* ip = "127.0.0.1") {
    return fmt::format("v=0\no=- 2 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 {}\nt=0 0\nm=audio {} RTP/AVP 0\n"
                       "a={}\n",
                       ip, porta, direcao);
}

/// Um pedido do sipp no diálogo (ele é o 7002, que atendeu), com o corpo dado.
std::string pedido(const std::string& metodo, int cseq, const std::string& corpo = {}) {
    return fmt::format(R"(  <send retrans="500">
    <![CDATA[
{0} [$alvo] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:7002@pbx.test>;tag=[pid]sipp
To: <sip:7001@pbx.test>;[$tag]
Call-ID: [call_id]
CSeq: {1} {0}
Contact: <sip:7002@[local_ip]:[local_port]>
Max-Forwards: 70
{2}Content-Length: [len]

{3}]]>
  </send>
)",
                       metodo, cseq, corpo.empty() ? "" : "Content-Type: application/sdp\n", corpo);
}

/// O ACK do par; com corpo, a resposta à nossa oferta (o 2xx de um re-INVITE dele sem SDP).
std::string ack(int cseq, const std::string& corpo = {}) {
    return fmt::format(R"(  <send>
    <![CDATA[
ACK [$alvo] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:7002@pbx.test>;tag=[pid]sipp
To: <sip:7001@pbx.test>;[$tag]
Call-ID: [call_id]
CSeq: {} ACK
Max-Forwards: 70
{}Content-Length: [len]

{}]]>
  </send>
)",
                       cseq, corpo.empty() ? "" : "Content-Type: application/sdp\n", corpo);
}

/// O ACK de uma recusa nossa a um pedido do par: é da transação do INVITE (RFC 3261 §17.1.1.3),
/// com o Via dele, que a recusa devolveu.
std::string ack_de_recusa(int cseq) {
    return fmt::format(R"(  <send>
    <![CDATA[
ACK [$alvo] SIP/2.0
[last_Via:]
From: <sip:7002@pbx.test>;tag=[pid]sipp
To: <sip:7001@pbx.test>;[$tag]
Call-ID: [call_id]
CSeq: {} ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
)",
                       cseq);
}

/// O começo comum: o sipp atende o nosso INVITE com mídia em `porta` e recebe o ACK.
std::string atendimento(std::uint16_t porta = 40002) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"par\">\n"
           "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"sip:7001@[^>;]+\" search_in=\"hdr\" "
           "header=\"Contact:\" assign_to=\"alvo\" />\n      <ereg regexp=\"tag=[^;>]+\" search_in=\"hdr\" "
           "header=\"From:\" assign_to=\"tag\" />\n    </action>\n  </recv>\n" +
           fmt::format(R"(  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:7002@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

{}]]>
  </send>
)",
                       sdp_par(porta, "sendrecv")) +
           "  <recv request=\"ACK\" />\n";
}

std::string cenario(std::uint16_t porta_nova) {
    return atendimento() + pedido("INVITE", 1, sdp_par(40002, "sendonly")) +
           "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"200\" />\n" + ack(1) +
           // Em espera: o teste confere que o nosso RTP parou antes do re-INVITE que retoma.
           "  <pause milliseconds=\"1500\" />\n" + pedido("INVITE", 2, sdp_par(porta_nova, "sendrecv")) +
           "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"200\" />\n" + ack(2) + "  <pause milliseconds=\"600\" />\n" + pedido("REFER", 3) +
           "  <recv response=\"603\" />\n" + pedido("PUBLISH", 4) + "  <recv response=\"501\" />\n" +
           pedido("OPTIONS", 5) + "  <recv response=\"200\" />\n" + pedido("BYE", 6) +
           "  <recv response=\"200\" />\n</scenario>\n";
}

/// Um re-INVITE sem SDP: o nosso 200 oferece, e a resposta no ACK move a mídia para a porta nova.
std::string cenario_sem_oferta(std::uint16_t porta_nova) {
    return atendimento() + "  <pause milliseconds=\"300\" />\n" + pedido("INVITE", 1) +
           "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"200\" />\n" +
           ack(1, sdp_par(porta_nova, "sendrecv")) + "  <pause milliseconds=\"1000\" />\n" +
           pedido("BYE", 2) + "  <recv response=\"200\" />\n</scenario>\n";
}

/// A mídia começa na porta nova; dois re-INVITEs a levariam para multicast e broadcast, e cada
/// um recebe 488. A pausa deixa o teste ver o RTP seguir para a porta de antes.
std::string cenario_destinos_recusados(std::uint16_t porta) {
    std::string c = atendimento(porta);
    int cseq = 0;
    for (const char* ip : {"239.1.2.3", "255.255.255.255"}) {
        ++cseq;
        c += pedido("INVITE", cseq, sdp_par(40004, "sendrecv", ip)) +
             "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"488\" />\n" + ack_de_recusa(cseq);
    }
    return c + "  <pause milliseconds=\"3000\" />\n" + pedido("BYE", cseq + 1) +
           "  <recv response=\"200\" />\n</scenario>\n";
}

std::vector<std::uint64_t> versoes(const std::vector<Mensagem>& ms) {
    std::vector<std::uint64_t> v;
    const std::regex o(R"(o=brivotui \d+ (\d+))");
    std::smatch m;
    for (const auto& x : ms)
        if (std::regex_search(x.corpo, m, o)) v.push_back(std::stoull(m[1]));
    return v;
}

/// A nossa chamada para o sipp atendida, com a mídia no microfone falso e a tarefa da chamada
/// estabelecida rodando; `nova` é a porta para onde o par move a mídia.
class ChamadaComSipp : public ::testing::Test {
protected:
    void iniciar(const std::function<std::string(std::uint16_t)>& montar_cenario) {
        sipp = std::make_unique<teste::Sipp>(montar_cenario(nova.local_endpoint().port()));
        s = amb.sessao(Protocolo::udp, sipp->porta());
        auto camada = CamadaDialogos::criar(s->ep);
        // A porta da camada lida como a recepção do agente a lê: ela roteia os pedidos do par. A
        // camada vai como parâmetro, copiada no quadro da corrotina: capturada, ficaria no lambda,
        // que morre com esta função enquanto a corrotina ainda a lê.
        auto repassar = [](auto camada) -> asio::awaitable<void> {
            while (co_await camada->proximo_convite()) {
            }
        };
        asio::co_spawn(amb.rt.executor(), repassar(camada), asio::detached);

        const auto lo = asio::ip::make_address("127.0.0.1");
        auto porta = midia::abrir_porta_rtp(amb.rt.executor(), lo, lo);
        ASSERT_TRUE(porta.ok()) << porta.erro();
        auto [emissor, eventos] = nucleo::canal_ilimitado<EventoDialogo>();
        dialogo::OpcoesConvite o;
        o.destino = montar_uri_sip("7002", "pbx.test", std::nullopt, Protocolo::udp);
        o.origem = aor_7001;
        o.contato = s->ep->contato("7001");
        o.corpo = porta->oferta;
        auto ini = camada->convidar(std::move(o), emissor);
        ASSERT_TRUE(ini.ok());
        auto desfecho = rodar(amb.rt.executor(), ini->desfecho.receber(), 20s);
        ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho) << sipp->log();

        constexpr midia::ConfiguracaoFluxo mono_8k{8000, 1, midia::FormatoAmostra::F32};
        plataforma = testes::PlataformaAudioFalsa::com_padroes(mono_8k, mono_8k);
        auto iniciada = rodar(amb.rt.executor(),
                              midia::iniciar_midia(plataforma, porta->oferta, porta->socket, "7002", {},
                                                   (**desfecho)->corpo),
                              10s);
        ASSERT_TRUE(iniciada.ok()) << iniciada.erro();
        m = *iniciada;
        // Lida antes de a chamada seguir o diálogo: o re-INVITE do par pode já estar na fila.
        versao_inicial = m->versao_sdp->load();
        auto chamada = std::make_shared<ChamadaAtual>(ChamadaAtual{m, ini->dialogo, nullptr});
        asio::co_spawn(amb.rt.executor(), acompanhar_chamada_estabelecida(chamada, std::move(eventos)),
                       asio::detached);
    }

    /// O microfone falso manda quadros enquanto o par conversa; true quando algum pacote nosso
    /// chegou à porta nova em até 10 s. `durante` roda enquanto isso.
    bool rtp_chega_na_porta_nova(const std::function<void()>& durante = {}) {
        std::atomic<bool> chegou{false};
        std::thread escuta([&] {
            std::array<char, 512> b{};
            ::timeval t{0, 100000};
            ::setsockopt(nova.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            for (int i = 0; i < 100 && !chegou; ++i) chegou = ::recv(nova.native_handle(), b.data(), b.size(), 0) > 0;
        });
        std::atomic<bool> parar_microfone{false};
        std::thread microfone([&] {
            for (int i = 0; i < 250 && !parar_microfone; ++i) {
                std::vector<float> q(160, 0.1f);
                if (!plataforma->capturar(std::span<const float>(q))) break;  // a mídia já parou
                std::this_thread::sleep_for(20ms);
            }
        });
        if (durante) durante();
        escuta.join();
        parar_microfone = true;
        microfone.join();
        return chegou;
    }

    /// As respostas 200 que demos aos re-INVITEs do par.
    std::vector<Mensagem> respostas_reinvite() const {
        std::vector<Mensagem> r;
        for (auto& x : s->gravador->respostas(200))
            if (valor(x, "CSeq").ends_with("INVITE")) r.push_back(x);
        return r;
    }

    /// O BYE do par terminou o diálogo: a mídia parou e o relógio publicou o fim.
    bool encerrada_pelo_bye() const {
        const auto limite = std::chrono::steady_clock::now() + 3s;
        while (!std::holds_alternative<midia::fase_chamada::Encerrada>(m->estado_chamada.atual()) &&
               std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(20ms);
        return std::holds_alternative<midia::fase_chamada::Encerrada>(m->estado_chamada.atual());
    }

    Ambiente amb;
    asio::ip::udp::socket nova{amb.rt.executor(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::unique_ptr<teste::Sipp> sipp;
    decltype(amb.sessao(Protocolo::udp, 0)) s;
    std::shared_ptr<testes::PlataformaAudioFalsa> plataforma;
    std::shared_ptr<midia::MidiaChamada> m;
    std::uint64_t versao_inicial = 0;
};

TEST_F(ChamadaComSipp, RespondeOsPedidosDoParSegueAMidiaEParaNoBye) {
    ASSERT_NO_FATAL_FAILURE(iniciar(cenario));
    const bool chegou = rtp_chega_na_porta_nova([&] {
        // O par pôs a chamada em espera (a=sendonly): depois do nosso 200, nenhum pacote sai.
        const auto limite_espera = std::chrono::steady_clock::now() + 5s;
        while (m->versao_sdp->load() == versao_inicial && std::chrono::steady_clock::now() < limite_espera)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        const auto enviados_em_espera = m->estatisticas().enviados;
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(m->estatisticas().enviados, enviados_em_espera) << "o RTP seguiu para um par em espera";
    });
    EXPECT_TRUE(chegou) << "a mídia não voltou nem seguiu o par para a porta nova";

    ASSERT_EQ(sipp->esperar(15s), 0) << sipp->log();
    const auto respostas = respostas_reinvite();
    ASSERT_EQ(respostas.size(), 2u);
    EXPECT_NE(respostas[0].corpo.find("a=recvonly"), std::string::npos) << respostas[0].corpo;
    EXPECT_NE(respostas[1].corpo.find("a=sendrecv"), std::string::npos) << respostas[1].corpo;
    EXPECT_EQ(versoes(respostas), (std::vector<std::uint64_t>{versao_inicial + 1, versao_inicial + 2}));
    EXPECT_NE(valor(respostas[0], "Contact").find("7001@127.0.0.1"), std::string::npos);
    EXPECT_TRUE(encerrada_pelo_bye());
}

// Um re-INVITE sem SDP (uma central que re-ancora a mídia): o nosso 200 leva a oferta, e a
// resposta que vem no ACK leva o nosso RTP para o endereço novo.
TEST_F(ChamadaComSipp, RespostaNoAckDeReinviteSemSdpMoveAMidia) {
    ASSERT_NO_FATAL_FAILURE(iniciar(cenario_sem_oferta));
    EXPECT_TRUE(rtp_chega_na_porta_nova()) << "a mídia não seguiu a resposta do ACK";

    ASSERT_EQ(sipp->esperar(15s), 0) << sipp->log();
    const auto respostas = respostas_reinvite();
    ASSERT_EQ(respostas.size(), 1u);
    EXPECT_NE(respostas[0].corpo.find("m=audio"), std::string::npos) << respostas[0].corpo;
    EXPECT_NE(respostas[0].corpo.find("a=sendrecv"), std::string::npos) << respostas[0].corpo;
    EXPECT_EQ(versoes(respostas), (std::vector<std::uint64_t>{versao_inicial + 1}));
    EXPECT_TRUE(encerrada_pelo_bye());
}

// Um re-INVITE que levaria a mídia para multicast ou broadcast recebe 488: a sessão fica como
// estava, com o nosso RTP na porta de antes e a versão do nosso SDP onde estava.
TEST_F(ChamadaComSipp, ReinviteParaMulticastOuBroadcastRecebe488EAMidiaFica) {
    ASSERT_NO_FATAL_FAILURE(iniciar(cenario_destinos_recusados));
    // O microfone falso ainda não mandou nada: o RTP que chegar depois das recusas é de depois.
    const auto limite = std::chrono::steady_clock::now() + 10s;
    auto recusas = [&] {
        std::size_t n = 0;
        for (const auto& r : s->gravador->respostas(488)) n += valor(r, "CSeq") == "2 INVITE";
        return n;
    };
    while (recusas() == 0 && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(20ms);
    ASSERT_GT(recusas(), 0u) << sipp->log();
    EXPECT_TRUE(rtp_chega_na_porta_nova()) << "a mídia saiu do endereço de antes";

    ASSERT_EQ(sipp->esperar(15s), 0) << sipp->log();
    EXPECT_TRUE(respostas_reinvite().empty());
    EXPECT_EQ(m->versao_sdp->load(), versao_inicial);
    EXPECT_TRUE(encerrada_pelo_bye());
}

}  // namespace
}  // namespace brivo::sip
