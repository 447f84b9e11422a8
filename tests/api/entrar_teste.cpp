/*
 * Signs in against a scripted fake panel by password, second factor, access code and QR code, then
 * compares the returned JSON, the requests received, the session slot, the keychain and the log. A
 * password login posts the credentials, fetches the profile with the new token, builds the account
 * from it, and ends with the session in the slot and three keychain items. The panel answers from
 * its own state until a test queues an answer for a method and path, so queueing has to come
 * before the call meant to consume it. The fixture's slot and keychain last for the whole test,
 * which is why several tests run a table of cases first and check once at the end that nothing was
 * applied.
 */
#include "api/entrar.hpp"

#include "api/qr.hpp"
#include "api/sessao_salva.hpp"
#include "com_painel_falso.hpp"
#include "rodar_corrotina.hpp"

#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace brivo::api {
namespace {

using Json = nlohmann::ordered_json;
using teste::ChaveiroMemoria;
using teste::PainelFalso;
using teste::RespostaRoteirizada;
using teste::rodar;

using teste::conta_joana;

// Shortens the password login for tests that vary the user or the panel's answers. Tests that need
// another base address call painel_entrar themselves.
class Entrada : public teste::ComPainelFalso {
protected:
    // Blocks until the coroutine has finished, so the slot, keychain and log can be read right
    // after it returns. The user name picks the fake panel's behaviour: "joana" gets tokens, while
    // "duplo" gets a second factor challenge.
    nucleo::Resultado<Json> entrar(std::string usuario, std::string senha = "s3nha",
                                   std::optional<std::string> tenant = std::nullopt) {
        return rodar(painel_entrar(servicos, slot, {painel.base_url(), std::move(usuario), std::move(senha), tenant}));
    }
};

TEST_F(Entrada, SenhaCorretaAplicaASessao) {
    // The two trailing slashes must be dropped before the path is joined. Otherwise the request
    // target checked below would begin with extra slashes and the stored base would differ from
    // painel.base_url().
    auto r = rodar(painel_entrar(servicos, slot, {painel.base_url() + "//", "joana", "s3nha", "acme"}));
    ASSERT_TRUE(r.ok()) << r.erro();
    // The comparison is made on the written text, so key order and explicit nulls count too:
    // temp_token has to be present as null, not left out.
    EXPECT_EQ(nucleo::json::escrever(*r), R"({"etapa":"autenticado","temp_token":null,"conta":)" + conta_joana + "}");

    auto login = painel.recebidas("POST", "/api/membership/auth/login").at(0);
    EXPECT_EQ(login.alvo, "/api/membership/auth/login");
    // The body is compared byte for byte. Its keys come in alphabetical order, so reordering the
    // fields or changing the remember_me value breaks this line.
    EXPECT_EQ(login.corpo, R"({"password":"s3nha","remember_me":true,"tenant_code":"acme","username":"joana"})");
    EXPECT_EQ(login.cabecalho("Content-Type"), "application/json");
    EXPECT_FALSE(login.cabecalho("Authorization"));

    // O perfil vem pelo mesmo cliente (mesma conexão) e com o token recebido.
    auto me = painel.recebidas("GET", "/api/tui/me").at(0);
    auto sessao = sessao_atual();
    ASSERT_TRUE(sessao);
    EXPECT_EQ(me.cabecalho("Authorization"), "Bearer " + sessao->access_token);
    EXPECT_EQ(me.conexao, login.conexao);
    EXPECT_EQ(sessao->base_url, painel.base_url());
    EXPECT_TRUE(sessao->refresh_token);

    // Comparing the whole map also catches any extra item. The base address goes in beside the
    // tokens, because a saved session cannot be found again without it.
    EXPECT_EQ(chaveiro->itens(), (std::map<std::string, std::string>{
                                     {"painel-access-token", sessao->access_token},
                                     {"painel-base-url", painel.base_url()},
                                     {"painel-refresh-token", *sessao->refresh_token}}));
    // The summary shows the extension, the name and the transport, and this exact match leaves no
    // room for a second info line during the login.
    EXPECT_EQ(log("info"), std::vector<std::string>{"[painel] ramal 1001 (Joana) configurado em UDP"});
    EXPECT_TRUE(log("warn").empty());
    auto linhas = diagnostico::iniciar_buffer_log().linhas_desde(desde_log);
    // back() on an empty vector is undefined, so the test has to stop here if no line was logged.
    ASSERT_FALSE(linhas.empty());
    EXPECT_NE(linhas.back().mensagem.find(" \u00B7 log.target=app_tui_lib log.module_path=app_tui_lib "),
              std::string::npos)
        << linhas.back().mensagem;
}

TEST_F(Entrada, SemTenantVaiNulo) {
    ASSERT_TRUE(entrar("joana").ok());
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/login").at(0).json()["tenant_code"], nullptr);
}

TEST_F(Entrada, SegundoFator) {
    // A challenge counts as success: the result is ok, with etapa "dois_fatores", a null account
    // and the temp_token that the caller must hand back with the code.
    auto r = entrar("duplo");
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ((*r)["etapa"], "dois_fatores");
    EXPECT_EQ((*r)["conta"], nullptr);
    std::string temp = (*r)["temp_token"];
    // Half a login leaves no trace: no session, no saved item, and no profile request, since there
    // is no access token to make it with yet.
    EXPECT_FALSE(sessao_atual());
    EXPECT_TRUE(chaveiro->itens().empty());
    EXPECT_TRUE(painel.recebidas("GET", "/api/tui/me").empty());

    // A wrong code does not use up the challenge. The same temp is sent again just below with the
    // right code and is accepted.
    auto errado = rodar(painel_confirmar_2fa(servicos, slot, painel.base_url(), temp, "000000"));
    ASSERT_FALSE(errado.ok());
    EXPECT_EQ(errado.erro(), "Código do autenticador inválido.");

    // The second step takes the base address again from the caller, so its trailing slash has to
    // be dropped here as well.
    auto certo = rodar(painel_confirmar_2fa(servicos, slot, painel.base_url() + "/", temp, std::string(PainelFalso::codigo_2fa)));
    ASSERT_TRUE(certo.ok()) << certo.erro();
    EXPECT_EQ(nucleo::json::escrever(*certo), R"({"etapa":"autenticado","temp_token":null,"conta":)" + conta_joana + "}");
    // back() picks the second request, because the refused "000000" attempt was recorded first on
    // the same route.
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/2fa/login").back().corpo,
              R"({"remember_me":true,"temp_token":")" + temp + R"(","token":"654321"})");
    EXPECT_TRUE(sessao_atual());

