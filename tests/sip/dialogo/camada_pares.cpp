// A camada de diálogos contra sipp em 127.0.0.1: INVITE nosso com 407, rotas do Record-Route,
// re-INVITE e BYE; CANCEL retido até a provisória e com o branch do INVITE autenticado; 200 que
// cruza o CANCEL; e, como servidor, 180/200 até o ACK, BYE do par, CANCEL do par e a falta do ACK.
#include "sip/dialogo/camada.hpp"

#include "sip/pilha/sip_pilha_pares_sessao.hpp"

#include "apoio/sipp.hpp"
#include "dialogo_apoio.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/via.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <fmt/format.h>

#include <thread>

using namespace brivo;
using namespace brivo::sip::dialogo;
using namespace brivo::teste_pilha;
using namespace brivo::teste_dialogo;
using sip::pilha::Mensagem;
using namespace asio::experimental::awaitable_operators;

namespace {

// The body goes in as a format argument, so braces inside it are copied as they are and need no
// doubling.
std::string xml(const char* nome, const std::string& corpo) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"{}\">\n{}\n</scenario>\n",
                       nome, corpo);
}

/// Uma resposta do sipp à última requisição recebida, com a tag dele no To quando `tag`.
std::string resposta(const std::string& linha, bool tag, const std::string& extras = {}, bool sdp = false) {
    // The [last_...] keywords make sipp copy headers from the message it received last, so this
    // step has to follow the recv it answers. Each header in extras must end with its own newline,
    // because Content-Length is glued right after it. Pass tag as false inside an established
    // dialog: the copied To already carries the tag there, and true would append a second one.
    return fmt::format(R"(  <send>
    <![CDATA[
SIP/2.0 {}
[last_Via:]
[last_From:]
[last_To:]{}
[last_Call-ID:]
[last_CSeq:]
{}{}Content-Length: [len]

{}]]>
  </send>
)",
                       linha, tag ? ";tag=[pid]sipp" : "", extras,
                       sdp ? "Content-Type: application/sdp\n" : "",
                       sdp ? "v=0\no=- 2 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 40002 RTP/AVP 0\n" : "");
}

// The order matters to the route check: the caller's route set is the reverse of Record-Route, so
// r=um, written last, must become the first Route. The alvo=1 parameter marks the Contact, which
// lets a test recognise requests sent to that target.
const char* record_routes = "Record-Route: <sip:127.0.0.1:[local_port];lr;r=dois>\n"
                     "Record-Route: <sip:127.0.0.1:[local_port];lr;r=um>\n"
                     "Contact: <sip:200@[local_ip]:[local_port];alvo=1>\n";

// Members are destroyed in reverse order: the layer's reference goes first, then the session with
// its endpoint, and the environment that runs them last. Keep this order when adding fields.
struct Par {
    Ambiente amb;
    std::unique_ptr<Sessao> s;
    std::shared_ptr<CamadaDialogos> camada;

    explicit Par(std::uint16_t porta, sip::pilha::OpcoesEndpoint o = {}) {
        s = amb.sessao(Protocolo::udp, porta, {}, nullptr, o);
        camada = CamadaDialogos::criar(s->ep);
    }

    OpcoesConvite convite(std::uint16_t porta) {
        OpcoesConvite o;
        o.destino = montar_uri_sip("200", "127.0.0.1", porta, Protocolo::udp);
        o.origem = aor_7001;
        o.contato = s->ep->contato("7001");
        o.corpo = sdp_teste;
        // Carried in the options so that the layer can answer a 407 by itself; the tests never
        // build the second INVITE.
        o.credencial = CredencialDigest{"7001", "segredo-de-teste", std::nullopt};
        return o;
    }

    // The 40 s default is longer than the 32 s that 64·T1 gives with SIP's usual T1 of 500 ms, so
    // a transaction can run out on its own before this wait does.
    template <class T>
    T rodar_(asio::awaitable<T> a, std::chrono::seconds prazo = 40s) {
        return rodar(amb.rt.executor(), std::move(a), prazo);
    }
    /// O INVITE sem credencial (para um par que não desafia), já iniciado.
    nucleo::Resultado<ConviteIniciado, ErroSip> convidar_sem_credencial(std::uint16_t porta, EmissorEventos eventos) {
        auto o = convite(porta);
        o.credencial.reset();
        return camada->convidar(std::move(o), std::move(eventos));
    }
    /// Um INVITE sem desafio que o par atende com 200: o diálogo confirmado, ou nulo.
    std::shared_ptr<DialogoCliente> atendida(std::uint16_t porta, EmissorEventos eventos) {
        auto ini = convidar_sem_credencial(porta, std::move(eventos));
        if (!ini.ok()) return nullptr;
        auto desfecho = rodar_(ini->desfecho.receber());
        // Three layers are unwrapped here: nothing received, an error received, and a success with
        // no response inside. Each one gives null, so the caller's single check on the pointer
        // covers them all.
        if (!desfecho || !desfecho->ok() || !**desfecho) return nullptr;
        return ini->dialogo;
    }
};

