/*
 * Checks the functions that judge how a call hang-up went. The first test passes the same three
 * outcomes (confirmed, no answer in time, refused) to the CANCEL and BYE evaluators and compares
 * the exact user-facing phrases. The second goes through a table of durations and pending attempts
 * to check the closing status, duration and cancelled flag.
 */
#include "sip/chamada/desligamento.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip {
namespace {

const DesfechoComPrazo confirmado = nucleo::Resultado<void, pilha::ErroSip>();
// An empty optional means that the deadline passed with no outcome at all; a refusal is a full
// optional that holds an error, so the two lead to different phrases.
const DesfechoComPrazo no_prazo = std::nullopt;
const DesfechoComPrazo recusado =
    nucleo::Resultado<void, pilha::ErroSip>(nucleo::falha(pilha::ErroSip{pilha::TipoErroSip::transacao, "BYE", "481"}));

std::string frase(const nucleo::Resultado<void>& r) { return r.ok() ? "ok" : r.erro(); }

TEST(Desligamento, FrasesDoCancelEDoBye) {
    // Taken from the error itself, so the expected phrases follow whatever text exibir() produces
    // for it.
    const std::string descricao = recusado->erro().exibir();
    EXPECT_EQ(frase(avaliar_cancelamento(confirmado)), "ok");
    EXPECT_EQ(frase(avaliar_cancelamento(no_prazo)), "A central não confirmou o cancelamento da chamada.");
    EXPECT_EQ(frase(avaliar_cancelamento(recusado)), "A central não confirmou o cancelamento: " + descricao);
    EXPECT_EQ(frase(avaliar_bye(confirmado)), "ok");
    EXPECT_EQ(frase(avaliar_bye(no_prazo)),
              "A chamada foi encerrada no aplicativo, mas a central não confirmou o desligamento.");
    EXPECT_EQ(frase(avaliar_bye(recusado)),
              "A chamada foi encerrada no aplicativo, mas a central recusou o desligamento: " + descricao);
}

// A duração decide; sem ela, a tentativa pendente faz do fim um cancelamento.
TEST(Desligamento, FechamentoPelaDuracaoEPelaTentativa) {
    const struct {
        std::uint64_t duracao;
        bool tentativa;
        const char* status;
        bool cancelada;
    } casos[] = {
        {37, false, "atendida", false},
        {37, true, "atendida", false},
        {0, false, "nao_atendida", false},
        {0, true, "cancelada", true},
    };
    // With 0 s the attempt flag alone moves the result from nao_atendida to cancelada; with 37 s
    // it changes nothing.
    for (const auto& c : casos) {
        const auto f = fechamento_do_desligamento(c.duracao, c.tentativa);
        EXPECT_EQ(f.status, c.status) << c.duracao << " " << c.tentativa;
        EXPECT_EQ(f.duracao_seg, c.duracao);
        EXPECT_EQ(f.cancelada, c.cancelada);
    }
}

}  // namespace
}  // namespace brivo::sip
