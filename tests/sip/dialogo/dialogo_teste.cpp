/*
 * Exercises the SIP dialog logic as plain state objects, with parsed message texts going in and
 * returned values coming out, and no socket, executor or real timer. The fixed INVITE opens a
 * Dialogo from the caller's side or the callee's side, and the tests read the requests it then
 * builds. ConviteCliente is fed responses and hands back phase events and messages to send, while
 * ConviteServidor is fed status codes, ACKs and made-up time points and also hands back its next
 * deadline. These objects keep state between calls, so the order of statements inside a test is
 * part of what it checks. The message builders share one Call-ID, caller tag and INVITE CSeq of 5,
 * and changing one of these in a single place breaks the matching.
 */
#include "sip/dialogo/dialogo.hpp"

#include "sip/pilha/analisador.hpp"
#include "sip/pilha/cseq.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace brivo::sip::dialogo {
namespace {

using pilha::analisar_mensagem;

// Widens each bare newline to CRLF, so the literals below can be written with \n alone. Text
// passed in must not already hold \r\n, or the \r would be doubled.
Mensagem ler(std::string texto) {
    std::string bruto;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] == '\n') bruto += "\r\n";
        else bruto += texto[i];
    }
    auto m = analisar_mensagem(bruto);
    // ASSERT_TRUE only compiles in functions that return void, so a parse failure is recorded with
    // EXPECT_TRUE, which prints the offending text.
    EXPECT_TRUE(m.ok()) << texto;
    return std::move(m).valor();
}

// The To header has no tag because this request opens the dialog. The CSeq of 5 is the base for
// the numbers expected further on: the caller's next request is 6, and a request from the caller
// numbered 4 is stale.
const char* invite_bruto =
    "INVITE sip:200@pbx.teste SIP/2.0\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKa1;rport\n"
    "Max-Forwards: 70\n"
    "From: <sip:100@pbx.teste>;tag=minha\n"
    "To: <sip:200@pbx.teste>\n"
    "Call-ID: c1@teste\n"
    "CSeq: 5 INVITE\n"
    "Contact: <sip:100@127.0.0.1:5070>\n"
    "Content-Length: 0\n\n";

// Builds an answer to invite_bruto by repeating its Via branch, From tag and Call-ID. An empty tag
// leaves To without one. The extras are spliced in just before Content-Length, so they must be
// whole header lines, each ending in \n. Passing another cseq gives a response that does not
// belong to the INVITE.
Mensagem resposta(int status, std::string tag, std::string extras = {}, int cseq = 5) {
    return ler("SIP/2.0 " + std::to_string(status) + " X\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKa1;rport\n"
               "From: <sip:100@pbx.teste>;tag=minha\n"
               "To: <sip:200@pbx.teste>" + (tag.empty() ? "" : ";tag=" + tag) + "\n"
               "Call-ID: c1@teste\n"
               "CSeq: " + std::to_string(cseq) + " INVITE\n" + extras +
               "Content-Length: 0\n\n");
}

// The order matters: p2 stands above p1, so a test can tell whether the route set was reversed
// (caller) or kept as received (callee). Both carry lr, which keeps the remote target in the
// Request-URI.
const char* record_routes =
    "Record-Route: <sip:p2.teste;lr>\n"
    "Record-Route: <sip:p1.teste;lr>\n"
    "Contact: <sip:200@10.0.0.2:5060>\n";