    // O painel pedir o segundo fator de novo encerra a tentativa.
    painel.roteirizar("POST", "/api/membership/auth/2fa/login",
                      RespostaRoteirizada::json(200, R"({"success":true,"requires_2fa":true,"temp_token":"t2"})"));
    // Answers queued for one route are consumed in order. The first carries "t2" and gives the
    // "não foi concluído" failure; this one has no temp_token and fails earlier, on the missing
    // challenge.
    painel.roteirizar("POST", "/api/membership/auth/2fa/login",
                      RespostaRoteirizada::json(200, R"({"success":true,"requires_2fa":true})"));
    EXPECT_EQ(rodar(painel_confirmar_2fa(servicos, slot, painel.base_url(), "t", "1")).erro(),
              "O segundo fator não foi concluído.");
    EXPECT_EQ(rodar(painel_confirmar_2fa(servicos, slot, painel.base_url(), "t", "1")).erro(),
              "A API não devolveu o desafio do segundo fator.");
}

TEST_F(Entrada, CodigoPorCanal) {
    // Asking for a code takes no slot, so this step cannot change the session. With no channel
    // given, the request carries an explicit null and the panel may answer with a list to choose
    // from.
    auto escolher = rodar(painel_solicitar_codigo(servicos, painel.base_url(), "+5511999991234", std::nullopt));
    ASSERT_TRUE(escolher.ok()) << escolher.erro();
    // The identifier was a phone number, yet the answer brings the account's email. The caller
    // needs it, because the code is later confirmed by email address. The panel's field names are
    // turned into Portuguese ones, and fields without a value are written as null.
    EXPECT_EQ(nucleo::json::escrever(*escolher),
              R"({"precisa_escolher_canal":true,"email":"duplo@exemplo.com.br","opcoes":[)"
              R"({"tipo":"email","masked":"j***@exemplo.com.br"},{"tipo":"whatsapp","masked":"(**) *****-1234"}],)"
              R"("canal":null,"destino_mascarado":null,"mensagem":null})");
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/request-code").at(0).corpo,
              R"({"channel":null,"identifier":"+5511999991234"})");

    // With the channel already chosen there is nothing left to pick, so opcoes comes back as an
    // empty list and the masked destination is filled in.
    auto enviado = rodar(painel_solicitar_codigo(servicos, painel.base_url(), "joana@exemplo.com.br", "email"));
    ASSERT_TRUE(enviado.ok()) << enviado.erro();
    EXPECT_EQ(nucleo::json::escrever(*enviado),
              R"({"precisa_escolher_canal":false,"email":"joana@exemplo.com.br","opcoes":[],"canal":"email",)"
              R"("destino_mascarado":"j***@exemplo.com.br","mensagem":"Código enviado."})");

    // The right code leads to the same "autenticado" result as a password login. Its body holds
    // just the code and the email.
    auto r = rodar(painel_entrar_codigo(servicos, slot, painel.base_url(), "joana@exemplo.com.br",
                                        std::string(PainelFalso::codigo_acesso)));
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ((*r)["etapa"], "autenticado");
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/verify-code").at(0).corpo,
              R"({"code":"123456789","email":"joana@exemplo.com.br"})");

    auto recusado = rodar(painel_solicitar_codigo(servicos, painel.base_url(), "ninguem", std::nullopt));
    EXPECT_EQ(recusado.erro(), "Não encontramos esse usuário.");
}

