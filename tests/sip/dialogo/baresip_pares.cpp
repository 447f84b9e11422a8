// Um baresip de verdade registrado como 7002 no mesmo kamailio proxy (record_route, 407 aos
// INVITEs do 7001, loose_route, lookup) em que falamos como 7001: a chamada nos dois sentidos,
// a espera pedida por ele num re-INVITE, o BYE de cada lado e as tabelas vazias no fim.
#include "sip/dialogo/camada.hpp"

#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/sinal_audio.hpp"
#include "proxy_apoio.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

using namespace brivo;
using namespace brivo::sip::dialogo;
using namespace brivo::teste_pilha;
using namespace brivo::teste_dialogo;
using sip::pilha::Mensagem;

namespace {

/// A resposta a uma oferta do par: PCMU, com a direção dada (o baresip confere o SDP do 200).
std::string resposta_sdp(int versao, const char* direcao) {
    return fmt::format("v=0\r\no=- 1 {} IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na={}\r\n",
                       versao, direcao);
}

/// Um kamailio de chamadas e um baresip registrado nele como 7002 (atende sozinho).
struct Pares {
    teste::Kamailio kamailio;
    std::filesystem::path dir = teste::diretorio_de_par("baresip-dialogo");
    std::unique_ptr<teste::Baresip> baresip;

