// O painel que aceita a conexão e nunca responde: a entrada espera o prazo inteiro de 20 s.
#include "api/painel_pelo_driver.hpp"

namespace brivo::api {
namespace {

TEST_F(PainelPeloDriver, ServidorCaladoEsgotaOs20Segundos) {
    auto calado = RespostaRoteirizada{};
    calado.calar = true;
    painel.roteirizar("POST", "/api/membership/auth/login", calado);
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}, std::chrono::seconds(30)),
              R"({"id":1,"erro":"A API não respondeu a tempo. Verifique a conexão."})");
}

}  // namespace
}  // namespace brivo::api
