// O cliente HTTP diante de um painel que cala ou para no meio do corpo: só o prazo de verdade
// encerra a espera, ou a velocidade mínima, ou o cancelamento de quem espera.
#include "api/cliente_http.hpp"

#include "apoio/painel_falso.hpp"
#include "com_cliente_http.hpp"

#include "nucleo/cancelamento.hpp"

#include <gtest/gtest.h>

#include <thread>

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

// Um corpo que para de chegar (o servidor anunciou mais do que manda): com a velocidade mínima a
// transferência falha como parada em segundos, muito antes do prazo total de 60 s.
TEST(ClienteHttp, CorpoParadoFalhaPelaVelocidadeMinima) {
    PainelFalso painel;
    auto trava = RespostaRoteirizada::json(200, std::string(64 * 1024, 'x'));
    trava.travar_apos_cabecalhos = true;
    painel.roteirizar("GET", "/pacote", trava);
    auto o = opcoes(std::chrono::seconds(60));
    o.velocidade_minima = {1024, std::chrono::seconds(2)};
    auto c = cliente(o);
    auto r = enviar(*c, {MetodoHttp::get, painel.base_url() + "/pacote", {}, {}});
    ASSERT_TRUE(r.ok()) << r.erro().descricao;
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->falha_corpo);
    EXPECT_EQ(r->falha_corpo->tipo, TipoErroHttp::tempo_esgotado);
    EXPECT_EQ(r->falha_corpo->causa, CausaErroHttp::parada) << r->falha_corpo->descricao;
}

asio::awaitable<ResultadoHttp> enviar_e_guardar(std::shared_ptr<ClienteHttp> c, RequisicaoHttp req,
                                                std::optional<ResultadoHttp>* saida) {
    auto r = co_await c->enviar(std::move(req));
    *saida = r;
    co_return r;
}

// O cancelamento de quem espera (o fim do processo, por nucleo::ate_cancelar) interrompe a
// transferência no motor: a espera conclui com a falha cancelada, sem esperar o prazo de 20 s.
TEST(ClienteHttp, CancelarInterrompeATransferenciaNoMotor) {
    PainelFalso painel;
    auto silencio = RespostaRoteirizada{};
    silencio.calar = true;
    painel.roteirizar("GET", "/calado", silencio);
    auto c = cliente(opcoes(std::chrono::seconds(20)));
    nucleo::TokenCancelamento token;
    std::thread cancelar([&] {
        for (int i = 0; i < 200 && painel.recebidas("GET", "/calado").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancelar();
    });
    std::optional<ResultadoHttp> enviado;
    auto r = teste::rodar(nucleo::ate_cancelar(token, enviar_e_guardar(c, {MetodoHttp::get, painel.base_url() + "/calado", {}, {}}, &enviado)));
    cancelar.join();
    EXPECT_FALSE(r.has_value());
    ASSERT_TRUE(enviado.has_value());
    ASSERT_FALSE(enviado->ok());
    EXPECT_EQ(enviado->erro().causa, CausaErroHttp::cancelada) << enviado->erro().descricao;

    // O motor segue servindo depois de um cancelamento.
    painel.roteirizar("GET", "/ok", RespostaRoteirizada::json(200, "{}"));
    auto depois = enviar(*c, {MetodoHttp::get, painel.base_url() + "/ok", {}, {}});
    ASSERT_TRUE(depois.ok()) << depois.erro().descricao;
    EXPECT_EQ(depois->status, 200);
}

}  // namespace
}  // namespace brivo::api