// Shows how an answer to a code request is read. A refusal passes on the panel's message, or a
// fixed phrase if there is none. An option without "masked" makes the whole answer malformed,
// while a null needsChannelSelection reads as false and the unknown key "x" is ignored.
TEST_F(Entrada, RespostasDeCodigoJulgadas) {
    struct Caso {
        const char* nome;
        int status;
        const char* corpo;
        // Holds either the expected JSON text or the expected failure phrase, so one table covers
        // both outcomes.
        nucleo::Resultado<std::string> esperado;
    } casos[] = {
        {"recusa sem mensagem", 200, R"({"success":false})", nucleo::falha("Não foi possível enviar o código.")},
        {"status 500 com mensagem", 500, R"({"message":"fora do ar"})", nucleo::falha("fora do ar")},
        {"canal sem masked", 200, R"({"options":[{"type":"email"}]})", nucleo::falha("A API respondeu em formato inesperado.")},
        {"nulos e sem options", 200, R"({"needsChannelSelection":null,"x":[1,2]})",
         std::string(R"({"precisa_escolher_canal":false,"email":null,"opcoes":[],"canal":null,"destino_mascarado":null,"mensagem":null})")},
    };
    for (const auto& c : casos) {
        painel.roteirizar("POST", "/api/membership/auth/request-code", RespostaRoteirizada::json(c.status, c.corpo));
        auto r = rodar(painel_solicitar_codigo(servicos, painel.base_url(), "x", std::nullopt));
        // The two sides must agree on success first, since the next lines read the value or the
        // error of both.
        ASSERT_EQ(r.ok(), c.esperado.ok()) << c.nome;
        if (r.ok()) EXPECT_EQ(nucleo::json::escrever(*r), *c.esperado) << c.nome;
        else EXPECT_EQ(r.erro(), c.esperado.erro()) << c.nome;
    }
}

TEST_F(Entrada, RespostasDeLoginJulgadas) {
    // The tokens in this table are made up and the fake panel did not issue them. The accepted
    // cases therefore need a scripted profile, or the fetch after login would be refused.
    const std::string perfil = PainelFalso::perfil_padrao().dump();
    auto fecha = RespostaRoteirizada{};
    fecha.fechar_sem_resposta = true;
    // The status alone does not choose the message. The body is not JSON, so the result is the
    // format failure and not the refusal phrase.
    auto html = RespostaRoteirizada{502, {{"Content-Type", "text/html"}}, "<html>502</html>"};

    // The rows fix an order of checks. A body that is not strict JSON of the right types fails
    // first, even for a repeated key. Then a status outside 2xx refuses despite tokens: 401 and
    // 300 both do. Then requires_2fa wins over tokens in the same answer, and last comes the
    // search for access_token.
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        std::string esperado;  // a frase de falha, ou "ok:" + etapa
    } casos[] = {
        {"sucesso sem data", RespostaRoteirizada::json(200, R"({"success":true})"), "A API não devolveu o token de acesso."},
        {"data sem access_token", RespostaRoteirizada::json(200, R"({"data":{"refresh_token":"r"}})"), "A API não devolveu o token de acesso."},
        {"sem success, com token", RespostaRoteirizada::json(200, R"({"data":{"access_token":"tok-ok","refresh_token":null}})"), "ok:autenticado"},
        {"success false sem message", RespostaRoteirizada::json(200, R"({"success":false})"), "Não foi possível validar o acesso."},
        {"message vazia", RespostaRoteirizada::json(200, R"({"success":false,"message":""})"), ""},
        {"401 com tokens", RespostaRoteirizada::json(401, R"({"success":true,"data":{"access_token":"t"}})"), "Não foi possível validar o acesso."},
        {"300 não é sucesso", RespostaRoteirizada::json(300, R"({"data":{"access_token":"t"},"message":"m"})"), "m"},
        {"2fa sem temp_token", RespostaRoteirizada::json(200, R"({"requires_2fa":true,"data":{"access_token":"t"}})"), "A API não devolveu o desafio do segundo fator."},
        {"2fa com tokens", RespostaRoteirizada::json(200, R"({"requires_2fa":true,"temp_token":"x","data":{"access_token":"t"}})"), "ok:dois_fatores"},
        {"requires_2fa false", RespostaRoteirizada::json(200, R"({"requires_2fa":false,"data":{"access_token":"tok-ok"}})"), "ok:autenticado"},
        {"texto depois do JSON", RespostaRoteirizada::json(200, R"({"success":true} x)"), "A API respondeu em formato inesperado."},
        {"página HTML 502", html, "A API respondeu em formato inesperado."},
        {"corpo vazio", RespostaRoteirizada::json(200, ""), "A API respondeu em formato inesperado."},
        {"tipo errado", RespostaRoteirizada::json(200, R"({"success":"true"})"), "A API respondeu em formato inesperado."},
        {"chave repetida", RespostaRoteirizada::json(200, R"({"success":true,"success":true})"), "A API respondeu em formato inesperado."},
        {"fecha sem responder", fecha, "Falha de comunicação com a API: o servidor fechou a conexão sem responder"},
    };
    servicos.opcoes_http.prazo_total = std::chrono::milliseconds(500);
    for (auto& c : casos) {
        painel.roteirizar("POST", "/api/membership/auth/login", c.resposta);
        // Queued in each round, though only the rows that accept a token fetch it. Leftovers stay
        // in the queue and do no harm, because all of them carry the same profile.
        painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(200, perfil));
        auto r = entrar("joana");
        // "ok:autenticado" has three characters of prefix, so substr(3) leaves "autenticado" to
        // compare with etapa.
        if (c.esperado.starts_with("ok:")) {
            ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro();
            EXPECT_EQ((*r)["etapa"], c.esperado.substr(3)) << c.nome;
        } else {
            ASSERT_FALSE(r.ok()) << c.nome;
            EXPECT_EQ(r.erro(), c.esperado) << c.nome;
        }
    }
    // Só o caso aceito com sessão aplicou alguma coisa, e sem token de renovação.
    auto sessao = sessao_atual();
    // Several refused answers run after the last accepted one, so this also shows that a failed
    // login leaves the current session in place.
    ASSERT_TRUE(sessao);
    // Both rows that end in a session use "tok-ok", one with a null refresh_token and one without
    // the key, so the two forms must give the same result.
    EXPECT_EQ(sessao->access_token, "tok-ok");
    EXPECT_FALSE(sessao->refresh_token);
    EXPECT_FALSE(chaveiro->itens().contains("painel-refresh-token"));
}