/// Os tipos dos eventos já publicados.
std::vector<TipoEvento> drenar(nucleo::ReceptorFila<EventoDialogo>& r,
                               std::vector<EventoDialogo>* guardar = nullptr) {
    // Takes only what is already queued and does not wait, so call it once the dialog has ended;
    // an event published later would be missing from the list.
    std::vector<TipoEvento> tipos;
    while (auto e = r.tentar_receber()) {
        tipos.push_back(e->tipo);
        // The event is moved out only after its type was read on the line above.
        if (guardar) guardar->push_back(std::move(*e));
    }
    return tipos;
}

std::string cseq_de(const Mensagem& m) { return valor(m, "CSeq"); }

std::string branch_de(const Mensagem& m) {
    auto v = sip::pilha::via_do_topo(m);
    // A message whose Via can't be read, or has no branch, gives an empty string. Two such
    // messages compare as equal, so sem_repeticao would keep just the first of them.
    return v.ok() && v->branch() ? std::string(*v->branch()) : std::string();
}

/// Os pedidos sem as retransmissões (o mesmo branch).
std::vector<Mensagem> sem_repeticao(std::vector<Mensagem> ms) {
    // Keeps the first message of each branch, in sending order: branches A, A, B leave the first A
    // and then B. A retransmission repeats the branch, while an INVITE retried with credentials
    // opens a new transaction with a new branch, so both INVITEs survive.
    std::vector<Mensagem> r;
    for (auto& m : ms)
        if (std::none_of(r.begin(), r.end(), [&](const Mensagem& x) { return branch_de(x) == branch_de(m); }))
            r.push_back(std::move(m));
    return r;
}