    Pares() : kamailio(opcoes()) {
        teste::escrever_wav(dir / "silencio.wav", std::vector<std::int16_t>(8000 * 30, 0));
        baresip = std::make_unique<teste::Baresip>(
            dir / "silencio.wav",
            fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass=segredo-de-teste;regint=300;answermode=auto",
                        kamailio.porta()));
    }
    static teste::OpcoesKamailio opcoes() {
        teste::OpcoesKamailio o;
        o.chamadas = true;
        return o;
    }
    /// Espera o 200 do REGISTER do baresip (ele o escreve no log).
    bool registrado() const {
        const auto limite = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limite) {
            if (baresip->log().find("200 OK") != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string logs() const { return "--- kamailio\n" + kamailio.log() + "--- baresip\n" + baresip->log(); }
};

/// O ACK recebido com o número de CSeq dado, esperado até o prazo.
bool ack_recebido(Gravador& g, const std::string& numero) {
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limite) {
        for (auto& m : g.recebidas("ACK"))
            if (valor(m, "CSeq") == numero + " ACK") return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(CamadaBaresip, NossoInviteDesafiadoEAtendidoComEsperaDoParEByePelaRota) {
    Pares p;
    ASSERT_TRUE(p.registrado()) << p.logs();
    Ambiente amb;
    auto a = amb.sessao(Protocolo::udp, p.kamailio.porta());
    auto ca = CamadaDialogos::criar(a->ep);
    auto convites = ler_porta(amb.rt.executor(), ca);
    Canal canal = nucleo::canal_ilimitado<EventoDialogo>();

    OpcoesConvite o;
    o.destino = aor_7002;
    o.origem = aor_7001;
    o.contato = a->ep->contato("7001");
    o.corpo = sdp_teste;
    o.credencial = CredencialDigest{"7001", "segredo-de-teste", std::nullopt};
    auto ini = ca->convidar(std::move(o), canal.first);
    ASSERT_TRUE(ini.ok());
    auto d = ini->dialogo;
    auto desfecho = rodar(amb.rt.executor(), ini->desfecho.receber(), 20s);
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho) << p.logs();
    EXPECT_EQ((**desfecho)->status, 200);
    ASSERT_TRUE(esperar_evento(canal.second, TipoEvento::confirmed));

    // Desafiado pelo proxy, retentado com CSeq+1; o ACK do 200 vai pela rota até o contato dele.
    auto invites = a->gravador->enviadas_sem_repeticao("INVITE");
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(valor(invites[1], "CSeq"), "2 INVITE");
    EXPECT_FALSE(valor(invites[1], "Proxy-Authorization").empty());
    EXPECT_EQ(valor(invites[1], "Call-ID"), valor(invites[0], "Call-ID"));
    auto acks = a->gravador->enviadas_sem_repeticao("ACK");
    ASSERT_EQ(acks.size(), 2u);  // o do 407 (da transação) e o do 200 (do diálogo)
    EXPECT_EQ(valor(acks[1], "CSeq"), "2 ACK");
    EXPECT_NE(valor(acks[1], "Route").find(std::to_string(p.kamailio.porta())), std::string::npos);
    EXPECT_NE(valor(acks[1], "Route").find(";lr"), std::string::npos);
    EXPECT_NE(acks[1].uri.find(std::to_string(p.baresip->porta_sip())), std::string::npos) << acks[1].uri;

    // A espera pedida pelo baresip: re-INVITE como evento, nosso 200 com a resposta, o ACK dele.
    auto resposta = p.baresip->comando("hold");
    ASSERT_NE(resposta.find("\"ok\":true"), std::string::npos) << resposta << p.logs();
    auto up = esperar_evento(canal.second, TipoEvento::updated);
    ASSERT_TRUE(up) << p.logs();
    EXPECT_NE(up->transacao->requisicao().corpo.find("a=sendonly"), std::string::npos);
    auto ok = up->transacao->montar_resposta(200);
    ok.adicionar("Contact", "<" + escrever(a->ep->contato("7001")) + ">");
    ok.adicionar("Content-Type", "application/sdp");
    ok.corpo = resposta_sdp(2, "recvonly");
    up->transacao->responder(std::move(ok));
    const auto cseq = valor(up->transacao->requisicao(), "CSeq");
    EXPECT_TRUE(ack_recebido(*a->gravador, cseq.substr(0, cseq.find(' ')))) << p.logs();
    EXPECT_EQ(d->fase(), Fase::confirmed);

    // Nosso BYE pela rota; o diálogo acaba e sai da tabela.
    auto fim = bye_em_segundo_plano(amb.rt.executor(), d);
    ASSERT_EQ(fim.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(fim.get()) << p.logs();
    EXPECT_TRUE(esperar_evento(canal.second, TipoEvento::terminated));
    auto byes = a->gravador->enviadas_sem_repeticao("BYE");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_NE(valor(byes[0], "Route").find(";lr"), std::string::npos);
    EXPECT_EQ(ca->quantos(), 0u);
}

TEST(CamadaBaresip, InviteDoParPeloProxyAtendidoComRingEByeDele) {
    Pares p;
    ASSERT_TRUE(p.registrado()) << p.logs();
    Ambiente amb;
    auto a = amb.sessao(Protocolo::udp, p.kamailio.porta());
    ClienteRegistro registro(a->ep, CredencialDigest{"7001", "segredo-de-teste", std::nullopt});
    registro.definir_contato(a->ep->contato("7001"));
    auto reg = rodar(amb.rt.executor(), registro.registrar(aor_7001, 300), 20s);
    ASSERT_TRUE(reg.ok() && reg->status == 200) << p.logs();
    auto ca = CamadaDialogos::criar(a->ep);
    auto convites = ler_porta(amb.rt.executor(), ca);
    Canal canal = nucleo::canal_ilimitado<EventoDialogo>();

    auto r = p.baresip->comando("dial", fmt::format("sip:7001@127.0.0.1:{}", p.kamailio.porta()));
    ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r << p.logs();
    auto tx = proximo_convite(convites);
    ASSERT_EQ(tx->requisicao().metodo, "INVITE");
    EXPECT_NE(valor(tx->requisicao(), "Record-Route").find(std::to_string(p.kamailio.porta())),
              std::string::npos);
    auto s = rodar(amb.rt.executor(), ca->servidor(tx, canal.first, a->ep->contato("7001")), 10s);
    ASSERT_TRUE(s.ok()) << s.erro().exibir();
    auto d = *s;
    ASSERT_TRUE(rodar(amb.rt.executor(), d->tocar(), 10s).ok());
    ASSERT_TRUE(rodar(amb.rt.executor(), d->aceitar({{"Content-Type", "application/sdp"}}, resposta_sdp(1, "sendrecv")), 10s).ok());
    ASSERT_TRUE(esperar_evento(canal.second, TipoEvento::confirmed)) << "o ACK não chegou\n" << p.logs();
    EXPECT_EQ(a->gravador->respostas(180).size(), 1u);
    EXPECT_GE(a->gravador->respostas(200).size(), 1u);
    EXPECT_EQ(ca->quantos(), 1u);

    // O BYE dele, pela rota, encerra o diálogo com o nosso 200.
    r = p.baresip->comando("hangup");
    ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r << p.logs();
    auto fim = esperar_evento(canal.second, TipoEvento::terminated);
    ASSERT_TRUE(fim) << p.logs();
    ASSERT_TRUE(fim->transacao);
    EXPECT_EQ(fim->transacao->requisicao().metodo, "BYE");
    EXPECT_NE(fim->motivo.find("BYE"), std::string::npos) << fim->motivo;
    EXPECT_EQ(ca->quantos(), 0u);
}

}  // namespace