TEST(Dialogo, UacTomaRotasInvertidasAlvoDoContatoECSeqCrescente) {
    auto d = Dialogo::como_uac(ler(invite_bruto), resposta(200, "dele", record_routes));
    ASSERT_TRUE(d.ok());
    // IdDialogo lists the Call-ID, then the local tag, then the remote one. For the caller the
    // local tag comes from From and the remote one from the To of the response.
    EXPECT_EQ(d->id(), (IdDialogo{"c1@teste", "minha", "dele"}));
    auto bye = d->requisicao("BYE");
    EXPECT_EQ(bye.uri, "sip:200@10.0.0.2:5060");
    ASSERT_EQ(bye.valores("Route").size(), 2u);
    // The response listed p2 and then p1. The caller reverses them, so its requests visit p1
    // first.
    EXPECT_EQ(bye.valores("Route")[0], "<sip:p1.teste;lr>");
    EXPECT_EQ(bye.valores("Route")[1], "<sip:p2.teste;lr>");
    // Calling requisicao() spends a CSeq even inside an EXPECT. The INVITE used 5, so this BYE is
    // 6, the INFO is 7 and the last BYE is 8, with the ACK in between taking none. Adding a call
    // in the middle shifts the later numbers.
    EXPECT_EQ(*bye.valor("CSeq"), "6 BYE");
    EXPECT_EQ(*bye.valor("From"), "<sip:100@pbx.teste>;tag=minha");
    EXPECT_EQ(*bye.valor("To"), "<sip:200@pbx.teste>;tag=dele");
    EXPECT_EQ(*d->requisicao("INFO").valor("CSeq"), "7 INFO");
    // O ACK do 2xx leva o número do INVITE e não gasta CSeq.
    auto ack = d->ack(5);
    EXPECT_EQ(*ack.valor("CSeq"), "5 ACK");
    EXPECT_EQ(ack.valores("Route").size(), 2u);
    EXPECT_EQ(*d->requisicao("BYE").valor("CSeq"), "8 BYE");
}

TEST(Dialogo, RoteamentoEstritoPoeAPrimeiraRotaNaUriEOAlvoNoFim) {
    auto d = Dialogo::como_uac(ler(invite_bruto), resposta(200, "dele",
                                                      "Record-Route: <sip:estrito.teste>\n"
                                                      "Contact: <sip:200@10.0.0.2>\n"));
    ASSERT_TRUE(d.ok());
    auto bye = d->requisicao("BYE");
    // The route has no lr parameter, so it is a strict router: its URI becomes the Request-URI and
    // the real target moves to the end of Route.
    EXPECT_EQ(bye.uri, "sip:estrito.teste");
    // One route was taken out and the target was appended, so a single entry remains, and it is
    // the Contact rather than the router.
    ASSERT_EQ(bye.valores("Route").size(), 1u);
    EXPECT_EQ(bye.valores("Route")[0], "<sip:200@10.0.0.2>");
}

// §12.2.1.1 e §19.1.1 (tabela 1): o alvo remoto e a rota estrita viram Request-URI sem o que
// uma Request-URI não admite (cabeçalhos "?…" e o parâmetro method); o resto fica como veio.
TEST(Dialogo, RequestUriSemCabecalhosNemMethod) {
    // The first two cases have no route, the third has a loose one and the fourth a strict one. In
    // the fourth, both the router URI and the target lose their method parameter, since either can
    // end up as a Request-URI, while maddr stays.
    struct Caso {
        const char* extras;
        const char* uri;
        const char* ultima_rota;  // vazia: sem Route
    } casos[] = {
        {"Contact: <sip:200@10.0.0.2;transport=tcp;method=INVITE?Subject=oi&Priority=urgent>\n",
         "sip:200@10.0.0.2;transport=tcp", ""},
        {"Contact: <sip:Dona%20Ana@10.0.0.2;ob>\n", "sip:Dona%20Ana@10.0.0.2;ob", ""},
        {"Record-Route: <sip:p1.teste;lr>\nContact: <sip:200@10.0.0.2?Subject=oi>\n", "sip:200@10.0.0.2",
         "<sip:p1.teste;lr>"},
        {"Record-Route: <sip:estrito.teste;maddr=10.0.0.7;method=INVITE>\n"
         "Contact: <sip:200@10.0.0.2;method=INVITE>\n",
         "sip:estrito.teste;maddr=10.0.0.7", "<sip:200@10.0.0.2>"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.extras);
        auto d = Dialogo::como_uac(ler(invite_bruto), resposta(200, "dele", c.extras));
        ASSERT_TRUE(d.ok());
        // The ACK of a 2xx is routed like another request of the dialog, so it must show the same
        // URI and Route as the BYE. The 5 is the CSeq of the INVITE being acknowledged.
        for (auto m : {d->requisicao("BYE"), d->ack(5)}) {
            EXPECT_EQ(m.uri, c.uri);
            auto rotas = m.valores("Route");
            // The last entry is the one compared because strict routing puts the target there. The
            // emptiness test comes first because back() on an empty list is undefined.
            EXPECT_EQ(rotas.empty() ? std::string() : std::string(rotas.back()), c.ultima_rota);
        }
    }
}