TEST(CamadaPares, InviteAutenticadoComRotasReInviteEBye) {
    // The peer challenges the first INVITE, rings and answers the second, then takes a re-INVITE
    // and a BYE. The replies to those last two use no tag argument, since their To already has
    // one. Any request out of this order makes sipp fail, which the exit code check catches.
    auto cenario = xml("uac completo",
                       "  <recv request=\"INVITE\" />\n" +
                           resposta("407 Proxy Authentication Required", true,
                                    "Proxy-Authenticate: Digest realm=\"pbx.test\", nonce=\"abc123\", qop=\"auth\"\n") +
                           "  <recv request=\"ACK\" />\n  <recv request=\"INVITE\" />\n" +
                           resposta("100 Trying", false) + resposta("180 Ringing", true, record_routes) +
                           resposta("200 OK", true, record_routes, true) +
                           "  <recv request=\"ACK\" />\n  <recv request=\"INVITE\" />\n" +
                           resposta("200 OK", false, record_routes, true) +
                           "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + resposta("200 OK", false));
    // sipp has to exist first, because its port is what the endpoint and the invitation are aimed
    // at.
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto ini = p.camada->convidar(p.convite(sipp.porta()), canal.first);
    ASSERT_TRUE(ini.ok());
    auto d = ini->dialogo;
    auto desfecho = p.rodar_(ini->desfecho.receber());
    ASSERT_TRUE(desfecho && desfecho->ok()) << sipp.log();
    ASSERT_TRUE(**desfecho);
    EXPECT_EQ((**desfecho)->status, 200);
    EXPECT_EQ(d->fase(), Fase::confirmed);
    EXPECT_EQ(p.camada->quantos(), 1u);

    auto invites = sem_repeticao(p.s->gravador->enviadas("INVITE"));
    // One INVITE without credentials and one with them; retransmissions over UDP were already
    // filtered out.
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(cseq_de(invites[1]), "2 INVITE");
    EXPECT_EQ(valor(invites[1], "Call-ID"), valor(invites[0], "Call-ID"));
    EXPECT_EQ(valor(invites[1], "From"), valor(invites[0], "From"));
    // The retry keeps Call-ID and From but is a new transaction, hence the different branch.
    EXPECT_NE(branch_de(invites[1]), branch_de(invites[0]));
    EXPECT_NE(valor(invites[1], "Proxy-Authorization").find("realm=\"pbx.test\""), std::string::npos);

    auto reinvite = p.rodar_(d->requisicao("INVITE", {{"Content-Type", "application/sdp"}}, sdp_teste));
    ASSERT_TRUE(reinvite.ok()) << reinvite.erro().exibir();
    ASSERT_TRUE(*reinvite);
    EXPECT_EQ((*reinvite)->status, 200);
    auto bye = p.rodar_(d->bye());
    EXPECT_TRUE(bye.ok());
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log();

    // O ACK do 2xx e o BYE seguem as rotas do Record-Route invertido, para o Contact do 200.
    auto acks = p.s->gravador->enviadas("ACK");
    // This list is not filtered for repeats. The first ACK closes the 407 and the second one
    // answers the 200, and that second one is examined below.
    ASSERT_GE(acks.size(), 2u);
    auto ack = acks[1];
    EXPECT_NE(ack.uri.find("alvo=1"), std::string::npos);
    ASSERT_EQ(ack.valores("Route").size(), 2u);
    EXPECT_NE(std::string(ack.valores("Route")[0]).find("r=um"), std::string::npos);
    EXPECT_EQ(cseq_de(ack), "2 ACK");
    // The ACK of a 2xx repeats the credentials of the INVITE it acknowledges, yet it is sent
    // outside that transaction and so has a branch of its own.
    EXPECT_EQ(valor(ack, "Proxy-Authorization"), valor(invites[1], "Proxy-Authorization"));
    EXPECT_NE(branch_de(ack), branch_de(invites[1]));
    auto byes = sem_repeticao(p.s->gravador->enviadas("BYE"));
    ASSERT_EQ(byes.size(), 1u);
    // CSeq trace: 1 for the challenged INVITE, 2 for the authenticated one, 3 for the re-INVITE
    // and 4 for the BYE. The ACK takes no new number; it reuses 2.
    EXPECT_EQ(cseq_de(byes[0]), "4 BYE");
    EXPECT_EQ(byes[0].valores("Route").size(), 2u);
    EXPECT_EQ(cseq_de(sem_repeticao(p.s->gravador->enviadas("INVITE")).at(2)), "3 INVITE");

    // Read after the BYE finished, so the whole life of the dialog is queued. The challenge and
    // its retry show up as a single calling, and neither the 180 to 200 sequence nor the re-INVITE
    // we sent adds anything beyond the five types listed.
    auto tipos = drenar(*&canal.second);
    std::vector<TipoEvento> esperado = {TipoEvento::calling, TipoEvento::trying, TipoEvento::early,
                                        TipoEvento::confirmed, TipoEvento::terminated};
    EXPECT_EQ(tipos, esperado);
    EXPECT_EQ(p.camada->quantos(), 0u);
}

TEST(CamadaPares, CancelEsperaAProvisoriaEUsaOBranchDoInviteAutenticado) {
    // After the authenticated INVITE the peer stays silent for 1.5 s, and its 180 is the first
    // provisional response. The 487 spells out its CSeq by hand: the last message received is the
    // CANCEL, so copying would give "2 CANCEL" instead of "2 INVITE". The Via can still be copied,
    // because a CANCEL has the same branch as its INVITE.
    auto cenario = xml("cancel retido",
                       "  <recv request=\"INVITE\" />\n" +
                           resposta("407 Proxy Authentication Required", true,
                                    "Proxy-Authenticate: Digest realm=\"pbx.test\", nonce=\"n1\"\n") +
                           "  <recv request=\"ACK\" />\n  <recv request=\"INVITE\" />\n"
                           "  <pause milliseconds=\"1500\" />\n" +
                           resposta("180 Ringing", true) + "  <recv request=\"CANCEL\" />\n" +
                           resposta("200 OK", true) +
                           R"(  <send>
    <![CDATA[
SIP/2.0 487 Request Terminated
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
CSeq: 2 INVITE
Content-Length: 0

]]>
  </send>
  <recv request="ACK" />
)");
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto ini = p.camada->convidar(p.convite(sipp.porta()), canal.first);
    ASSERT_TRUE(ini.ok());
    std::this_thread::sleep_for(300ms);  // o 407 já foi respondido; a provisória ainda não veio
    auto cancel = p.rodar_(ini->dialogo->cancelar());
    EXPECT_TRUE(cancel.ok()) << cancel.erro().exibir();
    // The 487 arrives through the outcome of the INVITE, as a response and not as an error;
    // cancelar() reports separately on the CANCEL.
    auto desfecho = p.rodar_(ini->desfecho.receber());
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    EXPECT_EQ((**desfecho)->status, 487);
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();

    auto cancels = sem_repeticao(p.s->gravador->enviadas("CANCEL"));
    ASSERT_EQ(cancels.size(), 1u);
    auto invites = sem_repeticao(p.s->gravador->enviadas("INVITE"));
    ASSERT_EQ(invites.size(), 2u);
    // The peer finds the INVITE to cancel by its branch. The branch of the first INVITE would
    // point to the transaction that the 407 had already finished.
    EXPECT_EQ(branch_de(cancels[0]), branch_de(invites[1]));
    EXPECT_EQ(cseq_de(cancels[0]), "2 CANCEL");
    EXPECT_EQ(ini->dialogo->fase(), Fase::terminated);
    EXPECT_EQ(p.camada->quantos(), 0u);
}

TEST(CamadaPares, DuzentosQueCruzaOCancelRecebeAckEBye) {
    // The peer confirms the CANCEL with 200 and then also answers the INVITE with 200, as if
    // someone had picked up at that very moment. That second reply has a handwritten CSeq, since
    // the last request received was the CANCEL. The number is 1 because this INVITE is not
    // challenged.
    auto cenario = xml("200 cruzado",
                       "  <recv request=\"INVITE\" />\n" + resposta("180 Ringing", true, record_routes) +
                           "  <recv request=\"CANCEL\" />\n" + resposta("200 OK", true) +
                           R"(  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
CSeq: 1 INVITE
Contact: <sip:200@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 2 2 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio 40002 RTP/AVP 0
]]>
  </send>
)" + "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + resposta("200 OK", false));
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto ini = p.convidar_sem_credencial(sipp.porta(), canal.first);
    ASSERT_TRUE(ini.ok());
    // With the 180 already received, the CANCEL does not have to be held back and reaches the peer
    // while it is still ringing.
    ASSERT_TRUE(esperar_evento(canal.second, TipoEvento::early));
    auto cancel = p.rodar_(ini->dialogo->cancelar());
    EXPECT_TRUE(cancel.ok());
    // The test calls no bye() here. The scenario ends with an ACK and a BYE, so exit code 0 shows
    // that the layer sent both by itself to end the unwanted call.
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    EXPECT_TRUE(esperar_evento(canal.second, TipoEvento::terminated));
    EXPECT_EQ(p.camada->quantos(), 0u);
}

