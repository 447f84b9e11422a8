// A entrada diante de um painel que cala ou para no meio do corpo: só o prazo de verdade encerra
// a espera.
#include "api/entrar.hpp"

#include "com_painel_falso.hpp"
#include "rodar_corrotina.hpp"

#include <gtest/gtest.h>

namespace brivo::api {
namespace {

using teste::RespostaRoteirizada;
using teste::rodar;
using Entrada = teste::ComPainelFalso;

TEST_F(Entrada, RespostasDeLoginQueVencemOPrazo) {
    auto trava = RespostaRoteirizada::json(200, R"({"success":true,"data":{"access_token":"t"}})");
    trava.travar_apos_cabecalhos = true;
    auto calado = RespostaRoteirizada{};
    calado.calar = true;
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        std::string esperado;
    } casos[] = {
        {"corpo travado no meio", trava, "A API respondeu em formato inesperado."},
        {"servidor calado", calado, "A API não respondeu a tempo. Verifique a conexão."},
    };
    servicos.opcoes_http.prazo_total = std::chrono::milliseconds(500);
    for (auto& c : casos) {
        painel.roteirizar("POST", "/api/membership/auth/login", c.resposta);
        auto r = rodar(painel_entrar(servicos, slot, {painel.base_url(), "joana", "s3nha", std::nullopt}));
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro(), c.esperado) << c.nome;
    }
    EXPECT_FALSE(sessao_atual());
}

}  // namespace
}  // namespace brivo::api