TEST(Dialogo, UasGuardaRotasEmOrdemRecusaCSeqMenorEAtualizaAlvo) {
    // The block goes in before Content-Length, after the INVITE's own Contact, so the message
    // carries two Contact headers. The URI expected below is that of the first one.
    auto inv = ler(std::string(invite_bruto).insert(std::string(invite_bruto).find("Content-Length"), record_routes));
    auto d = Dialogo::como_uas(inv, "Ab3dE5gH");
    ASSERT_TRUE(d.ok());
    // The roles are swapped compared with the caller: the tag handed to como_uas is the local one,
    // and the From tag of the INVITE is the remote one.
    EXPECT_EQ(d->id(), (IdDialogo{"c1@teste", "Ab3dE5gH", "minha"}));
    auto bye = d->requisicao("BYE");
    EXPECT_EQ(bye.uri, "sip:100@127.0.0.1:5070");
    // The callee keeps the Record-Route order as received, so p2 comes first here, where the
    // caller had p1.
    EXPECT_EQ(bye.valores("Route")[0], "<sip:p2.teste;lr>");
    EXPECT_EQ(*bye.valor("From"), "<sip:200@pbx.teste>;tag=Ab3dE5gH");
    EXPECT_EQ(*bye.valor("To"), "<sip:100@pbx.teste>;tag=minha");

    // The cseq goes into both the CSeq header and the Via branch, so requests with different
    // numbers also have different branches.
    auto pedido = [](int cseq, std::string metodo, std::string contato = "sip:100@127.0.0.1:5070") {
        return ler(metodo + " sip:200@10.0.0.2 SIP/2.0\n"
                   "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKx" + std::to_string(cseq) + "\n"
                   "From: <sip:100@pbx.teste>;tag=minha\nTo: <sip:200@pbx.teste>;tag=Ab3dE5gH\n"
                   "Call-ID: c1@teste\nCSeq: " + std::to_string(cseq) + " " + metodo + "\n"
                   "Contact: <" + contato + ">\nContent-Length: 0\n\n");
    };
    // A result of 0 means there is no refusal to send; other values are the status to answer with.
    // The peer's last number was 5, so 6 is accepted.
    EXPECT_EQ(d->receber(pedido(6, "INVITE", "sip:100@192.0.2.9:6000")), 0);
    d->atualizar_alvo(pedido(6, "INVITE", "sip:100@192.0.2.9:6000"));
    EXPECT_EQ(d->requisicao("BYE").uri, "sip:100@192.0.2.9:6000");
    // The peer has already reached 6, so 4 is out of order.
    EXPECT_EQ(d->receber(pedido(4, "INFO")), 500);
    // An ACK reuses the number of its INVITE, so being equal to the last one seen must not be
    // refused.
    EXPECT_EQ(d->receber(pedido(6, "ACK")), 0);
    // Going from 6 to 9 is fine: numbers have to rise, but gaps are allowed.
    EXPECT_EQ(d->receber(pedido(9, "BYE")), 0);
}