TEST_F(Entrada, EnderecosSemResposta) {
    servicos.opcoes_http.prazo_total = std::chrono::milliseconds(500);
    asio::io_context ctx;
    // Port 0 lets the system pick a free port. It is read before the close, and once the acceptor
    // is closed nothing listens there, so the connection is refused at once instead of running
    // into the deadline.
    asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta = a.local_endpoint().port();
    a.close();
    auto recusada = rodar(painel_entrar(servicos, slot, {"http://127.0.0.1:" + std::to_string(porta), "joana", "s3nha", {}}));
    EXPECT_EQ(recusada.erro(), "Não foi possível conectar à API. Verifique o endereço e a rede.");
    auto vazia = rodar(painel_entrar(servicos, slot, {"", "joana", "s3nha", {}}));
    ASSERT_FALSE(vazia.ok());
    // Only the fixed prefix is compared, so the tail of the message is free to vary.
    EXPECT_TRUE(vazia.erro().starts_with("Falha de comunicação com a API: ")) << vazia.erro();
}

// The login itself succeeds in each row, answered from the panel's own state, and the profile
// decides the outcome. No failure here may leave a session behind, although a valid token had been
// received.
TEST_F(Entrada, PerfilDecideAConta) {
    // The HTTP status is judged first, and 403 has its own phrase without its body being read.
    // Then comes the shape: a connection without sipDominio fails as unreadable even though ramal
    // is missing too. Then a disabled user, a missing connection and a missing ramal, in that
    // order. The port must be a whole number that fits 16 bits, so 5060.0, 70000, -1 and "5060"
    // are all unreadable.
    struct Caso {
        const char* nome;
        std::optional<RespostaRoteirizada> me;  // nenhum: o perfil com estado
        std::string esperado;
    } casos[] = {
        {"403", RespostaRoteirizada::json(403, "não é lido"), "Seu usuário não tem permissão para usar o softphone."},
        {"404", RespostaRoteirizada::json(404, "{}"), "A API respondeu 404 Not Found."},
        {"401", RespostaRoteirizada::json(401, "{}"), "A API respondeu 401 Unauthorized."},
        {"204 vazio", RespostaRoteirizada::json(204, ""), "Não foi possível ler a configuração do ramal."},
        {"desabilitado", RespostaRoteirizada::json(200, R"({"habilitado":false})"), "Seu usuário não tem ramal configurado no painel."},
        {"desabilitado com mensagem vazia", RespostaRoteirizada::json(200, R"({"habilitado":false,"mensagem":""})"), ""},
        {"desabilitado vence falta de conexão", RespostaRoteirizada::json(200, R"({"habilitado":false,"mensagem":"Sem ramal.","conexao":null})"), "Sem ramal."},
        {"conexão nula", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":null,"ramal":{"numero":"1","usuario":"1","senha":"s"}})"), "O painel não devolveu a conexão da central."},
        {"sem conexão", RespostaRoteirizada::json(200, R"({"habilitado":true})"), "O painel não devolveu a conexão da central."},
        {"sem ramal", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"sipDominio":"d"}})"), "O painel não devolveu o ramal."},
        {"conexão sem sipDominio", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"servidor":"s"}})"), "Não foi possível ler a configuração do ramal."},
        {"habilitado ausente", RespostaRoteirizada::json(200, R"({"conexao":{"sipDominio":"d"}})"), "Não foi possível ler a configuração do ramal."},
        {"nome nulo", RespostaRoteirizada::json(200, R"({"habilitado":true,"usuario":{"nome":null}})"), "Não foi possível ler a configuração do ramal."},
        {"porta real", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"sipDominio":"d","porta":5060.0}})"), "Não foi possível ler a configuração do ramal."},
        {"porta grande", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"sipDominio":"d","porta":70000}})"), "Não foi possível ler a configuração do ramal."},
        {"porta negativa", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"sipDominio":"d","porta":-1}})"), "Não foi possível ler a configuração do ramal."},
        {"porta em texto", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"sipDominio":"d","porta":"5060"}})"), "Não foi possível ler a configuração do ramal."},
        {"dois nomes de auth", RespostaRoteirizada::json(200, R"({"habilitado":true,"ramal":{"numero":"1","usuario":"1","senha":"s","authUsuario":"a","auth_usuario":"b"}})"), "Não foi possível ler a configuração do ramal."},
        {"auth_usuario repetido", RespostaRoteirizada::json(200, R"({"habilitado":true,"ramal":{"numero":"1","usuario":"1","senha":"s","auth_usuario":"a","auth_usuario":"b"}})"), "Não foi possível ler a configuração do ramal."},
        {"array curto", RespostaRoteirizada::json(200, R"([true])"), "Não foi possível ler a configuração do ramal."},
    };
    for (auto& c : casos) {
        painel.roteirizar("GET", "/api/tui/me", *c.me);
        auto r = entrar("joana");
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro(), c.esperado) << c.nome;
    }
    EXPECT_FALSE(sessao_atual());
    // This looks at the record of operations, not at the items, so a write that was undone
    // afterwards would show up as well.
    EXPECT_TRUE(chaveiro->operacoes().empty());
    EXPECT_TRUE(log("warn").empty());
}