// The parameter is the SIP status with which the peer refuses the INVITE after ringing.
class RecusaDoInvite : public testing::TestWithParam<int> {};

TEST_P(RecusaDoInvite, ChegaComoDesfechoEEncerraODialogoSemDeixarEntrada) {
    auto status = GetParam();
    auto cenario = xml("recusa", "  <recv request=\"INVITE\" />\n" + resposta("180 Ringing", true) +
                                     resposta(std::to_string(status) + " Recusa", true) +
                                     "  <recv request=\"ACK\" />\n");
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto ini = p.camada->convidar(p.convite(sipp.porta()), canal.first);
    ASSERT_TRUE(ini.ok());
    auto desfecho = p.rodar_(ini->desfecho.receber());
    // A refusal still counts as ok() here: the error side of the result is not used for a final
    // response that did arrive, whatever its status.
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    EXPECT_EQ((**desfecho)->status, status);
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log();
    auto fim = esperar_evento(canal.second, TipoEvento::terminated);
    ASSERT_TRUE(fim);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // reason begins with the status, for example "486".
    EXPECT_EQ(fim->motivo.rfind(std::to_string(status), 0), 0u);
    EXPECT_EQ(p.camada->quantos(), 0u);
    // Sem diálogo, BYE e pedidos não saem (e não falham).
    EXPECT_TRUE(p.rodar_(ini->dialogo->bye()).ok());
    EXPECT_TRUE(p.s->gravador->enviadas("BYE").empty());
}

INSTANTIATE_TEST_SUITE_P(Status, RecusaDoInvite, testing::Values(486, 603, 404));

// Um 200 que não forma diálogo: com a tag do par e sem Contact, ACK e BYE; sem tag no To, só o
// ACK (o par não reconheceria um BYE). Nos dois casos o nosso diálogo acaba.
class DuzentosSemDialogo : public testing::TestWithParam<bool> {};