TEST(IdDialogo, DeRequisicaoRecebidaEDeResposta) {
    auto inv = ler(invite_bruto);
    auto id = id_de_requisicao_recebida(inv);
    ASSERT_TRUE(id);
    // The To of a first INVITE has no tag yet, so the local part of the id stays empty. In a
    // received request the remote tag comes from From, and in a response it comes from To.
    EXPECT_EQ(*id, (IdDialogo{"c1@teste", "", "minha"}));
    EXPECT_EQ(*id_de_resposta(resposta(180, "x")), (IdDialogo{"c1@teste", "minha", "x"}));
    auto sem_tag = ler("OPTIONS sip:a@b SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:x@y>\n"
                       "To: <sip:a@b>\nCall-ID: z\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
    // Without a From tag the peer's side of the dialog cannot be named, so no id is returned.
    EXPECT_FALSE(id_de_requisicao_recebida(sem_tag));
}

TEST(ConviteCliente, PrecocesPorTagConfirmaNoPrimeiro2xxEBifurcacaoRecebeAckEBye) {
    ConviteCliente c(ler(invite_bruto));
    auto s = c.ao_receber(resposta(100, ""));
    EXPECT_TRUE(s.eventos.empty());
    // A 100 only says that the request arrived; it creates no early dialog and does not count as a
    // provisional response here.
    EXPECT_FALSE(c.teve_provisoria());
    s = c.ao_receber(resposta(180, "a", record_routes));
    ASSERT_EQ(s.eventos.size(), 1u);
    // The first 1xx with a given To tag opens an early dialog and reports it once. Another tag, as
    // in the 183 from b, reports again, while a second 180 from a reports nothing.
    EXPECT_EQ(s.eventos[0].fase, Fase::early);
    EXPECT_TRUE(c.teve_provisoria());
    s = c.ao_receber(resposta(183, "b"));
    EXPECT_EQ(s.eventos.size(), 1u);  // outro diálogo precoce
    s = c.ao_receber(resposta(180, "a"));
    EXPECT_TRUE(s.eventos.empty());

    // O 2xx confirma o diálogo "b" com as rotas dele (não as do 1xx).
    s = c.ao_receber(resposta(200, "b", "Record-Route: <sip:p9.teste;lr>\nContact: <sip:200@10.0.0.9>\n"));
    ASSERT_EQ(s.eventos.size(), 1u);
    EXPECT_EQ(s.eventos[0].fase, Fase::confirmed);
    ASSERT_EQ(s.envios.size(), 1u);
    EXPECT_EQ(s.envios[0].mensagem.metodo, "ACK");
    // The ACK goes to the Contact of the 2xx. The 183 from b had brought no Contact or route, so
    // nothing learned from it would be enough.
    EXPECT_EQ(s.envios[0].mensagem.uri, "sip:200@10.0.0.9");
    EXPECT_EQ(*s.envios[0].mensagem.valor("CSeq"), "5 ACK");
    ASSERT_NE(c.dialogo(), nullptr);
    EXPECT_EQ(c.dialogo()->id().tag_remota, "b");

    // Repetição do mesmo 2xx: outro ACK, nenhum evento.
    s = c.ao_receber(resposta(200, "b"));
    // This repeat has no Contact, yet it still gets its ACK: the To tag b matches the dialog
    // already confirmed.
    ASSERT_EQ(s.envios.size(), 1u);
    EXPECT_EQ(s.envios[0].mensagem.metodo, "ACK");
    EXPECT_TRUE(s.eventos.empty());

    // 2xx de outro ramo: ACK e BYE para esse ramo, o nosso diálogo segue.
    s = c.ao_receber(resposta(200, "a", "Contact: <sip:200@10.0.0.7>\n"));
    // Tag a had an early dialog, but b won the INVITE. The order is fixed as ACK first and BYE
    // second, because the ACK completes the INVITE on that branch before it is hung up.
    ASSERT_EQ(s.envios.size(), 2u);
    EXPECT_EQ(s.envios[0].mensagem.metodo, "ACK");
    EXPECT_EQ(s.envios[1].mensagem.metodo, "BYE");
    EXPECT_EQ(s.envios[1].mensagem.uri, "sip:200@10.0.0.7");
    EXPECT_EQ(*s.envios[1].mensagem.valor("To"), "<sip:200@pbx.teste>;tag=a");
    EXPECT_EQ(c.dialogo()->id().tag_remota, "b");
    // A repetição do 2xx desse ramo: só o ACK, sem outro BYE.
    s = c.ao_receber(resposta(200, "a", "Contact: <sip:200@10.0.0.7>\n"));
    ASSERT_EQ(s.envios.size(), 1u);
    EXPECT_EQ(s.envios[0].mensagem.metodo, "ACK");
}

// §13.2.2.4: todo 2xx recebe ACK; o que não forma diálogo encerra o INVITE e, quando o par pode
// reconhecer o diálogo dele (tag no To), recebe BYE, uma vez só por ramo.
TEST(ConviteCliente, DuzentosQueNaoFormaDialogoRecebeAckEByeQuandoPossivel) {
    // The bye flag also sets how many messages are expected: two with it, one without it.
    struct Caso {
        const char* nome;
        std::string tag;
        std::string extras;
        std::string uri_esperada;
        bool bye;
    };
    // With no To tag, the Contact still gives the ACK a destination, but there is no BYE. With a
    // tag and no Contact, both fall back to the URI of the INVITE and still follow the
    // Record-Route.
    const Caso casos[] = {
        {"sem tag no To", "", "Contact: <sip:200@10.0.0.2>\n", "sip:200@10.0.0.2", false},
        {"sem Contact", "dele", "Record-Route: <sip:p1.teste;lr>\n", "sip:200@pbx.teste", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ConviteCliente conv(ler(invite_bruto));
        auto s = conv.ao_receber(resposta(200, c.tag, c.extras));
        ASSERT_EQ(s.eventos.size(), 1u);
        // The INVITE ends as terminated even though the status was 200, because no usable dialog
        // came out of it.
        EXPECT_EQ(s.eventos[0].fase, Fase::terminated);
        EXPECT_FALSE(conv.confirmado());
        ASSERT_EQ(s.envios.size(), c.bye ? 2u : 1u);
        const auto& ack = s.envios[0].mensagem;
        EXPECT_EQ(ack.metodo, "ACK");
        EXPECT_EQ(ack.uri, c.uri_esperada);
        EXPECT_EQ(*ack.valor("CSeq"), "5 ACK");
        EXPECT_EQ(*ack.valor("To"), "<sip:200@pbx.teste>" + (c.tag.empty() ? "" : ";tag=" + c.tag));
        if (c.bye) {
            const auto& bye = s.envios[1].mensagem;
            EXPECT_EQ(bye.metodo, "BYE");
            EXPECT_EQ(bye.uri, c.uri_esperada);
            EXPECT_EQ(*bye.valor("Route"), "<sip:p1.teste;lr>");
            // The BYE takes the number after the INVITE, while the ACK above keeps the INVITE's
            // own 5.
            EXPECT_EQ(*bye.valor("CSeq"), "6 BYE");
            EXPECT_EQ(*bye.valor("To"), "<sip:200@pbx.teste>;tag=dele");
        }
        // A repetição do 2xx só pede o ACK de novo.
        s = conv.ao_receber(resposta(200, c.tag, c.extras));
        ASSERT_EQ(s.envios.size(), 1u);
        EXPECT_EQ(s.envios[0].mensagem.metodo, "ACK");
        EXPECT_TRUE(s.eventos.empty());
        // Um 2xx válido de outro ramo depois disso não reabre o INVITE: ACK e BYE.
        s = conv.ao_receber(resposta(200, "outro", "Contact: <sip:200@10.0.0.7>\n"));
        ASSERT_EQ(s.envios.size(), 2u);
        EXPECT_EQ(s.envios[1].mensagem.metodo, "BYE");
        EXPECT_FALSE(conv.confirmado());
    }
}

TEST(ConviteCliente, RecusaTerminaERespostasDeOutroCSeqSaoIgnoradas) {
    ConviteCliente c(ler(invite_bruto));
    // A response numbered 4 does not belong to INVITE 5, so it is dropped. The same 486 with the
    // right number, on the next line, ends the invitation.
    EXPECT_TRUE(c.ao_receber(resposta(486, "z", {}, 4)).eventos.empty());  // outro CSeq
    auto s = c.ao_receber(resposta(486, "z"));
    ASSERT_EQ(s.eventos.size(), 1u);
    EXPECT_EQ(s.eventos[0].fase, Fase::terminated);
    EXPECT_TRUE(s.envios.empty());  // o ACK de um não-2xx é da transação
    EXPECT_TRUE(c.terminado());
    // The terminated event is reported once, so ending an invitation that is already over returns
    // nothing.
    EXPECT_TRUE(c.ao_terminar("x").eventos.empty());
}

TEST(ConviteCliente, CancelRepeteViaRotasECSeqDoInviteEmCurso) {
    auto inv = ler(std::string(invite_bruto).insert(std::string(invite_bruto).find("Max-Forwards"),
                                               "Route: <sip:proxy.teste;lr>\n"));
    ConviteCliente c(inv);
    // Stands for the INVITE sent again after an authentication challenge: the same request with a
    // new CSeq and a new Via branch.
    auto outro = inv;
    outro.definir("CSeq", "6 INVITE");
    outro.definir("Via", "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKautenticado;rport");
    // From here on cancel() copies the resent INVITE. Without this call the CANCEL would carry the
    // first branch and number 5, and the server would not match it to the INVITE in progress.
    c.reenviado(outro);
    auto cancel = c.cancel();
    EXPECT_EQ(cancel.uri, "sip:200@pbx.teste");
    EXPECT_EQ(*cancel.valor("Via"), "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKautenticado;rport");
    EXPECT_EQ(*cancel.valor("CSeq"), "6 CANCEL");
    EXPECT_EQ(*cancel.valor("Route"), "<sip:proxy.teste;lr>");
    // To is copied from the request without a tag, even if a provisional response had brought one,
    // since a CANCEL must repeat the INVITE's own To.
    EXPECT_EQ(*cancel.valor("To"), "<sip:200@pbx.teste>");
    EXPECT_EQ(*cancel.valor("From"), "<sip:100@pbx.teste>;tag=minha");
}

}  // namespace
// ---- o INVITE do par (UAS) ----

/// Um pedido do par no diálogo que o INVITE de teste abre do nosso lado (tag "nossa").
Mensagem pedido_no_dialogo(const std::string& metodo, int cseq, std::string corpo = {}) {
    // The To tag is fixed as "nossa", so the dialog under test must be created with that local
    // tag. The Contact differs from the one in the INVITE, which makes a change of remote target
    // visible. The branch joins number and method, so an ACK and an INFO with the same cseq do not
    // share one.
    return ler(metodo + " sip:200@10.0.0.2 SIP/2.0\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKp" + std::to_string(cseq) + metodo + "\n"
               "From: <sip:100@pbx.teste>;tag=minha\nTo: <sip:200@pbx.teste>;tag=nossa\n"
               "Call-ID: c1@teste\nCSeq: " + std::to_string(cseq) + " " + metodo + "\n"
               "Contact: <sip:100@192.0.2.7:5070>\nContent-Length: " + std::to_string(corpo.size()) + "\n\n" + corpo);
}

using RelogioUas = std::chrono::steady_clock;
// T1 doubles three times to reach T2 (500, 1000, 2000, 4000), and 64 times T1 is 32000. The times
// expected below follow from these two values.
constexpr ConviteServidor::Duracao t1_uas{500}, t2_uas{4000};

// Starts with the INVITE received and nothing answered. The local tag has to match the one written
// by pedido_no_dialogo.
ConviteServidor convite_do_par() {
    auto d = Dialogo::como_uas(ler(invite_bruto), "nossa");
    EXPECT_TRUE(d.ok());
    return ConviteServidor(std::move(*d), t1_uas, t2_uas);
}

// Reduces an output to its phases, in order, so a test can compare the whole list at once and
// notice an extra event as well as a missing one.
std::vector<Fase> fases_da_saida(const ConviteServidor::Saida& s) {
    std::vector<Fase> f;
    for (auto& e : s.eventos) f.push_back(e.fase);
    return f;
}

TEST(ConviteServidor, RespostasDoDonoLevamAsFases) {
    const RelogioUas::time_point t0{};
    // The eventos list gathers what the whole sequence of responses produced, not what the last
    // one did. In the last case, 200 decides the call, so the 486 and the 180 that follow add no
    // event.
    struct Caso {
        const char* nome;
        std::vector<std::uint16_t> respostas;
        std::vector<Fase> eventos;  // de todas as respostas, em ordem
        Fase fim;
        bool pendente;
    } casos[] = {
        {"toque", {180}, {Fase::early}, Fase::early, true},
        {"toque repetido não repete o evento", {180, 183}, {Fase::early}, Fase::early, true},
        {"atendida", {180, 200}, {Fase::early, Fase::wait_ack}, Fase::wait_ack, false},
        {"recusada", {180, 486}, {Fase::early, Fase::terminated}, Fase::terminated, false},
        {"depois da final nada muda", {200, 486, 180}, {Fase::wait_ack}, Fase::wait_ack, false},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto m = convite_do_par();
        // The invitation counts as pending until a final response. A 180 leaves it pending, while
        // a 200 or a 486 ends that.
        EXPECT_TRUE(m.pendente());
        std::vector<Fase> vistos;
        for (auto st : c.respostas)
            for (auto f : fases_da_saida(m.ao_responder(st, t0))) vistos.push_back(f);
        EXPECT_EQ(vistos, c.eventos);
        EXPECT_EQ(m.fase(), c.fim);
        EXPECT_EQ(m.pendente(), c.pendente);
    }
}

// §13.3.1.4: o 2xx sai de novo em T1, 2·T1, 4·T1… até T2, e para no ACK.
TEST(ConviteServidor, DuzentosRepetidoDobrandoAteT2EParadoPeloAck) {
    const RelogioUas::time_point t0{};
    auto m = convite_do_par();
    auto s = m.ao_responder(200, t0);
    ASSERT_TRUE(s.prazo);
    std::vector<ConviteServidor::Duracao> repeticoes;
    auto agora = t0;
    for (int i = 0; i < 7; ++i) {
        // Time is simulated by jumping straight to the deadline the object asked for, so the test
        // never sleeps.
        agora = *s.prazo;
        s = m.ao_expirar(agora);
        ASSERT_TRUE(s.repetir_2xx) << i;
        repeticoes.push_back(std::chrono::duration_cast<ConviteServidor::Duracao>(agora - t0));
    }
    using M = ConviteServidor::Duracao;
    // The waits are 500, 1000, 2000 and then 4000 each time, because doubling stops at T2. Added
    // up from the 200 they give 500, 1500, 3500, 7500, 11500, 15500 and 19500.
    EXPECT_EQ(repeticoes, (std::vector<M>{M{500}, M{1500}, M{3500}, M{7500}, M{11500}, M{15500}, M{19500}}));
    // Um disparo adiantado (o timer venceu antes da hora) não repete nada.
    auto cedo = m.ao_expirar(agora + M{1});
    EXPECT_FALSE(cedo.repetir_2xx);
    // The next repeat stays due at 23500. An early call must return the same deadline, or the
    // caller would lose the timer or push it later.
    EXPECT_EQ(cedo.prazo, s.prazo);

    // Um ACK de outro CSeq não é o deste 2xx; o do INVITE confirma e desarma.
    EXPECT_TRUE(m.ao_ack(pedido_no_dialogo("ACK", 6)).eventos.empty());
    auto ack = m.ao_ack(pedido_no_dialogo("ACK", 5));
    EXPECT_EQ(fases_da_saida(ack), std::vector<Fase>{Fase::confirmed});
    // An empty deadline tells the caller that there is no timer left to arm.
    EXPECT_FALSE(ack.prazo);
    EXPECT_TRUE(m.ao_ack(pedido_no_dialogo("ACK", 5)).eventos.empty()) << "o ACK repetido não confirma de novo";
    // 32000 is the moment when an invitation without an ACK would be ended with a BYE; this one
    // was confirmed, so nothing happens.
    auto depois = m.ao_expirar(t0 + 64 * t1_uas);
    EXPECT_FALSE(depois.repetir_2xx || depois.bye || depois.prazo);
    EXPECT_EQ(m.fase(), Fase::confirmed);
}

// §13.3.1.4: sem ACK em 64·T1, o diálogo é encerrado com BYE (uma vez), no prazo exato.
TEST(ConviteServidor, SemAckEm64T1EncerraComBye) {
    const RelogioUas::time_point t0{};
    auto m = convite_do_par();
    auto s = m.ao_responder(200, t0);
    while (s.prazo && !s.bye) s = m.ao_expirar(*s.prazo);
    // The loop also stops if the deadlines run out with no BYE, and this line catches that case.
    // Repeats fall at 23500, 27500 and 31500; another 4000 would give 35500, past the limit of
    // 32000.
    ASSERT_TRUE(s.bye);
    EXPECT_EQ(s.bye->metodo, "BYE");
    // The BYE goes from the callee to the caller, so To holds the caller's address and tag, taken
    // from the From of the INVITE.
    EXPECT_EQ(*s.bye->valor("To"), "<sip:100@pbx.teste>;tag=minha");
    EXPECT_EQ(fases_da_saida(s), std::vector<Fase>{Fase::terminated});
    EXPECT_EQ(s.eventos[0].motivo, "ACK não recebido");
    EXPECT_FALSE(s.prazo);
    EXPECT_EQ(m.fase(), Fase::terminated);
    // A última repetição foi antes do prazo; nada sai depois dele.
    auto depois = m.ao_expirar(t0 + 128 * t1_uas);
    EXPECT_FALSE(depois.bye || depois.repetir_2xx || depois.prazo);
    // An ACK that arrives after the end must not bring the call back to confirmed.
    EXPECT_TRUE(m.ao_ack(pedido_no_dialogo("ACK", 5)).eventos.empty());
}

TEST(ConviteServidor, CancelSoEncerraSemRespostaFinalEEncerradoNaoEsperaOAck) {
    const RelogioUas::time_point t0{};
    auto tocando = convite_do_par();
    tocando.ao_responder(180, t0);
    auto c = tocando.ao_cancelado();
    EXPECT_EQ(fases_da_saida(c), std::vector<Fase>{Fase::terminated});
    EXPECT_EQ(c.eventos[0].motivo, "cancelada pelo chamador");

    auto atendida = convite_do_par();
    atendida.ao_responder(200, t0);
    EXPECT_TRUE(atendida.ao_cancelado().eventos.empty()) << "o 200 cruzou o CANCEL: vale o 200";
    // Encerrado por outra via (BYE do par) esperando o ACK: o prazo vence sem repetir nem BYE.
    atendida.encerrado();
    // 32000 is when a missing ACK would normally bring a BYE. After encerrado() that must not
    // happen, since the call has already been ended by other means.
    auto s = atendida.ao_expirar(t0 + 64 * t1_uas);
    EXPECT_FALSE(s.bye || s.repetir_2xx || s.prazo);
}

// As respostas que a pilha dá sozinha a um pedido do par no diálogo (§12.2.2, §14.2).
TEST(ConviteServidor, PedidosDoParNoDialogo) {
    // A status of 0 means the request goes up to the owner of the dialog, and encerra tells
    // whether it also ends the call. The INVITE left the peer's CSeq at 5, so 6 is in order and 4
    // is too low. REFER is tried with our re-INVITE pending to show that the 491 does not apply to
    // it.
    struct Caso {
        const char* nome;
        Fase fase;
        bool sem_dialogo;
        bool reinvite_pendente;
        std::string metodo;
        int cseq;
        std::uint16_t status;
        bool encerra;
    } casos[] = {
        {"encerrado: 481", Fase::terminated, false, false, "INFO", 6, 481, false},
        {"sem diálogo: 481", Fase::confirmed, true, false, "BYE", 6, 481, false},
        {"CSeq menor: 500", Fase::confirmed, false, false, "INFO", 4, 500, false},
        {"re-INVITE durante o nosso: 491", Fase::confirmed, false, true, "INVITE", 6, 491, false},
        {"re-INVITE sobe", Fase::confirmed, false, false, "INVITE", 6, 0, false},
        {"BYE: 200 e encerra", Fase::confirmed, false, false, "BYE", 6, 200, true},
        {"BYE esperando o ACK", Fase::wait_ack, false, false, "BYE", 6, 200, true},
        {"método desconhecido: 501", Fase::confirmed, false, false, "UPDATE", 6, 501, false},
        {"INFO sobe", Fase::confirmed, false, false, "INFO", 6, 0, false},
        {"REFER sobe", Fase::confirmed, false, true, "REFER", 6, 0, false},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh dialog for each case, because decidir_pedido changes it: the re-INVITE, for
        // example, moves the remote target.
        auto d = Dialogo::como_uas(ler(invite_bruto), "nossa");
        ASSERT_TRUE(d.ok());
        auto r = decidir_pedido(c.sem_dialogo ? nullptr : &*d, c.fase, c.reinvite_pendente, pedido_no_dialogo(c.metodo, c.cseq));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.encerra, c.encerra);
    }
    // O re-INVITE aceito troca o alvo pelo Contact dele.
    auto d = Dialogo::como_uas(ler(invite_bruto), "nossa");
    ASSERT_TRUE(d.ok());
    // Only the effect on the dialog matters here, so the decision is ignored. The target moves
    // from the Contact of the first INVITE to the one in pedido_no_dialogo.
    decidir_pedido(&*d, Fase::confirmed, false, pedido_no_dialogo("INVITE", 6));
    EXPECT_EQ(d->requisicao("BYE").uri, "sip:100@192.0.2.7:5070");
}

// What is remembered is the highest number, not the set of those seen: after 7, an ACK numbered 6
// is refused although it had not arrived before.
TEST(Dialogo, AckDoParContaUmaVezPorCSeq) {
    auto d = Dialogo::como_uas(ler(invite_bruto), "nossa");
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(d->ack_novo(pedido_no_dialogo("ACK", 5)));
    EXPECT_FALSE(d->ack_novo(pedido_no_dialogo("ACK", 5)));
    EXPECT_TRUE(d->ack_novo(pedido_no_dialogo("ACK", 7)));
    EXPECT_FALSE(d->ack_novo(pedido_no_dialogo("ACK", 6)));
}

}  // namespace brivo::sip::dialogo
