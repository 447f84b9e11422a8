/*
 * Drives the four SIP transaction state machines by hand, with no socket and no clock. Each event
 * (start, message, expired timer, transport error) is a method call that returns a list of
 * actions, and the tests look at that list and sometimes at the resulting state. A timer is just
 * an action carrying a duration, so 32 seconds pass by calling ao_expirar. The machines remember
 * their state between calls, so the order of calls in a test is the scenario itself. The
 * constructor flag is true for a reliable transport such as TCP, where retransmission timers are
 * not armed.
 */
#include "sip/pilha/transacao.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace brivo::sip::pilha;
using namespace std::chrono_literals;

namespace {

// Tells only whether an action of this kind is present, not how many there are or in which
// position.
template <class A>
bool tem(const Acoes& acoes) {
    for (auto& a : acoes)
        if (std::holds_alternative<A>(a)) return true;
    return false;
}

// Gives the duration of the first arming of this timer, or nullopt if the list does not arm it.
// This lets one helper check both the value and the absence of a timer.
std::optional<Milis> armado(const Acoes& acoes, Timer t) {
    for (auto& a : acoes)
        if (auto* x = std::get_if<Armar>(&a); x && x->timer == t) return x->duracao;
    return std::nullopt;
}

}  // namespace

TEST(ClienteNaoInvite, UdpRetransmiteEmEAteT2EDesisteEmF) {
    ClienteNaoInvite t(false);
    auto a = t.iniciar();
    EXPECT_TRUE(tem<Transmitir>(a));
    EXPECT_EQ(armado(a, Timer::E), 500ms);
    EXPECT_EQ(armado(a, Timer::F), 32s);
    // Envios a 0, 0.5, 1.5, 3.5, 7.5, 11.5 s...: o intervalo dobra até T2 (4 s).
    for (auto esperado : {1000ms, 2000ms, 4000ms, 4000ms}) {
        a = t.ao_expirar(Timer::E);
        EXPECT_TRUE(tem<Transmitir>(a));
        EXPECT_EQ(armado(a, Timer::E), esperado);
    }
    // F bounds the whole attempt at 32 s, that is 64 times the 500 ms T1, however many times E has
    // fired.
    a = t.ao_expirar(Timer::F);
    ASSERT_TRUE(tem<Falhar>(a));
    EXPECT_TRUE(tem<Encerrar>(a));
    EXPECT_TRUE(t.terminada());
}

// A reliable transport delivers no stray copies of the response, so the final one ends the
// transaction at once instead of waiting in Completed.
TEST(ClienteNaoInvite, TcpEnviaUmaVezEEncerraSemK) {
    ClienteNaoInvite t(true);
    auto a = t.iniciar();
    EXPECT_FALSE(armado(a, Timer::E));
    EXPECT_EQ(armado(a, Timer::F), 32s);
    a = t.ao_receber_resposta(200);
    EXPECT_TRUE(tem<EntregarAoTu>(a));
    EXPECT_TRUE(tem<Encerrar>(a));
}

TEST(ClienteNaoInvite, ProvisoriaPassaARetransmitirEmT2EFinalVaiUmaVezAoTu) {
    ClienteNaoInvite t(false);
    t.iniciar();
    EXPECT_TRUE(tem<EntregarAoTu>(t.ao_receber_resposta(100)));
    EXPECT_EQ(t.estado(), EstadoTransacao::proceeding);
    // Without the provisional response this first expiry would rearm at 1000ms; in Proceeding it
    // goes straight to T2.
    EXPECT_EQ(armado(t.ao_expirar(Timer::E), Timer::E), 4000ms);
    auto a = t.ao_receber_resposta(401);
    EXPECT_TRUE(tem<EntregarAoTu>(a));
    // K keeps the transaction alive for 5 s so that late copies of the 401 are absorbed here and
    // do not reach the TU.
    EXPECT_EQ(armado(a, Timer::K), 5s);
    // Respostas repetidas em Completed são absorvidas; um E atrasado não retransmite.
    EXPECT_TRUE(t.ao_receber_resposta(401).empty());
    EXPECT_TRUE(t.ao_expirar(Timer::E).empty());
    EXPECT_TRUE(tem<Encerrar>(t.ao_expirar(Timer::K)));
}

