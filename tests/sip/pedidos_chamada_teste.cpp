/*
 * Checks how the outcome of an in-call request becomes either success or a sentence for the user,
 * for hold and for transfer, and which key presses count as DTMF. An outcome has three shapes: a
 * response, no response, or a stack error. The fixtures build one of each, and frase() reduces the
 * result to a string so that one comparison covers both success and failure.
 */
#include "sip/chamada/pedidos_chamada.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip {
namespace {

RespostaPedido resposta(std::uint16_t status) { return std::optional<pilha::Mensagem>(pilha::Mensagem::nova_resposta(status)); }
// A success holding an empty optional: the request ended without an error yet brought no response,
// which gets a different sentence from erro_pilha.
const RespostaPedido sem_resposta = std::optional<pilha::Mensagem>();
const RespostaPedido erro_pilha = nucleo::falha(pilha::ErroSip{pilha::TipoErroSip::transporte, "envio", "conexão fechada"});

std::string frase(const nucleo::Resultado<void>& r) { return r.ok() ? "ok" : r.erro(); }

TEST(PedidosChamada, RespostaAoReinviteDeEspera) {
    EXPECT_EQ(frase(avaliar_resposta_espera(resposta(200), false)), "ok");
    EXPECT_EQ(frase(avaliar_resposta_espera(resposta(202), false)), "ok");
    EXPECT_EQ(frase(avaliar_resposta_espera(resposta(488), false)),
              "A central recusou a alteração da espera com o código 488.");
    EXPECT_EQ(frase(avaliar_resposta_espera(resposta(491), true)),
              "A central recusou a alteração da espera com o código 491.");
    // With the flag set, even a 200 becomes an error because the call has ended. A refusal still
    // comes first: 491 with the same flag reports the code.
    EXPECT_EQ(frase(avaliar_resposta_espera(resposta(200), true)),
              "A chamada foi encerrada durante a alteração da espera.");
    EXPECT_EQ(frase(avaliar_resposta_espera(sem_resposta, false)),
              "A central não confirmou a alteração da espera. A chamada pode já ter sido encerrada.");
    EXPECT_EQ(frase(avaliar_resposta_espera(erro_pilha, false)),
              "Não foi possível alterar a espera na central: " + erro_pilha.erro().exibir());
}

// Só um 2xx desliga a chamada; qualquer outro desfecho a deixa seguir com a frase.
TEST(PedidosChamada, RespostaAoReferDaTransferencia) {
    EXPECT_EQ(frase(avaliar_resposta_transferencia(resposta(202))), "ok");
    EXPECT_EQ(frase(avaliar_resposta_transferencia(resposta(200))), "ok");
    EXPECT_EQ(frase(avaliar_resposta_transferencia(resposta(403))), "A central recusou a transferência: 403");
    EXPECT_EQ(frase(avaliar_resposta_transferencia(resposta(603))), "A central recusou a transferência: 603");
    EXPECT_EQ(frase(avaliar_resposta_transferencia(sem_resposta)),
              "A central não confirmou a transferência. A chamada pode já ter sido encerrada.");
    EXPECT_EQ(frase(avaliar_resposta_transferencia(erro_pilha)),
              "A central recusou a transferência: " + erro_pilha.erro().exibir());
}

TEST(PedidosChamada, TeclaDtmf) {
    EXPECT_EQ(primeiro_caractere(""), std::nullopt);
    EXPECT_EQ(primeiro_caractere("12"), "1");
    // Nothing is trimmed: the space itself is the character, and the table below refuses it as a
    // key.
    EXPECT_EQ(primeiro_caractere(" 5"), " ");
    EXPECT_EQ(primeiro_caractere("\xC3\xA9x"), "\xC3\xA9");  // é inteiro, não um byte
    EXPECT_EQ(primeiro_caractere("\xF0\x9F\x93\x9E"), "\xF0\x9F\x93\x9E");

    // Letters pass in both cases up to D; e and E are already refused.
    for (const char* aceita : {"0", "9", "*", "#", "A", "D", "a", "b", "d"}) EXPECT_TRUE(tecla_dtmf_aceita(aceita)) << aceita;
    for (const char* recusada : {" ", "x", "E", "e", "+", "\xC3\xA9", ""}) EXPECT_FALSE(tecla_dtmf_aceita(recusada)) << recusada;
}

}  // namespace
}  // namespace brivo::sip