TEST_P(DuzentosSemDialogo, RecebeAckEByeQuandoTemATagDoPar) {
    const bool com_tag = GetParam();
    // The two cases are opposites. With true the 200 has the peer's tag and no Contact, and the
    // scenario also waits for a BYE; with false it has a Contact and no tag, and the scenario ends
    // at the ACK.
    auto cenario = xml("200 sem diálogo",
                       "  <recv request=\"INVITE\" />\n" +
                           resposta("200 OK", com_tag, com_tag ? "" : "Contact: <sip:200@[local_ip]:[local_port]>\n") +
                           "  <recv request=\"ACK\" />\n" +
                           (com_tag ? "  <recv request=\"BYE\" />\n" + resposta("200 OK", false) : std::string()));
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto ini = p.convidar_sem_credencial(sipp.porta(), canal.first);
    ASSERT_TRUE(ini.ok());
    auto desfecho = p.rodar_(ini->desfecho.receber());
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    // The caller still gets the 200 as the outcome, even though no dialog comes out of it; the end
    // is told by the terminated event.
    EXPECT_EQ((**desfecho)->status, 200);
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    auto fim = esperar_evento(canal.second, TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_NE(fim->motivo.find("sem diálogo"), std::string::npos) << fim->motivo;
    EXPECT_EQ(p.camada->quantos(), 0u);
    auto ack = p.s->gravador->enviadas("ACK");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(cseq_de(ack.front()), "1 ACK");
    // Ties both cases into one check: the list of BYEs is empty exactly when the 200 came without
    // a tag.
    EXPECT_EQ(p.s->gravador->enviadas("BYE").empty(), !com_tag);
}

INSTANTIATE_TEST_SUITE_P(ToEContact, DuzentosSemDialogo, testing::Bool());

TEST(CamadaPares, ReferAceitoEReInviteRecusadoMantemODialogo) {
    // One confirmed dialog goes through an accepted REFER and a refused re-INVITE, and must still
    // be usable for the BYE that closes it. The in-dialog replies pass no tag, since the requests
    // already carry it in To.
    auto cenario = xml("refer e 488",
                       "  <recv request=\"INVITE\" />\n" + resposta("200 OK", true, record_routes, true) +
                           "  <recv request=\"ACK\" />\n  <recv request=\"REFER\" />\n" +
                           resposta("202 Accepted", false) + "  <recv request=\"INVITE\" />\n" +
                           resposta("488 Not Acceptable Here", false) +
                           "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + resposta("200 OK", false));
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto d = p.atendida(sipp.porta(), canal.first);
    ASSERT_TRUE(d);
    auto refer = p.rodar_(d->requisicao("REFER", {{"Refer-To", "<sip:300@pbx.test>"}}));
    ASSERT_TRUE(refer.ok() && *refer);
    EXPECT_EQ((*refer)->status, 202);
    auto reinvite = p.rodar_(d->requisicao("INVITE", {{"Content-Type", "application/sdp"}}, sdp_teste));
    // The refused re-INVITE comes back as ok() with status 488, so callers have to look at the
    // status and not just at the result.
    ASSERT_TRUE(reinvite.ok() && *reinvite);
    EXPECT_EQ((*reinvite)->status, 488);
    EXPECT_EQ(d->fase(), Fase::confirmed);  // só 481 e 408 encerram o diálogo
    EXPECT_TRUE(p.rodar_(d->bye()).ok());
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    auto refers = sem_repeticao(p.s->gravador->enviadas("REFER"));
    ASSERT_EQ(refers.size(), 1u);
    EXPECT_EQ(valor(refers[0], "Refer-To"), "<sip:300@pbx.test>");
    // The test passed only Refer-To, so this Contact was added by the dialog.
    EXPECT_FALSE(valor(refers[0], "Contact").empty());
    // The initial INVITE had no challenge and used 1, which makes the REFER number 2.
    EXPECT_EQ(cseq_de(refers[0]), "2 REFER");
    EXPECT_EQ(p.camada->quantos(), 0u);
}

// REFER recusado (403): só a resposta, o diálogo segue. Depois, quem chama desiste do re-INVITE
// aos 4 s e o 200 chega aos 6 s, em tempo real: ainda recebe ACK, uma vez, e o re-INVITE não se
// repete depois dele (o sipp reprovaria um INVITE fora de hora antes do BYE).
TEST(CamadaPares, ReferRecusadoEDuzentosDoReInviteDepoisDoPrazoDeQuemChama) {
    auto cenario = xml("refer 403 e 200 tardio",
                       "  <recv request=\"INVITE\" />\n" + resposta("200 OK", true, record_routes, true) +
                           "  <recv request=\"ACK\" />\n  <recv request=\"REFER\" />\n" +
                           resposta("403 Forbidden", false) + "  <recv request=\"INVITE\" />\n" +
                           "  <pause milliseconds=\"6000\" />\n" + resposta("200 OK", false, {}, true) +
                           "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + resposta("200 OK", false));
    teste::Sipp sipp(cenario);
    Par p(sipp.porta());
    auto canal = nucleo::canal_ilimitado<EventoDialogo>();
    auto d = p.atendida(sipp.porta(), canal.first);
    ASSERT_TRUE(d);
    auto refer = p.rodar_(d->requisicao("REFER", {{"Refer-To", "<sip:300@pbx.test>"}}));
    ASSERT_TRUE(refer.ok() && *refer);
    EXPECT_EQ((*refer)->status, 403);
    EXPECT_EQ(d->fase(), Fase::confirmed);

    // The coroutine reads d from the closure, so the closure must outlive it. Keeping the lambda
    // in a named variable does that until rodar_ returns.
    auto com_prazo = [d]() -> asio::awaitable<bool> {
        asio::steady_timer prazo(co_await asio::this_coro::executor, 4s);
        std::vector<sip::pilha::Cabecalho> extras{{"Content-Type", "application/sdp"}};
        auto pedido = d->requisicao("INVITE", std::move(extras), sdp_teste);
        auto espera = prazo.async_wait(asio::use_awaitable);
        // The operator waits for the first of the two to succeed and cancels the other. The
        // variant's index tells which one won: 0 for the request, 1 for the timer.
        auto r = co_await (std::move(pedido) || std::move(espera));
        co_return r.index() == 1;
    };
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.rodar_(com_prazo()));  // venceu o prazo de quem chama
    // The operator returns only when the cancelled side has finished too. Staying under 5 s
    // therefore shows that the abandoned request ends promptly and does not hold its caller until
    // the 200 at 6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
    auto acks_do_reinvite = [&] {
        std::size_t n = 0;
        // Adds one for each matching ACK, repeats included, because nothing is filtered here. The
        // number 3 belongs to the re-INVITE, after 1 for the INVITE and 2 for the REFER.
        for (auto& a : p.s->gravador->enviadas("ACK")) n += cseq_de(a) == "3 ACK";
        return n;
    };
    // Polls for up to 100 × 100 ms, that is 10 s; the 200 is due about 2 s after the caller gave
    // up.
    for (int i = 0; i < 100 && acks_do_reinvite() == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(acks_do_reinvite(), 1u);
    EXPECT_EQ(d->fase(), Fase::confirmed);
    EXPECT_TRUE(p.rodar_(d->bye()).ok());
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    // Counted again after the scenario is over, so an ACK repeated during the BYE exchange would
    // show up.
    EXPECT_EQ(acks_do_reinvite(), 1u);
    EXPECT_EQ(p.camada->quantos(), 0u);
}

// From tag and Call-ID are built from the same sipp keywords as in pedido_do_sipp and ack_do_sipp,
// which is what places all three in one dialog. The text in corpo_extra goes after the send
// element, as further scenario steps, and not into the SDP.
std::string invite_do_sipp(const std::string& corpo_extra = {}) {
    return R"(  <send retrans="500">
    <![CDATA[
INVITE sip:7001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
To: <sip:7001@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:central@[local_ip]:[local_port]>
Record-Route: <sip:127.0.0.1:[local_port];lr;r=a>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 3 3 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio 40004 RTP/AVP 0
]]>
  </send>
)" + corpo_extra;
}

// The To is copied from the last message received, so this step must come after a response of ours
// that carries our tag. The method fills both the request line and the CSeq, and each header in
// extras has to end with a newline. Literal braces would need doubling here, as the text is a
// format string.
std::string pedido_do_sipp(const std::string& metodo, int cseq, const std::string& extras = {}) {
    return fmt::format(R"(  <send retrans="500">
    <![CDATA[
{0} sip:7001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: {1} {0}
Contact: <sip:central@[local_ip]:[local_port]>
Max-Forwards: 70
{2}Content-Length: 0

]]>
  </send>
)",
                       metodo, cseq, extras);
}

// The CSeq number is 1, the same as the INVITE's. There is no retrans attribute because an ACK
// gets no response that could stop the repeats.
std::string ack_do_sipp() {
    return R"(  <send>
    <![CDATA[
ACK sip:7001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]>;tag=[pid]t[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
)";
}

std::string destino_de(const sip::pilha::Endpoint& ep) {
    return sip::pilha::escrever_ip_porta(ep.local().ip, ep.local().porta);
}

/// O endpoint tem o sipp como central (os nossos BYEs vão a ele) e o sipp começa.
struct ParServidor {
    // Declaration order is initialisation order here: the port is chosen first because p is built
    // with it, eventos refers to canal, and the reader behind convites needs the layer inside p.
    std::uint16_t porta = teste::porta_livre();
    Par p;
    std::pair<nucleo::EmissorIlimitado<EventoDialogo>, nucleo::ReceptorFila<EventoDialogo>> canal =
        nucleo::canal_ilimitado<EventoDialogo>();
    nucleo::ReceptorFila<EventoDialogo>& eventos = canal.second;
    Convites convites = ler_porta(p.amb.rt.executor(), p.camada);

    explicit ParServidor(sip::pilha::OpcoesEndpoint o = {}) : p(porta, o) {}

    /// O diálogo servidor do próximo INVITE novo, como a recepção do agente o cria.
    std::shared_ptr<DialogoServidor> servidor() {
        auto tx = proximo_convite(convites);
        // No Contact is given here, yet the 200 checked in the first server test has one, so the
        // layer supplies it.
        auto s = p.rodar_(p.camada->servidor(tx, canal.first, std::nullopt));
        // The ASSERT macros can't be used in a function that returns a value; the exception makes
        // gtest fail the test and shows the error text.
        if (!s) throw std::runtime_error(s.erro().exibir());
        return *s;
    }
    Concluido rodar(asio::awaitable<Concluido> a) { return p.rodar_(std::move(a)); }
};

TEST(CamadaPares, ServidorTocaAceitaAteOAckAtendePedidosNoDialogoERecebeOBye) {
    ParServidor ps;
    auto& p = ps.p;
    // The CSeq numbers drive this scenario: INVITE 1, OPTIONS 2, then an INFO that goes back to 1
    // and must get 500, and a BYE with 3 that is accepted again.
    auto cenario = xml("uas", invite_do_sipp() +
                                  "  <recv response=\"100\" optional=\"true\" />\n"
                                  "  <recv response=\"180\" />\n  <recv response=\"200\" />\n" +
                                  ack_do_sipp() + pedido_do_sipp("OPTIONS", 2) + "  <recv response=\"200\" />\n" +
                                  pedido_do_sipp("INFO", 1) + "  <recv response=\"500\" />\n" +
                                  pedido_do_sipp("BYE", 3, "Reason: Q.850;cause=16\n") +
                                  "  <recv response=\"200\" />\n");
    // sipp starts only now because it needs the address of the endpoint, and it must use the port
    // that the endpoint already has as its central.
    teste::Sipp sipp(cenario, false, 30s, destino_de(*p.s->ep), ps.porta);
    auto d = ps.servidor();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id()->tag_local.size(), 8u);
    EXPECT_EQ(p.camada->quantos(), 1u);
    ASSERT_TRUE(ps.rodar(d->tocar()).ok());
    ASSERT_TRUE(ps.rodar(d->aceitar({{"Content-Type", "application/sdp"}}, sdp_teste)).ok());
    EXPECT_FALSE(ps.rodar(d->tocar()).ok());  // 180 só antes da resposta final
    ASSERT_TRUE(esperar_evento(ps.eventos, TipoEvento::confirmed));
    auto ev = esperar_evento(ps.eventos, TipoEvento::options);
    ASSERT_TRUE(ev);
    // The layer hands the OPTIONS over as an event and leaves the reply to whoever reads it.
    // Without this line sipp would not get the 200 it waits for before the INFO.
    ev->transacao->responder(ev->transacao->montar_resposta(200));
    // O INFO com CSeq menor recebe 500 da camada; o BYE, 200.
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    auto fim = esperar_evento(ps.eventos, TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_NE(fim->motivo.find("BYE"), std::string::npos);
    // The Reason header of the BYE is passed on in the event, next to the mention of the BYE
    // itself.
    EXPECT_NE(fim->motivo.find("Q.850;cause=16"), std::string::npos);
    EXPECT_EQ(p.camada->quantos(), 0u);
    // O 180 e o 200 levam a tag do diálogo, o Contact e (o 200) o Record-Route copiado.
    auto ok = p.s->gravador->respostas(200);
    ASSERT_FALSE(ok.empty());
    EXPECT_NE(valor(ok[0], "To").find(";tag=" + d->id()->tag_local), std::string::npos);
    EXPECT_NE(valor(ok[0], "Record-Route").find("r=a"), std::string::npos);
    EXPECT_FALSE(valor(ok[0], "Contact").empty());
}

TEST(CamadaPares, CancelDoParDa200E487ComAMesmaTagEEncerraODialogo) {
    ParServidor ps;
    auto& p = ps.p;
    // The CANCEL copies its Via from the last message received, our 180, which echoes the Via of
    // the INVITE. That gives it the INVITE's branch, so it finds the right transaction. Its To has
    // no tag, just as in the INVITE.
    auto cenario = xml("uas cancelado", invite_do_sipp() +
                                            "  <recv response=\"100\" optional=\"true\" />\n"
                                            "  <recv response=\"180\" />\n" + R"(  <send>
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
)" + ack_do_sipp());
    teste::Sipp sipp(cenario, false, 30s, destino_de(*p.s->ep), ps.porta);
    auto d = ps.servidor();
    ASSERT_TRUE(d && ps.rodar(d->tocar()).ok());
    // The test sends only the 180. Both the 200 for the CANCEL and the 487 for the INVITE come
    // from the layer.
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    auto fim = esperar_evento(ps.eventos, TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_EQ(p.camada->quantos(), 0u);
    auto r200 = p.s->gravador->respostas(200);
    auto r487 = p.s->gravador->respostas(487);
    // The single 200 belongs to the CANCEL, as the call was not accepted; the 487 may have been
    // repeated until its ACK, so it is only required to exist.
    ASSERT_EQ(r200.size(), 1u);
    ASSERT_FALSE(r487.empty());
    EXPECT_EQ(sip::pilha::to(r200[0])->tag(), sip::pilha::to(r487[0])->tag());
    EXPECT_EQ(std::string(*sip::pilha::to(r487[0])->tag()), d->id()->tag_local);
    // Once cancelled, the INVITE already has its final response, and accepting it has to report
    // failure.
    EXPECT_FALSE(ps.rodar(d->aceitar({}, {})).ok());
}

TEST(CamadaPares, ServidorSemAckEncerraComByeDepoisDe64T1) {
    sip::pilha::OpcoesEndpoint o;
    o.timers.t1 = 50ms;  // 64·T1 = 3,2 s
    ParServidor ps(o);
    auto& p = ps.p;
    // The scenario sends no ACK after the 200 and waits up to 10 s for our BYE, well beyond the
    // 3.2 s after which it is due.
    auto cenario = xml("uas sem ack", invite_do_sipp() +
                                          "  <recv response=\"100\" optional=\"true\" />\n"
                                          "  <recv response=\"200\" />\n"
                                          "  <recv request=\"BYE\" timeout=\"10000\" />\n" +
                                          resposta("200 OK", false));
    teste::Sipp sipp(cenario, false, 30s, destino_de(*p.s->ep), ps.porta);
    auto d = ps.servidor();
    ASSERT_TRUE(d);
    // Accepting succeeds although no ACK ever comes; the missing ACK shows up later, in the reason
    // of the terminated event.
    ASSERT_TRUE(ps.rodar(d->aceitar({{"Content-Type", "application/sdp"}}, sdp_teste)).ok());
    // O nosso BYE espera o ACK (que não vem) e sai depois dos 64·T1, uma vez só.
    auto bye = p.rodar_(d->bye());
    EXPECT_TRUE(bye.ok());
    EXPECT_EQ(sipp.esperar(15s), 0) << sipp.log() << sipp.mensagens();
    // With the interval doubling from T1, as SIP prescribes, copies leave at about 0, 50, 150, 350
    // and 750 ms, so three are reached early in the 3.2 s wait.
    EXPECT_GE(p.s->gravador->respostas(200).size(), 3u);  // o 200 foi repetido
    // Both the explicit bye() and the expired wait for the ACK could end this dialog. Repeats are
    // filtered by branch, so two separate BYE transactions would count as two.
    EXPECT_EQ(sem_repeticao(p.s->gravador->enviadas("BYE")).size(), 1u);
    auto fim = esperar_evento(ps.eventos, TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_NE(fim->motivo.find("ACK"), std::string::npos);
    EXPECT_EQ(p.camada->quantos(), 0u);
}

}  // namespace
