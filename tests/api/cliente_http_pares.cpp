// O cliente HTTP diante de um painel que cala ou para no meio do corpo: só o prazo de verdade
// encerra a espera.
#include "api/cliente_http.hpp"

#include "apoio/painel_falso.hpp"
#include "com_cliente_http.hpp"

#include <gtest/gtest.h>

namespace brivo::api {
namespace {

using teste::PainelFalso;
using teste::RespostaRoteirizada;
using teste_http::cliente;
using teste_http::enviar;
using teste_http::opcoes;

TEST(ClienteHttp, ServidorCaladoEsgotaOPrazo) {
    PainelFalso painel;
    auto silencio = RespostaRoteirizada{};
    silencio.calar = true;
    painel.roteirizar("GET", "/calado", silencio);
    auto c = cliente(opcoes(std::chrono::milliseconds(400)));
    auto r = enviar(*c, {MetodoHttp::get, painel.base_url() + "/calado", {}, {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, TipoErroHttp::tempo_esgotado) << r.erro().descricao;
    EXPECT_FALSE(r.erro().descricao.empty());
}

TEST(ClienteHttp, CorpoIncompletoNoPrazoChegaComStatus) {
    PainelFalso painel;
    auto trava = RespostaRoteirizada::json(200, R"({"success":true,"data":{"access_token":"x"}})");
    trava.travar_apos_cabecalhos = true;
    painel.roteirizar("POST", "/login", trava);
    auto c = cliente(opcoes(std::chrono::milliseconds(400)));
    auto r = enviar(*c, {MetodoHttp::post, painel.base_url() + "/login", {}, std::string("{}")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->falha_corpo);
    EXPECT_EQ(r->falha_corpo->tipo, TipoErroHttp::tempo_esgotado);
}

}  // namespace
}  // namespace brivo::api