TEST(ClienteInvite, UdpDobraASemTetoEProvisoriaPara) {
    ClienteInvite t(false);
    auto a = t.iniciar();
    EXPECT_EQ(armado(a, Timer::A), 500ms);
    EXPECT_EQ(armado(a, Timer::B), 32s);
    // Unlike E, which stops growing at 4 s, A keeps doubling: 500ms, then 1, 2, 4 and 8 s.
    for (auto esperado : {1000ms, 2000ms, 4000ms, 8000ms})
        EXPECT_EQ(armado(t.ao_expirar(Timer::A), Timer::A), esperado);
    a = t.ao_receber_resposta(180);
    EXPECT_TRUE(tem<EntregarAoTu>(a));
    // An expiry that was already queued when the 180 arrived must not send the INVITE again.
    EXPECT_TRUE(t.ao_expirar(Timer::A).empty());
    // Timer B só vale em Calling.
    EXPECT_TRUE(t.ao_expirar(Timer::B).empty());
}

TEST(ClienteInvite, NaoDoisXxMandaAckERepeteAckSemIrAoTu) {
    ClienteInvite t(false);
    t.iniciar();
    auto a = t.ao_receber_resposta(486);
    EXPECT_TRUE(tem<EnviarAck>(a));
    EXPECT_TRUE(tem<EntregarAoTu>(a));
    EXPECT_EQ(armado(a, Timer::D), 32s);
    // A second 486 means the server may have missed the ACK, so it is sent again, but the TU has
    // already been told.
    a = t.ao_receber_resposta(486);
    EXPECT_TRUE(tem<EnviarAck>(a));
    EXPECT_FALSE(tem<EntregarAoTu>(a));
    // O 2xx de outro ramo ainda vai ao TU, que manda o ACK dele (o da transação é do 486).
    a = t.ao_receber_resposta(200);
    EXPECT_TRUE(tem<EntregarAoTu>(a));
    EXPECT_FALSE(tem<EnviarAck>(a));
    EXPECT_TRUE(tem<Encerrar>(t.ao_expirar(Timer::D)));
}

TEST(ClienteInvite, DoisXxVaiParaAcceptedETodoDoisXxChegaAoTu) {
    ClienteInvite t(true);
    t.iniciar();
    auto a = t.ao_receber_resposta(200);
    EXPECT_EQ(t.estado(), EstadoTransacao::accepted);
    EXPECT_TRUE(tem<EntregarAoTu>(a));
    EXPECT_FALSE(tem<EnviarAck>(a));
    // M is armed on TCP too: it waits for 2xx from other forks, not for copies made by the
    // transport.
    EXPECT_EQ(armado(a, Timer::M), 32s);
    EXPECT_TRUE(tem<EntregarAoTu>(t.ao_receber_resposta(200)));
    // Once a 2xx has been accepted, a later refusal can no longer change the outcome.
    EXPECT_TRUE(t.ao_receber_resposta(486).empty());
    EXPECT_TRUE(tem<Encerrar>(t.ao_expirar(Timer::M)));
}

TEST(ClienteInvite, TimeoutEErroDeTransporteFalham) {
    ClienteInvite t(false);
    t.iniciar();
    auto a = t.ao_expirar(Timer::B);
    EXPECT_TRUE(tem<Falhar>(a));
    EXPECT_TRUE(t.terminada());
    ClienteInvite u(true);
    u.iniciar();
    a = u.ao_erro_transporte();
    ASSERT_TRUE(tem<Falhar>(a));
    // Reading a[0] requires Falhar to be the first action; std::get throws if another kind is
    // there.
    EXPECT_EQ(std::get<Falhar>(a[0]).erro, ErroTransacao::transporte);
}