// Covers the defaults and clean-up between profile and account. A blank server, even one made of a
// no-break space, becomes sipDominio, but " pbx " keeps its spaces. A missing or null port gives
// 0. A missing or null expiry gives 300, while an explicit 0 stays 0.
TEST_F(Entrada, ContaMontadaDoPerfil) {
    // Transport is trimmed and lowercased: " TLS " and "SIPS" both give tls. Lowercasing touches
    // ASCII letters only, so "AUTOMÁTICO" becomes "automÁtico", matches nothing and falls back to
    // udp with a warning. A blank transport gives udp without one.
    struct Caso {
        const char* nome;
        Json conexao;
        Json ramal;
        std::string conta;  // JSON esperado
        std::vector<std::string> avisos;
    } casos[] = {
        {"servidor em branco vira o domínio", {{"servidor", " \u00A0 "}, {"sipDominio", "d.br"}},
         {{"numero", "7"}, {"usuario", ""}, {"senha", ""}},
         R"({"servidor":"d.br","porta":0,"usuario":"","senha":"","dominio":"d.br","expira":300,"transporte":"udp","auth_usuario":null})", {}},
        {"servidor com espaços fica como veio", {{"servidor", " pbx "}, {"porta", 0}, {"sipDominio", ""}, {"registroExpiraSeg", 0}, {"transporte", " TLS "}},
         {{"numero", "7"}, {"usuario", "u"}, {"senha", "s"}, {"authUsuario", "  "}},
         R"({"servidor":" pbx ","porta":0,"usuario":"u","senha":"s","dominio":"","expira":0,"transporte":"tls","auth_usuario":"  "})", {}},
        {"sips e auth_usuario", {{"sipDominio", "d"}, {"porta", nullptr}, {"registroExpiraSeg", nullptr}, {"transporte", "SIPS"}},
         {{"numero", "7"}, {"usuario", "u"}, {"senha", "s"}, {"auth_usuario", "a"}},
         R"({"servidor":"d","porta":0,"usuario":"u","senha":"s","dominio":"d","expira":300,"transporte":"tls","auth_usuario":"a"})", {}},
        {"Automatico", {{"sipDominio", "d"}, {"transporte", "Automatico"}}, {{"numero", "7"}, {"usuario", "u"}, {"senha", "s"}},
         R"({"servidor":"d","porta":0,"usuario":"u","senha":"s","dominio":"d","expira":300,"transporte":"auto","auth_usuario":null})", {}},
        {"automático com acento", {{"sipDominio", "d"}, {"transporte", "AUTOMÁTICO"}}, {{"numero", "7"}, {"usuario", "u"}, {"senha", "s"}},
         R"({"servidor":"d","porta":0,"usuario":"u","senha":"s","dominio":"d","expira":300,"transporte":"udp","auth_usuario":null})",
         {"[painel] transporte 'automÁtico' desconhecido; usando UDP"}},
        {"WS", {{"sipDominio", "d"}, {"transporte", "WS"}, {"porta", 65535}, {"registroExpiraSeg", 4294967295u}},
         {{"numero", "7"}, {"usuario", "u"}, {"senha", "s"}},
         R"({"servidor":"d","porta":65535,"usuario":"u","senha":"s","dominio":"d","expira":4294967295,"transporte":"udp","auth_usuario":null})",
         {"[painel] transporte 'ws' desconhecido; usando UDP"}},
        {"tcp em branco silencioso", {{"sipDominio", "d"}, {"transporte", " "}}, {{"numero", "7"}, {"usuario", "u"}, {"senha", "s"}},
         R"({"servidor":"d","porta":0,"usuario":"u","senha":"s","dominio":"d","expira":300,"transporte":"udp","auth_usuario":null})", {}},
    };
    for (auto& c : casos) {
        // Restarts the log window for each case. If the next id is 41 the mark becomes 40, the
        // last line already written, so a warning from an earlier case is not counted again.
        desde_log = diagnostico::iniciar_buffer_log().proximo_id() - 1;
        // This replaces the stored profile, which stays until the next call, unlike a queued
        // answer that is used up by one request.
        painel.definir_perfil("joana", Json{{"habilitado", true}, {"conexao", c.conexao}, {"ramal", c.ramal}});
        auto r = entrar("joana");
        ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro();
        EXPECT_EQ(nucleo::json::escrever((*r)["conta"]), c.conta) << c.nome;
        EXPECT_EQ(log("warn"), c.avisos) << c.nome;
    }
    // The window was last moved in the final case, so exactly one line is expected. The profile
    // has no usuario, hence "(sem nome)", and its blank transport shows up as UDP.
    EXPECT_EQ(log("info"), std::vector<std::string>{"[painel] ramal 7 (sem nome) configurado em UDP"});
}

