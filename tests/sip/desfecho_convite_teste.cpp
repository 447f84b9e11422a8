/*
 * Checks how the end of an INVITE turns into a decision: start the media with the SDP received, or
 * end the attempt with a sentence for the user and a flag saying whether to hang up. Two
 * translators produce the sentences, one from a status code and one from error text. The decision
 * function is then tested on final responses, on the lack of one and on stack errors, where those
 * same sentences reappear as the reason.
 */
#include "sip/chamada/desfecho_convite.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip {
namespace {

// Codes with the same meaning for the user share a sentence, such as 486 and 600 for a busy line.
// Codes without their own sentence get a general one that includes the number. This holds for 501
// too, although its neighbours 500 and 502 count as the central being unavailable, and for 202,
// although it is a success code.
TEST(DesfechoConvite, FraseDeCadaStatusFinal) {
    const struct {
        std::uint16_t status;
        const char* frase;
    } casos[] = {
        {400, "A central considerou o número inválido."},
        {401, "A central pediu autenticação e recusou a credencial do ramal."},
        {407, "A central pediu autenticação e recusou a credencial do ramal."},
        {402, "A central recusou a chamada para esse número. Verifique as permissões do ramal."},
        {403, "A central recusou a chamada para esse número. Verifique as permissões do ramal."},
        {404, "Número não encontrado na central."},
        {410, "Número não encontrado na central."},
        {604, "Número não encontrado na central."},
        {406, "A central não aceitou o formato de áudio da chamada."},
        {415, "A central não aceitou o formato de áudio da chamada."},
        {488, "A central não aceitou o formato de áudio da chamada."},
        {606, "A central não aceitou o formato de áudio da chamada."},
        {408, "A central não respondeu à chamada a tempo."},
        {504, "A central não respondeu à chamada a tempo."},
        {480, "O destino está indisponível no momento."},
        {482, "A central encontrou um erro de roteamento para esse número."},
        {483, "A central encontrou um erro de roteamento para esse número."},
        {484, "O número está incompleto."},
        {486, "A linha está ocupada."},
        {600, "A linha está ocupada."},
        {487, "A chamada foi cancelada."},
        {500, "Central indisponível no momento."},
        {502, "Central indisponível no momento."},
        {503, "Central indisponível no momento."},
        {603, "A chamada foi recusada."},
        {202, "A central recusou a chamada com o código 202."},
        {302, "A central recusou a chamada com o código 302."},
        {501, "A central recusou a chamada com o código 501."},
        {699, "A central recusou a chamada com o código 699."},
    };
    for (const auto& c : casos) EXPECT_EQ(traduzir_status_chamada(c.status), c.frase) << c.status;
}

// The text is searched for fragments in a fixed order, so the order decides when several match.
// "Request Timeout and connection closed" counts as a timeout because that rule comes before the
// connection one, and "auth failed, closed" counts as a lost connection because authentication
// comes later still. Letter case is ignored for ASCII only.
TEST(DesfechoConvite, FraseDoErroPelaPrimeiraRegraQueCasa) {
    const struct {
        const char* texto;
        const char* frase;
    } casos[] = {
        {"Transaction error: Timer B: Timeout", "A central não respondeu à chamada a tempo."},
        {"TIMED OUT", "A central não respondeu à chamada a tempo."},
        {"status 408", "A central não respondeu à chamada a tempo."},
        {"Request Timeout and connection closed", "A central não respondeu à chamada a tempo."},
        {"Transaction cancelled", "A chamada foi cancelada."},
        {"CANCELADA pelo usuário", "A chamada foi cancelada."},
        {"Transport layer error: connection reset", "A conexão com a central caiu durante a chamada."},
        {"socket CLOSED", "A conexão com a central caiu durante a chamada."},
        {"Falha de conexão", "A conexão com a central caiu durante a chamada."},
        {"FALHA DE CONEXÃO", "Não foi possível completar a chamada."},  // "Ã" não muda de caixa
        {"auth failed, closed", "A conexão com a central caiu durante a chamada."},
        {"Authentication failed", "A central recusou a autenticação da chamada."},
        {"credencial recusada", "A central recusou a autenticação da chamada."},
        {"", "Não foi possível completar a chamada."},
        {"task panicked", "Não foi possível completar a chamada."},
    };
    for (const auto& c : casos) EXPECT_EQ(traduzir_erro_chamada(c.texto), c.frase) << c.texto;
}

using Desfecho = nucleo::Resultado<std::optional<pilha::Mensagem>, pilha::ErroSip>;

// Wraps the message twice: the outer result says that the stack did not fail, and the optional
// inside says that a final response arrived. An empty optional would mean that the attempt ended
// without one.
Desfecho resposta(std::uint16_t status, std::string corpo = {}) {
    auto m = pilha::Mensagem::nova_resposta(status);
    m.corpo = std::move(corpo);
    return std::optional<pilha::Mensagem>(std::move(m));
}

TEST(DesfechoConvite, DecisaoDaTarefaDoDesfecho) {
    // Gives a null pointer when the decision is to start the media. The pointer refers into the
    // decision passed, so that decision must be held in a variable while the pointer is used.
    const auto encerrar = [](const DecisaoDesfecho& d) { return std::get_if<EncerrarTentativa>(&d); };

    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written EF BF BD, and the
    // rest of the SDP passes through unchanged.
    const auto atendida = decidir_desfecho_convite("1001", resposta(200, "v=0\r\nc=IN IP4 \xFF\r\n"));
    ASSERT_TRUE(std::holds_alternative<IniciarMidia>(atendida));
    EXPECT_EQ(std::get<IniciarMidia>(atendida).sdp, "v=0\r\nc=IN IP4 \xEF\xBF\xBD\r\n");

    // Hanging up is asked for only where the central answered with 200 but sent no usable SDP,
    // since the call is then already established on its side. A body of spaces and line breaks
    // counts as none. A body does not rescue other codes: 202 and 486 carry SDP here and still end
    // the attempt without hanging up.
    const struct {
        const char* nome;
        Desfecho desfecho;
        std::string motivo;
        bool desligar;
    } casos[] = {
        {"200 sem corpo", resposta(200), "A central atendeu mas não informou como enviar o áudio.", true},
        {"200 só com brancos", resposta(200, " \r\n\t"), "A central atendeu mas não informou como enviar o áudio.",
         true},
        {"486", resposta(486, "v=0\r\n"), "A linha está ocupada.", false},
        {"202 não é atendida", resposta(202, "v=0\r\n"), "A central recusou a chamada com o código 202.", false},
        {"sem resposta final", Desfecho(std::optional<pilha::Mensagem>()), "A central não respondeu à chamada.", false},
        {"erro da pilha", Desfecho(nucleo::falha(pilha::ErroSip{pilha::TipoErroSip::transacao, "Timer B", "Timeout"})),
         "A central não respondeu à chamada a tempo.", false},
    };
    for (const auto& c : casos) {
        const auto d = decidir_desfecho_convite("1001", c.desfecho);
        // This must stop the test on failure, because the lines below dereference the pointer.
        ASSERT_TRUE(encerrar(d)) << c.nome;
        EXPECT_EQ(encerrar(d)->motivo, c.motivo) << c.nome;
        EXPECT_EQ(encerrar(d)->desligar, c.desligar) << c.nome;
    }

    // A failure of the task itself goes through the same text rules, so "connection closed" gives
    // the lost-connection sentence, and no hang-up is requested.
    const auto tarefa = falha_tarefa_convite("1001", "connection closed");
    EXPECT_EQ(tarefa.motivo, "A conexão com a central caiu durante a chamada.");
    EXPECT_FALSE(tarefa.desligar);
}

}  // namespace
}  // namespace brivo::sip
