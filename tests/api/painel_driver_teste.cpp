// Os comandos de entrada no painel pelo driver sem janela, contra o painel falso. Sem
// barramento de sessão: o chaveiro do usuário nunca é tocado, a entrada funciona e o aviso
// de sessão não persistida vai para o log.
#include "api/painel_pelo_driver.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace brivo::api {
namespace {

const std::string kContaJoana =
    R"({"servidor":"pbx.exemplo.com.br","porta":5060,"usuario":"1001","senha":"segredo-sip",)"
    R"("dominio":"exemplo.com.br","expira":600,"transporte":"udp","auth_usuario":null})";

TEST_F(PainelPeloDriver, SenhaEntraEBuscaOPerfil) {
    Json credenciais{{"base_url", painel.base_url() + "/"}, {"usuario", "joana"}, {"senha", "s3nha"}, {"tenant", nullptr}};
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}),
              R"({"id":1,"ok":{"etapa":"autenticado","temp_token":null,"conta":)" + kContaJoana + "}}");
    auto login = painel.recebidas("POST", "/api/membership/auth/login").at(0);
    EXPECT_EQ(login.corpo, R"({"password":"s3nha","remember_me":true,"tenant_code":null,"username":"joana"})");
    EXPECT_EQ(login.cabecalho("Content-Type"), "application/json");
    EXPECT_FALSE(login.cabecalho("Authorization"));
    auto me = painel.recebidas("GET", "/api/tui/me").at(0);
    auto tokens = painel.tokens_de_acesso();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(me.cabecalho("Authorization"), "Bearer " + tokens[0]);

    EXPECT_EQ(pedir(2, "painel_usuario", Json::object()),
              R"({"id":2,"ok":{"nome":"Joana Silva","avatarUrl":"https://exemplo.com.br/joana.png"}})");

    driver_.fechar_entrada();
    EXPECT_EQ(driver_.aguardar_fim(), 0);
    auto texto = log();
    EXPECT_NE(texto.find("[painel] a sessão não pôde ser persistida: "), std::string::npos) << texto;
    EXPECT_NE(texto.find("[painel] ramal 1001 (Joana) configurado em UDP"), std::string::npos) << texto;
    // Nem senha nem token vão para o log.
    EXPECT_EQ(texto.find("s3nha"), std::string::npos);
    EXPECT_EQ(texto.find(tokens[0]), std::string::npos);
    EXPECT_EQ(texto.find("segredo-sip"), std::string::npos);
}

TEST_F(PainelPeloDriver, SegundoFatorCodigoEQr) {
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "duplo"}, {"senha", "s3nha"}};
    auto dois = nlohmann::json::parse(pedir(1, "painel_entrar", {{"credenciais", credenciais}}));
    ASSERT_EQ(dois["ok"]["etapa"], "dois_fatores") << dois.dump();
    EXPECT_EQ(dois["ok"]["conta"], nullptr);
    auto confirmado = nlohmann::json::parse(pedir(2, "painel_confirmar_2fa",
                                                  {{"baseUrl", painel.base_url()},
                                                   {"tempToken", dois["ok"]["temp_token"]},
                                                   {"codigo", PainelFalso::kCodigo2fa}}));
    EXPECT_EQ(confirmado["ok"]["etapa"], "autenticado") << confirmado.dump();

    auto codigo = nlohmann::json::parse(pedir(3, "painel_solicitar_codigo",
                                              {{"baseUrl", painel.base_url()}, {"identificador", "joana"}}));
    EXPECT_EQ(codigo["ok"]["canal"], "email") << codigo.dump();
    auto entrou = nlohmann::json::parse(pedir(4, "painel_entrar_codigo",
                                              {{"baseUrl", painel.base_url()},
                                               {"email", codigo["ok"]["email"]},
                                               {"codigo", PainelFalso::kCodigoAcesso}}));
    EXPECT_EQ(entrou["ok"]["etapa"], "autenticado") << entrou.dump();

    auto qr = nlohmann::json::parse(pedir(5, "painel_qr_gerar", {{"baseUrl", painel.base_url()}}));
    std::string cod = qr["ok"]["codigo"];
    EXPECT_EQ(qr["ok"]["conteudo"], "BOQR1:" + cod);
    EXPECT_EQ(pedir(6, "painel_qr_status", {{"baseUrl", painel.base_url()}, {"codigo", cod}}),
              R"({"id":6,"ok":{"status":"pending","conta":null}})");
    painel.marcar_qr(cod, "approved");
    EXPECT_EQ(pedir(7, "painel_qr_status", {{"baseUrl", painel.base_url()}, {"codigo", cod}}),
              R"({"id":7,"ok":{"status":"autenticado","conta":)" + kContaJoana + "}}");
}