TEST_F(Entrada, ChaveiroQueFalhaNaoImpedeAEntrada) {
    // The fault hits the base address item. The login must still succeed with the session in
    // memory, and no token may stay in the keychain without its base.
    chaveiro->falhar("gravar", "painel-base-url", {ErroChaveiro::Tipo::inacessivel, "no bus"});
    auto r = entrar("joana");
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_TRUE(chaveiro->itens().empty());
    EXPECT_TRUE(sessao_atual());
    // The warning is built in layers: the panel's prefix, the save failure, the text for an
    // unreachable keychain, and last the detail "no bus" given above.
    EXPECT_EQ(log("warn"), std::vector<std::string>{
                               "[painel] a sessão não pôde ser persistida: Não foi possível salvar a sessão: "
                               "Couldn't access platform secure storage: no bus"});
}

TEST_F(Entrada, GravacaoParcialEDesfeita) {
    // Uma sessão antiga salva; a nova falha no segundo item.
    chaveiro->definir("painel-base-url", "https://antigo");
    chaveiro->definir("painel-access-token", "velho");
    chaveiro->falhar("gravar", "painel-access-token");
    auto r = entrar("joana");
    ASSERT_TRUE(r.ok()) << r.erro();
    // Nunca base nova com token velho: sem base, a próxima partida não acha sessão salva.
    auto salva = ler_sessao_salva(*chaveiro);
    // There are two levels to check. ok() says the keychain could be read, and the value inside is
    // an optional session, empty here. The old session is not put back after the failed write.
    ASSERT_TRUE(salva.ok());
    EXPECT_FALSE(*salva);
    EXPECT_EQ(log("warn").size(), 1u);

    // Sem token de renovação o item dele é apagado; um token de um espaço é gravado.
    chaveiro->curar();
    painel.roteirizar("POST", "/api/membership/auth/login",
                      RespostaRoteirizada::json(200, R"({"data":{"access_token":"a1","refresh_token":""}})"));
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(200, PainelFalso::perfil_padrao().dump()));
    // Plants an old refresh token, so that its absence below proves a deletion and not merely that
    // nothing was written.
    chaveiro->definir("painel-refresh-token", "velho");
    ASSERT_TRUE(entrar("joana").ok());
    EXPECT_FALSE(chaveiro->itens().contains("painel-refresh-token"));
    painel.roteirizar("POST", "/api/membership/auth/login",
                      RespostaRoteirizada::json(200, R"({"data":{"access_token":"a2","refresh_token":" "}})"));
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(200, PainelFalso::perfil_padrao().dump()));
    ASSERT_TRUE(entrar("joana").ok());
    EXPECT_EQ(chaveiro->itens().at("painel-refresh-token"), " ");
}