TEST(ServidorInvite, RecusaRepeteEmGAteOAckEDepoisAbsorve) {
    ServidorInvite t(false);
    EXPECT_TRUE(tem<EnviarTrying>(t.iniciar()));
    // The argument tells a repeated INVITE (false) from an ACK (true).
    EXPECT_TRUE(tem<Transmitir>(t.ao_receber_requisicao(false)));  // repete o 100
    auto a = t.ao_responder(486);
    EXPECT_TRUE(tem<Transmitir>(a));
    EXPECT_EQ(armado(a, Timer::G), 500ms);
    EXPECT_EQ(armado(a, Timer::H), 32s);
    EXPECT_EQ(armado(t.ao_expirar(Timer::G), Timer::G), 1000ms);
    EXPECT_TRUE(tem<Transmitir>(t.ao_receber_requisicao(false)));
    a = t.ao_receber_requisicao(true);
    EXPECT_EQ(t.estado(), EstadoTransacao::confirmed);
    EXPECT_EQ(armado(a, Timer::I), 5s);
    EXPECT_TRUE(t.ao_receber_requisicao(true).empty());
    EXPECT_TRUE(t.ao_expirar(Timer::G).empty());
    EXPECT_TRUE(tem<Encerrar>(t.ao_expirar(Timer::I)));
}

TEST(ServidorInvite, DoisXxFicaEmAcceptedAbsorvendoRepeticoes) {
    ServidorInvite t(true);
    t.iniciar();
    auto a = t.ao_responder(200);
    EXPECT_EQ(t.estado(), EstadoTransacao::accepted);
    EXPECT_EQ(armado(a, Timer::L), 32s);
    // After a 2xx the transaction neither repeats the response nor accepts another one; it only
    // absorbs INVITE copies until L.
    EXPECT_TRUE(t.ao_receber_requisicao(false).empty());
    EXPECT_TRUE(t.ao_responder(486).empty());
    EXPECT_TRUE(tem<Encerrar>(t.ao_expirar(Timer::L)));
}

TEST(ServidorInvite, SemAckFalhaEmH) {
    ServidorInvite t(true);
    t.iniciar();
    auto a = t.ao_responder(603);
    // No G on a reliable transport, yet H still limits the wait for the ACK.
    EXPECT_FALSE(armado(a, Timer::G));
    a = t.ao_expirar(Timer::H);
    EXPECT_TRUE(tem<Falhar>(a));
    EXPECT_TRUE(t.terminada());
}

TEST(ServidorNaoInvite, SemRespostaDoTuResponde500EDepoisEsperaJ) {
    ServidorNaoInvite t(false);
    auto a = t.iniciar();
    EXPECT_EQ(armado(a, Timer::sem_resposta), 30s);
    EXPECT_TRUE(t.ao_receber_requisicao().empty());  // repetição em Trying é absorvida
    // The machine does not send the 500 itself. It asks its user to, and the answer comes back
    // through ao_responder like any other, which is what arms J.
    a = t.ao_expirar(Timer::sem_resposta);
    ASSERT_TRUE(tem<ResponderSozinho>(a));
    EXPECT_EQ(std::get<ResponderSozinho>(a[0]).status, 500);
    a = t.ao_responder(500);
    EXPECT_TRUE(tem<Transmitir>(a));
    EXPECT_EQ(armado(a, Timer::J), 32s);
    EXPECT_TRUE(tem<Transmitir>(t.ao_receber_requisicao()));
    // The first final response wins: a late 200 from the TU after the 500 is dropped.
    EXPECT_TRUE(t.ao_responder(200).empty());
    EXPECT_TRUE(tem<Encerrar>(t.ao_expirar(Timer::J)));
}

TEST(ServidorNaoInvite, RespostaEmTcpEncerraJa) {
    ServidorNaoInvite t(true);
    t.iniciar();
    auto a = t.ao_responder(200);
    // The pending sem_resposta timer has to be cancelled, and with no copies to expect there is no
    // wait in J.
    EXPECT_TRUE(tem<Desarmar>(a));
    EXPECT_TRUE(tem<Encerrar>(a));
}