TEST_F(PainelPeloDriver, FalhasChegamComoFrases) {
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(403, "{}"));
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}),
              R"({"id":1,"erro":"Seu usuário não tem permissão para usar o softphone."})");
    EXPECT_EQ(pedir(2, "painel_usuario", Json::object()), R"({"id":2,"ok":null})");

    asio::io_context ctx;
    asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta = a.local_endpoint().port();
    a.close();
    EXPECT_EQ(pedir(3, "painel_qr_gerar", {{"baseUrl", "http://127.0.0.1:" + std::to_string(porta)}}),
              R"({"id":3,"erro":"Não foi possível conectar à API. Verifique o endereço e a rede."})");

    auto sem_arg = nlohmann::json::parse(pedir(4, "painel_entrar", Json::object()));
    EXPECT_TRUE(std::string(sem_arg["erro"]).starts_with("invalid args `credenciais` for command `painel_entrar`"))
        << sem_arg.dump();
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/login").size(), 1u);  // só a primeira
}

TEST_F(PainelPeloDriver, EnderecoSemEsquemaNaoEnviaNada) {
    const std::string sem_esquema = "127.0.0.1:" + std::to_string(painel.porta());
    Json credenciais{{"base_url", sem_esquema}, {"usuario", "joana"}, {"senha", "s3nha"}};
    auto r = nlohmann::json::parse(pedir(1, "painel_entrar", {{"credenciais", credenciais}}));
    EXPECT_TRUE(std::string(r.value("erro", "")).starts_with("Falha de comunicação com a API: ")) << r.dump();
    r = nlohmann::json::parse(pedir(2, "painel_qr_gerar", {{"baseUrl", "localhost:" + std::to_string(painel.porta())}}));
    EXPECT_TRUE(std::string(r.value("erro", "")).starts_with("Falha de comunicação com a API: ")) << r.dump();
    EXPECT_TRUE(painel.diario().empty());
    EXPECT_EQ(painel.conexoes_aceitas(), 0u);
}

TEST_F(PainelPeloDriver, CaminhoPeloPadraoDeUrl) {
    // Um espaço no código vira %20; a base pode ter caminho.
    auto r = nlohmann::json::parse(pedir(1, "painel_qr_status", {{"baseUrl", painel.base_url()}, {"codigo", "ab c"}}));
    EXPECT_EQ(r["erro"], "QR Code não encontrado.") << r.dump();
    pedir(2, "painel_qr_status", {{"baseUrl", painel.base_url() + "/raiz/"}, {"codigo", "x"}});
    ASSERT_EQ(painel.diario().size(), 2u);
    EXPECT_EQ(painel.diario().at(0).alvo, "/api/membership/qr-login/status/ab%20c");
    EXPECT_EQ(painel.diario().at(1).alvo, "/raiz/api/membership/qr-login/status/x");
}

TEST_F(PainelPeloDriver, PerfilRecusadoComCorpoTravadoRespondeJa) {
    // O corpo do 403 nunca termina; a frase sai sem esperar o prazo de 20 s (o pedido abaixo
    // espera no máximo 10 s).
    auto travado = RespostaRoteirizada::json(403, R"({"message":"sem permissão"})");
    travado.travar_apos_cabecalhos = true;
    painel.roteirizar("GET", "/api/tui/me", travado);
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}),
              R"({"id":1,"erro":"Seu usuário não tem permissão para usar o softphone."})");
}

TEST_F(PainelPeloDriver, NomeDoPainelNaoForjaLinhasNoConsole) {
    auto perfil = PainelFalso::perfil_padrao();
    perfil["ramal"]["displayName"] = "Joana\n2026-01-01T00:00:00.000000Z ERROR app_tui_lib: \x1b[31mfalso\x1b[0m";
    painel.definir_perfil("joana", perfil);
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    auto r = nlohmann::json::parse(pedir(1, "painel_entrar", {{"credenciais", credenciais}}));
    ASSERT_EQ(r["ok"]["etapa"], "autenticado") << r.dump();
    driver_.fechar_entrada();
    EXPECT_EQ(driver_.aguardar_fim(), 0);
    auto texto = log();
    EXPECT_NE(texto.find("[painel] ramal 1001 (Joana\\n2026-01-01T00:00:00.000000Z ERROR app_tui_lib: "
                         "\\u{1b}[31mfalso\\u{1b}[0m) configurado em UDP"),
              std::string::npos)
        << texto;
    EXPECT_EQ(texto.find('\x1b'), std::string::npos);
    EXPECT_EQ(texto.find("\n2026-01-01"), std::string::npos);
}

}  // namespace
}  // namespace brivo::api