// The base is taken by value because the coroutine starts after the caller's temporary is gone.
// The references must outlive the io_context run. The lock is taken after the co_await, so it is
// not held across a suspension that could resume on another thread.
asio::awaitable<void> entrar_e_guardar(const ServicosPainel& servicos, SlotSessaoPainel& slot, std::string base,
                                       std::vector<nucleo::Resultado<Json>>& resultados, std::mutex& m) {
    Credenciais c{std::move(base), "joana", "s3nha", std::nullopt};
    auto r = co_await painel_entrar(servicos, slot, std::move(c));
    std::lock_guard g(m);
    resultados.push_back(std::move(r));
}

// Six logins share one slot and one keychain. Whichever finishes last, both places must hold the
// tokens of the same login, not the access token of one and the refresh token of another.
TEST_F(Entrada, EntradasSimultaneasNaoMisturamOChaveiro) {
    asio::io_context ctx;
    std::vector<nucleo::Resultado<Json>> resultados;
    std::mutex m;
    for (int i = 0; i < 6; ++i)
        asio::co_spawn(ctx, entrar_e_guardar(servicos, slot, painel.base_url(), resultados, m), asio::detached);
    // Two threads run the same context, so logins can truly overlap. The coroutines are spawned
    // beforehand, because run() returns as soon as there is no work left. After the join the
    // results can be read without the mutex.
    std::thread outra([&] { ctx.run(); });
    ctx.run();
    outra.join();
    ASSERT_EQ(resultados.size(), 6u);
    for (auto& r : resultados) EXPECT_TRUE(r.ok());
    auto sessao = sessao_atual();
    ASSERT_TRUE(sessao);
    EXPECT_EQ(chaveiro->itens().at("painel-access-token"), sessao->access_token);
    EXPECT_EQ(chaveiro->itens().at("painel-refresh-token"), *sessao->refresh_token);
}

TEST_F(Entrada, QrCode) {
    auto gerado = rodar(painel_qr_gerar(servicos, painel.base_url() + "/"));
    ASSERT_TRUE(gerado.ok()) << gerado.erro();
    std::string codigo = (*gerado)["codigo"];
    // The text to draw as a QR code is the prefix "BOQR1:" followed by the code. The bare code is
    // returned too, since polling needs it.
    EXPECT_EQ(nucleo::json::escrever(*gerado),
              R"({"codigo":")" + codigo + R"(","expira_em":120,"conteudo":"BOQR1:)" + codigo + R"("})");
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/qr-login/generate").at(0).corpo, "{}");

    // Repeats the same poll, and marcar_qr moves the panel's state between calls.
    auto status = [&] { return rodar(painel_qr_status(servicos, slot, painel.base_url(), codigo)); };
    EXPECT_EQ(nucleo::json::escrever(*status()), R"({"status":"pending","conta":null})");
    painel.marcar_qr(codigo, "scanned");
    EXPECT_EQ(nucleo::json::escrever(*status()), R"({"status":"scanned","conta":null})");
    EXPECT_FALSE(sessao_atual());
    painel.marcar_qr(codigo, "approved");
    // The poll that finds "approved" does the rest of the login itself: it takes the tokens,
    // fetches the profile and applies the session. The caller sees "autenticado" in place of the
    // panel's own word.
    auto aprovado = status();
    ASSERT_TRUE(aprovado.ok()) << aprovado.erro();
    EXPECT_EQ(nucleo::json::escrever(*aprovado), R"({"status":"autenticado","conta":)" + conta_joana + "}");
    auto pedidos = painel.recebidas("GET", "/api/membership/qr-login/status/" + codigo);
    // Polling happens before there is a session, so it must go out without a bearer. back() is the
    // poll that was approved.
    EXPECT_FALSE(pedidos.back().cabecalho("Authorization"));
    EXPECT_TRUE(sessao_atual());
    EXPECT_EQ(chaveiro->itens().size(), 3u);
}

// For generation, a null expires_in becomes 120 and 0 is kept, while -5 and 1.5 are malformed. For
// polling, the status is matched exactly: "Approved" is passed through as plain text and its token
// is ignored.
TEST_F(Entrada, RespostasDeQrJulgadas) {
    struct Caso {
        const char* nome;
        const char* caminho;
        int status;
        const char* corpo;
        std::string esperado;  // frase de falha, ou "ok:" + JSON
    } casos[] = {
        {"expires_in zero", "generate", 200, R"({"data":{"code":"c","expires_in":0}})", R"(ok:{"codigo":"c","expira_em":0,"conteudo":"BOQR1:c"})"},
        {"expires_in nulo", "generate", 200, R"({"data":{"code":"c","expires_in":null}})", R"(ok:{"codigo":"c","expira_em":120,"conteudo":"BOQR1:c"})"},
        {"expires_in negativo", "generate", 200, R"({"data":{"code":"c","expires_in":-5}})", "A API respondeu em formato inesperado."},
        {"expires_in fracionário", "generate", 200, R"({"data":{"code":"c","expires_in":1.5}})", "A API respondeu em formato inesperado."},
        {"data sem code", "generate", 200, R"({"data":{}})", "A API respondeu em formato inesperado."},
        {"data nulo", "generate", 200, R"({"success":true,"data":null})", "A API não devolveu a sessão do QR Code."},
        {"500 com mensagem", "generate", 500, R"({"message":"x","data":{"code":"c"}})", "x"},
        {"500 sem mensagem", "generate", 500, R"({"data":{"code":"c"}})", "Não foi possível gerar o QR Code."},
        {"status recusado", "status", 200, R"({"success":false})", "A sessão do QR Code não está disponível."},
        {"status vazio passa", "status", 200, R"({"status":""})", R"(ok:{"status":"","conta":null})"},
        {"Approved não é approved", "status", 200, R"({"status":"Approved","data":{"access_token":"t"}})", R"(ok:{"status":"Approved","conta":null})"},
        {"aprovado sem acesso", "status", 200, R"({"status":"approved","data":{}})", "O QR Code foi aprovado, mas a API não devolveu o acesso."},
        {"aprovado sem data", "status", 200, R"({"status":"approved"})", "O QR Code foi aprovado, mas a API não devolveu o acesso."},
        {"aprovado sem ramal", "status", 200, R"({"status":"approved","data":{"access_token":"sem-ramal"}})", "O painel não devolveu o ramal."},
    };
    // The count of -1 keeps this answer in place for all requests instead of one. The profile has
    // no ramal, so an approved QR code with a token still cannot end in a session.
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(200, R"({"habilitado":true,"conexao":{"sipDominio":"d"}})"), -1);
    for (const auto& c : casos) {
        bool gerar = std::string_view(c.caminho) == "generate";
        // The code "a/b" contains a slash, and the queued answer is reached when the panel sees it
        // as part of the path. The base passed to the status call below also ends in a slash that
        // must be dropped.
        painel.roteirizar(gerar ? "POST" : "GET",
                          gerar ? "/api/membership/qr-login/generate" : "/api/membership/qr-login/status/a/b",
                          RespostaRoteirizada::json(c.status, c.corpo));
        auto r = gerar ? rodar(painel_qr_gerar(servicos, painel.base_url()))
                       : rodar(painel_qr_status(servicos, slot, painel.base_url() + "/", "a/b"));
        if (c.esperado.starts_with("ok:")) {
            ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro();
            EXPECT_EQ(nucleo::json::escrever(*r), c.esperado.substr(3)) << c.nome;
        } else {
            ASSERT_FALSE(r.ok()) << c.nome;
            EXPECT_EQ(r.erro(), c.esperado) << c.nome;
        }
    }
    EXPECT_FALSE(sessao_atual());
    EXPECT_TRUE(chaveiro->operacoes().empty());
}

TEST_F(Entrada, SessaoSalvaMontadaSemRenovar) {
    // This builds the session directly, with no coroutine to run, and cleans the base address just
    // as a login does.
    auto sessao = montar_sessao_painel(servicos.opcoes_http, painel.base_url() + "//", "tok", std::nullopt);
    ASSERT_TRUE(sessao.ok()) << sessao.erro();
    EXPECT_EQ(sessao->base_url, painel.base_url());
    EXPECT_FALSE(sessao->refresh_token);
    ASSERT_TRUE(sessao->cliente);
    // O cliente novo leva o token como bearer ao perfil.
    auto perfil = rodar(buscar_perfil_tui(*sessao));
    // The fake panel does not know "tok" and answers 401. With no refresh token there is nothing
    // to renew with, so the refusal reaches the caller.
    EXPECT_EQ(perfil.erro(), "A API respondeu 401 Unauthorized.");
    EXPECT_EQ(painel.recebidas("GET", "/api/tui/me").at(0).cabecalho("Authorization"), "Bearer tok");
}

TEST_F(Entrada, UsuarioDoPainel) {
    // Without a session the answer is null and, as the empty request record shows, the panel is
    // not contacted.
    EXPECT_EQ(rodar(painel_usuario(slot)), nullptr);
    EXPECT_TRUE(painel.diario().empty());
    ASSERT_TRUE(entrar("joana").ok());
    EXPECT_EQ(nucleo::json::escrever(rodar(painel_usuario(slot))),
              R"({"nome":"Joana Silva","avatarUrl":"https://exemplo.com.br/joana.png"})");
    // A disabled user still has a name and picture to show, so habilitado is not consulted here.
    // Missing fields inside usuario become an empty name and a null avatar.
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(200, R"({"habilitado":false,"usuario":{}})"));
    EXPECT_EQ(nucleo::json::escrever(rodar(painel_usuario(slot))), R"({"nome":"","avatarUrl":null})");
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(200, R"({"habilitado":true})"));
    EXPECT_EQ(rodar(painel_usuario(slot)), nullptr);
    // A refused profile also gives null. The result is plain JSON with no failure to inspect, so a
    // caller cannot tell this case from a missing user.
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(403, "{}"));
    EXPECT_EQ(rodar(painel_usuario(slot)), nullptr);
}

}  // namespace
}  // namespace brivo::api
