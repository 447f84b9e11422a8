// Os comandos de entrada no painel pelo driver sem janela, contra o painel falso. Sem
// barramento de sessão: o chaveiro do usuário nunca é tocado, a entrada funciona e o aviso
// de sessão não persistida vai para o log.
#include "api/painel_pelo_driver.hpp"

#include "api/com_painel_falso.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace brivo::api {
namespace {

using teste::conta_joana;

// Follows a password login from the command to the requests it causes and then to the log. Replies
// are compared as raw lines, so a change in key order fails the test as much as a change in value.
TEST_F(PainelPeloDriver, SenhaEntraEBuscaOPerfil) {
    // The trailing slash and the null tenant are both accepted input: the requests below still
    // arrive at the plain paths.
    Json credenciais{{"base_url", painel.base_url() + "/"}, {"usuario", "joana"}, {"senha", "s3nha"}, {"tenant", nullptr}};
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}),
              R"({"id":1,"ok":{"etapa":"autenticado","temp_token":null,"conta":)" + conta_joana + "}}");
    auto login = painel.recebidas("POST", "/api/membership/auth/login").at(0);
    // remember_me is sent as true although the command did not give it, and a null tenant travels
    // as an explicit tenant_code null instead of being left out.
    EXPECT_EQ(login.corpo, R"({"password":"s3nha","remember_me":true,"tenant_code":null,"username":"joana"})");
    EXPECT_EQ(login.cabecalho("Content-Type"), "application/json");
    EXPECT_FALSE(login.cabecalho("Authorization"));
    auto me = painel.recebidas("GET", "/api/tui/me").at(0);
    auto tokens = painel.tokens_de_acesso();
    // Stops the test before tokens[0] is indexed on an empty list.
    ASSERT_EQ(tokens.size(), 1u);
    // The profile request must carry the very token that the login just issued.
    EXPECT_EQ(me.cabecalho("Authorization"), "Bearer " + tokens[0]);

    EXPECT_EQ(pedir(2, "painel_usuario", Json::object()),
              R"({"id":2,"ok":{"nome":"Joana Silva","avatarUrl":"https://exemplo.com.br/joana.png"}})");

    // The driver has to finish before its log file is read, otherwise the last lines might not be
    // there yet.
    driver_.fechar_entrada();
    EXPECT_EQ(driver_.aguardar_fim(), 0);
    auto texto = log();
    EXPECT_NE(texto.find("[painel] a sessão não pôde ser persistida: "), std::string::npos) << texto;
    EXPECT_NE(texto.find("[painel] ramal 1001 (Joana) configurado em UDP"), std::string::npos) << texto;
    // Nem senha nem token vão para o log.
    EXPECT_EQ(texto.find("s3nha"), std::string::npos);
    // The search uses the token really issued in this run, so it would catch the token in any log
    // line.
    EXPECT_EQ(texto.find(tokens[0]), std::string::npos);
    EXPECT_EQ(texto.find("segredo-sip"), std::string::npos);
}

// Goes through the other ways in on a single driver: second factor, access code and QR. Each one
// must end in the stage autenticado, even though an earlier login is already active.
TEST_F(PainelPeloDriver, SegundoFatorCodigoEQr) {
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "duplo"}, {"senha", "s3nha"}};
    // Parsed instead of compared as text, because the reply carries a temp_token that the next
    // command needs.
    auto dois = nlohmann::json::parse(pedir(1, "painel_entrar", {{"credenciais", credenciais}}));
    ASSERT_EQ(dois["ok"]["etapa"], "dois_fatores") << dois.dump();
    // No account is given out until the second factor is confirmed.
    EXPECT_EQ(dois["ok"]["conta"], nullptr);
    // The caller hands back both the base URL and the temporary token from the first step.
    auto confirmado = nlohmann::json::parse(pedir(2, "painel_confirmar_2fa",
                                                  {{"baseUrl", painel.base_url()},
                                                   {"tempToken", dois["ok"]["temp_token"]},
                                                   {"codigo", PainelFalso::codigo_2fa}}));
    EXPECT_EQ(confirmado["ok"]["etapa"], "autenticado") << confirmado.dump();

    auto codigo = nlohmann::json::parse(pedir(3, "painel_solicitar_codigo",
                                              {{"baseUrl", painel.base_url()}, {"identificador", "joana"}}));
    EXPECT_EQ(codigo["ok"]["canal"], "email") << codigo.dump();
    // The address comes from the reply to the code request, not from the identifier typed, which
    // here was a user name.
    auto entrou = nlohmann::json::parse(pedir(4, "painel_entrar_codigo",
                                              {{"baseUrl", painel.base_url()},
                                               {"email", codigo["ok"]["email"]},
                                               {"codigo", PainelFalso::codigo_acesso}}));
    EXPECT_EQ(entrou["ok"]["etapa"], "autenticado") << entrou.dump();

    auto qr = nlohmann::json::parse(pedir(5, "painel_qr_gerar", {{"baseUrl", painel.base_url()}}));
    std::string cod = qr["ok"]["codigo"];
    // The text to show as a QR is the code behind a fixed prefix: a code X gives BOQR1:X. The
    // status commands take the bare code, without the prefix.
    EXPECT_EQ(qr["ok"]["conteudo"], "BOQR1:" + cod);
    EXPECT_EQ(pedir(6, "painel_qr_status", {{"baseUrl", painel.base_url()}, {"codigo", cod}}),
              R"({"id":6,"ok":{"status":"pending","conta":null}})");
    // The panel's word for success is approved, while the driver answers autenticado and adds the
    // account. Before this call the same query gave pending with a null account.
    painel.marcar_qr(cod, "approved");
    EXPECT_EQ(pedir(7, "painel_qr_status", {{"baseUrl", painel.base_url()}, {"codigo", cod}}),
              R"({"id":7,"ok":{"status":"autenticado","conta":)" + conta_joana + "}}");
}

// Covers three points of failure: a refused profile, a closed port and a missing argument. Each
// must come back as an erro reply on the same driver, which goes on to serve the next command.
TEST_F(PainelPeloDriver, FalhasChegamComoFrases) {
    // Only the profile request is scripted, so the password is accepted and the failure comes in
    // the second half of the login.
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(403, "{}"));
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}),
              R"({"id":1,"erro":"Seu usuário não tem permissão para usar o softphone."})");
    // A login that stops at the profile leaves no user behind, even though the panel had accepted
    // the password.
    EXPECT_EQ(pedir(2, "painel_usuario", Json::object()), R"({"id":2,"ok":null})");

    asio::io_context ctx;
    // Port 0 makes the system pick a free port. Closing the acceptor right after leaves a port
    // number where nothing listens, so the connection is refused at once instead of timing out.
    asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    auto porta = a.local_endpoint().port();
    a.close();
    EXPECT_EQ(pedir(3, "painel_qr_gerar", {{"baseUrl", "http://127.0.0.1:" + std::to_string(porta)}}),
              R"({"id":3,"erro":"Não foi possível conectar à API. Verifique o endereço e a rede."})");

    // Arguments are checked before any request is made. The login count below stays at 1, from the
    // first command.
    auto sem_arg = nlohmann::json::parse(pedir(4, "painel_entrar", Json::object()));
    EXPECT_TRUE(std::string(sem_arg["erro"]).starts_with("invalid args `credenciais` for command `painel_entrar`"))
        << sem_arg.dump();
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/login").size(), 1u);  // só a primeira
}

// A base URL without a scheme must fail before the network is touched; no scheme is assumed for
// it.
TEST_F(PainelPeloDriver, EnderecoSemEsquemaNaoEnviaNada) {
    const std::string sem_esquema = "127.0.0.1:" + std::to_string(painel.porta());
    Json credenciais{{"base_url", sem_esquema}, {"usuario", "joana"}, {"senha", "s3nha"}};
    auto r = nlohmann::json::parse(pedir(1, "painel_entrar", {{"credenciais", credenciais}}));
    // value with a default keeps a reply without erro from throwing on conversion: it becomes an
    // empty string and the expectation fails with the dump.
    EXPECT_TRUE(std::string(r.value("erro", "")).starts_with("Falha de comunicação com a API: ")) << r.dump();
    // A different case from the numeric address: by URL syntax, localhost followed by a colon can
    // be read as a scheme named localhost, whereas a scheme cannot start with a digit.
    r = nlohmann::json::parse(pedir(2, "painel_qr_gerar", {{"baseUrl", "localhost:" + std::to_string(painel.porta())}}));
    EXPECT_TRUE(std::string(r.value("erro", "")).starts_with("Falha de comunicação com a API: ")) << r.dump();
    EXPECT_TRUE(painel.diario().empty());
    // Stricter than the empty diary: a connection opened without sending a request would be
    // counted here.
    EXPECT_EQ(painel.conexoes_aceitas(), 0u);
}

TEST_F(PainelPeloDriver, CaminhoPeloPadraoDeUrl) {
    // Um espaço no código vira %20; a base pode ter caminho.
    auto r = nlohmann::json::parse(pedir(1, "painel_qr_status", {{"baseUrl", painel.base_url()}, {"codigo", "ab c"}}));
    // The reply comes from the panel, so the code with a space did reach it as a valid request.
    EXPECT_EQ(r["erro"], "QR Code não encontrado.") << r.dump();
    // The reply is ignored because only the requested path matters. The base ends in a slash, and
    // the join must not double it: /raiz/ plus the route gives /raiz/api/...
    pedir(2, "painel_qr_status", {{"baseUrl", painel.base_url() + "/raiz/"}, {"codigo", "x"}});
    ASSERT_EQ(painel.diario().size(), 2u);
    EXPECT_EQ(painel.diario().at(0).alvo, "/api/membership/qr-login/status/ab%20c");
    EXPECT_EQ(painel.diario().at(1).alvo, "/raiz/api/membership/qr-login/status/x");
}

TEST_F(PainelPeloDriver, PerfilRecusadoComCorpoTravadoRespondeJa) {
    // O corpo do 403 nunca termina; a frase sai sem esperar o prazo de 20 s (o pedido abaixo
    // espera no máximo 10 s).
    auto travado = RespostaRoteirizada::json(403, R"({"message":"sem permissão"})");
    // The status arrives but the body does not, so an answer is possible only if the driver
    // decides on the 403 alone.
    travado.travar_apos_cabecalhos = true;
    painel.roteirizar("GET", "/api/tui/me", travado);
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    // If the driver waited for the body, pedir would run out of time and return an empty string,
    // which fails this comparison.
    EXPECT_EQ(pedir(1, "painel_entrar", {{"credenciais", credenciais}}),
              R"({"id":1,"erro":"Seu usuário não tem permissão para usar o softphone."})");
}

// The display name comes from the panel and ends up in a log line, so its control characters must
// be written as visible text.
TEST_F(PainelPeloDriver, NomeDoPainelNaoForjaLinhasNoConsole) {
    auto perfil = PainelFalso::perfil_padrao();
    // The name holds a line break followed by a convincing log line, plus terminal colour
    // sequences.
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
    // This looks for a real line break before the date. The escaped form has the letter n there,
    // so it does not match.
    EXPECT_EQ(texto.find("\n2026-01-01"), std::string::npos);
}

// Covers the history command from the quantity sent, through the rows read, to the errors shown.
// The id grows with each request, so each expected line is built with its own number.
TEST_F(PainelPeloDriver, HistoricoPedeUmaPaginaELeSoLinhasValidas) {
    // Without a session the command answers with its own sentence.
    EXPECT_EQ(pedir(1, "painel_historico", Json::object()),
              R"({"id":1,"erro":"Entre no painel para carregar o histórico."})");
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    ASSERT_NE(pedir(2, "painel_entrar", {{"credenciais", credenciais}}).find("autenticado"), std::string::npos);
    const std::string bearer = "Bearer " + painel.tokens_de_acesso().at(0);

    // A missing or null quantity means 20, and numbers are clamped to 1 through 50: 0 becomes 1,
    // 30 stays 30, and both 51 and 65535 become 50.
    const std::pair<Json, int> tamanhos[] = {{Json::object(), 20}, {{{"quantidade", nullptr}}, 20},
                                             {{{"quantidade", 0}}, 1},    {{{"quantidade", 30}}, 30},
                                             {{{"quantidade", 50}}, 50},  {{{"quantidade", 51}}, 50},
                                             {{{"quantidade", 65535}}, 50}};
    int id = 10;
    for (const auto& [args, por_pagina] : tamanhos) {
        const int n = ++id;
        EXPECT_EQ(pedir(n, "painel_historico", args), R"({"id":)" + std::to_string(n) + R"(,"ok":[]})");
        // back() picks the request just made, since those of the earlier rounds are still
        // recorded.
        auto pedido = painel.recebidas("GET", "/api/tui/chamadas").back();
        EXPECT_EQ(pedido.alvo, "/api/tui/chamadas?pagina=1&porPagina=" + std::to_string(por_pagina)) << args.dump();
        EXPECT_EQ(pedido.cabecalho("Authorization"), bearer);
    }
    // 65535 was clamped, but 65536 no longer fits in 16 unsigned bits and is refused, as are a
    // negative number, a fraction and a number given as text.
    for (const Json& ruim : {Json(65536), Json(-1), Json(2.5), Json("30")}) {
        auto r = nlohmann::json::parse(pedir(80, "painel_historico", {{"quantidade", ruim}}));
        EXPECT_TRUE(std::string(r["erro"]).starts_with("invalid args `quantidade` for command `painel_historico`"))
            << r.dump();
    }
    // The refused values never reached the panel: the count is still one request per row of
    // tamanhos.
    EXPECT_EQ(painel.recebidas("GET", "/api/tui/chamadas").size(), std::size(tamanhos));

    // Chaves extras ignoradas, opcionais ausentes como null, linha em forma de array.
    painel.roteirizar("GET", "/api/tui/chamadas",
                      RespostaRoteirizada::json(200, R"({"total":2,"chamadas":[)"
                                                     R"({"status":"atendida","id":-3,"numero":"1002","direcao":"saida",)"
                                                     R"("iniciadaEm":"2026-03-02T14:05:00Z","gravacao":"x"},)"
                                                     R"([17,"entrada","1003","cliente","Ana","recusada","2026-03-02",0]]})"));
    const int n = ++id;
    // The reply has a fixed key order whatever the order received. A missing duration becomes
    // null, while the 0 at the end of the array row stays 0. Negative ids are accepted.
    EXPECT_EQ(pedir(n, "painel_historico", {{"quantidade", 30}}),
              R"({"id":)" + std::to_string(n) +
                  R"(,"ok":[{"id":-3,"direcao":"saida","numero":"1002","contatoTipo":null,"contatoNome":null,)"
                  R"("status":"atendida","iniciadaEm":"2026-03-02T14:05:00Z","duracaoSeg":null},)"
                  R"({"id":17,"direcao":"entrada","numero":"1003","contatoTipo":"cliente","contatoNome":"Ana",)"
                  R"("status":"recusada","iniciadaEm":"2026-03-02","duracaoSeg":0}]})");

    // The valid rest of a row, so that the first two bodies below are unreadable only because of
    // the negative duration or the id given as text.
    const std::string linha = R"("direcao":"saida","numero":"1","status":"atendida","iniciadaEm":"x")";
    // A missing or null list counts as unreadable, not as an empty history; the contact search
    // further down treats an empty object differently.
    const std::vector<std::string> ilegiveis = {R"({"chamadas":[{"id":1,)" + linha + R"(,"duracaoSeg":-5}]})",
                                                R"({"chamadas":[{"id":"17",)" + linha + "}]}",
                                                R"({"chamadas":null})", "{}", "[]", "<html>"};
    for (const auto& corpo : ilegiveis) {
        painel.roteirizar("GET", "/api/tui/chamadas", RespostaRoteirizada::json(200, corpo));
        const int m = ++id;
        EXPECT_EQ(pedir(m, "painel_historico", Json::object()),
                  R"({"id":)" + std::to_string(m) + R"(,"erro":"Não foi possível ler o histórico de chamadas."})")
            << corpo;
    }

    // 401 não tira o usuário do painel.
    painel.roteirizar("GET", "/api/tui/chamadas", RespostaRoteirizada::json(401, "{}"));
    EXPECT_EQ(pedir(90, "painel_historico", Json::object()),
              R"({"id":90,"erro":"A API respondeu 401 Unauthorized."})");
    // The scripted 401 served one request. The next one succeeds without a new login, so the
    // session was kept.
    EXPECT_EQ(pedir(91, "painel_historico", Json::object()), R"({"id":91,"ok":[]})");
}

// Search and identification share their contact format but fail differently: the search explains
// the error, identification answers null. The early commands run before the login to show which
// checks come ahead of the session.
TEST_F(PainelPeloDriver, ContatosBuscaEIdentificacao) {
    // Termo curto ou poucos dígitos: resposta imediata, até sem sessão, e nada sai.
    EXPECT_EQ(pedir(1, "painel_buscar_contatos", {{"termo", "a"}}), R"({"id":1,"ok":[]})");
    // Trimming also removes the ideographic space U+3000, which leaves only b, too short to
    // search.
    EXPECT_EQ(pedir(2, "painel_buscar_contatos", {{"termo", " \u3000b\t"}}), R"({"id":2,"ok":[]})");
    // Two letters pass the length check, so the missing session is now what stops the search.
    EXPECT_EQ(pedir(3, "painel_buscar_contatos", {{"termo", "ab"}}),
              R"({"id":3,"erro":"Entre no painel para buscar contatos."})");
    EXPECT_EQ(pedir(4, "tui_identificar", {{"numero", "123456789"}}), R"({"id":4,"ok":null})");
    EXPECT_EQ(pedir(5, "tui_contato_atual", Json::object()), R"({"id":5,"ok":null})");
    // None of the five commands so far sent a request.
    EXPECT_TRUE(painel.diario().empty());

    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    ASSERT_NE(pedir(6, "painel_entrar", {{"credenciais", credenciais}}).find("autenticado"), std::string::npos);
    // The two records share a number, which is what makes the second a related contact in the
    // lookup. The keys of dados are given out of order to show that they come back sorted.
    painel.definir_contatos(Json::array({
        Json{{"tipo", "cliente"}, {"id", 7}, {"nome", "Ana"}, {"numero", "11-3333"}, {"dados", {{"z", "1"}, {"a", "2"}}}},
        Json{{"tipo", "lead"}, {"nome", "Bia"}, {"numero", "11-3333"}},
    }));
    // Left open after the relacionados bracket, so that it can be closed empty for the search or
    // around bia for the lookup.
    const std::string ana =
        R"({"tipo":"cliente","id":7,"nome":"Ana","detalhe":null,"numero":"11-3333","avatar_url":null,)"
        R"("relacionado_nome":null,"url":null,"dados":{"a":"2","z":"1"},"relacionados":[)";
    const std::string bia =
        R"({"tipo":"lead","id":null,"nome":"Bia","detalhe":null,"numero":"11-3333","avatar_url":null,)"
        R"("relacionado_nome":null,"url":null,"dados":null,"relacionados":[]})";

    // After trimming, é is one character but two bytes in UTF-8, C3 A9, and it passes the minimum
    // that stopped the single-byte a.
    EXPECT_EQ(pedir(7, "painel_buscar_contatos", {{"termo", " é "}}), R"({"id":7,"ok":[)" + ana + "]}," + bia + "]}");
    EXPECT_EQ(painel.recebidas("GET", "/api/tui/contatos/busca").at(0).alvo, "/api/tui/contatos/busca?q=%C3%A9");

    EXPECT_EQ(pedir(8, "tui_identificar", {{"numero", " 12 "}}), R"({"id":8,"ok":null})");
    // Three Arabic-Indic digits do not count as digits here, so no lookup is made, just as with
    // the two digits of 12.
    EXPECT_EQ(pedir(9, "tui_identificar", {{"numero", "\u0661\u0662\u0663"}}), R"({"id":9,"ok":null})");
    EXPECT_TRUE(painel.recebidas("GET", "/api/tui/contatos/lookup").empty());
    // O texto aparado vai inteiro; os outros registros do número viram relacionados.
    EXPECT_EQ(pedir(10, "tui_identificar", {{"numero", " 11-3333 "}}), R"({"id":10,"ok":)" + ana + bia + "]}}");
    // The hyphen is kept in the query; digits are counted only to decide whether to ask.
    EXPECT_EQ(painel.recebidas("GET", "/api/tui/contatos/lookup").at(0).alvo, "/api/tui/contatos/lookup?numero=11-3333");

    // Falhas do painel: a identificação é null; a busca diz o quê.
    painel.roteirizar("GET", "/api/tui/contatos/lookup", RespostaRoteirizada::json(500, "{}"));
    EXPECT_EQ(pedir(11, "tui_identificar", {{"numero", "11-3333"}}), R"({"id":11,"ok":null})");
    painel.roteirizar("GET", "/api/tui/contatos/busca", RespostaRoteirizada::json(500, "{}"));
    EXPECT_EQ(pedir(12, "painel_buscar_contatos", {{"termo", "ana"}}),
              R"({"id":12,"erro":"A API respondeu 500 Internal Server Error."})");
    painel.roteirizar("GET", "/api/tui/contatos/busca", RespostaRoteirizada::json(200, "{}"));
    // An object without a contact list is an empty result for the search, not an error.
    EXPECT_EQ(pedir(13, "painel_buscar_contatos", {{"termo", "ana"}}), R"({"id":13,"ok":[]})");

    // Um painel hostil que aninha contatos sem fim não derruba o processo.
    std::string fundo = R"({"tipo":"t","nome":"n"})";
    // Each pass wraps the previous text in one more contact, which gives 5000 levels below the
    // outermost one.
    for (int i = 0; i < 5000; ++i) fundo = R"({"tipo":"t","nome":"n","relacionados":[)" + fundo + "]}";
    painel.roteirizar("GET", "/api/tui/contatos/busca", RespostaRoteirizada::json(200, R"({"contatos":[)" + fundo + "]}"));
    painel.roteirizar("GET", "/api/tui/contatos/lookup", RespostaRoteirizada::json(200, R"({"contato":)" + fundo + "}"));
    // The reply is refused as unreadable. That the same driver answers this and the two commands
    // after it shows the process survived.
    EXPECT_EQ(pedir(14, "painel_buscar_contatos", {{"termo", "ana"}}),
              R"({"id":14,"erro":"Não foi possível ler a busca de contatos."})");
    EXPECT_EQ(pedir(15, "tui_identificar", {{"numero", "11-3333"}}), R"({"id":15,"ok":null})");
    EXPECT_EQ(pedir(16, "tui_contato_atual", Json::object()), R"({"id":16,"ok":null})");
}

// Leaving is accepted even when nobody has entered, and gives the same null reply as leaving a
// real session.
TEST_F(PainelPeloDriver, SairEsqueceASessao) {
    EXPECT_EQ(pedir(1, "painel_sair", Json::object()), R"({"id":1,"ok":null})");
    Json credenciais{{"base_url", painel.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
    ASSERT_NE(pedir(2, "painel_entrar", {{"credenciais", credenciais}}).find("autenticado"), std::string::npos);
    EXPECT_EQ(pedir(3, "painel_sair", Json::object()), R"({"id":3,"ok":null})");
    EXPECT_EQ(pedir(4, "painel_usuario", Json::object()), R"({"id":4,"ok":null})");
    // The history error is the one given before any login, so no token is left in use after
    // leaving.
    EXPECT_EQ(pedir(5, "painel_historico", Json::object()),
              R"({"id":5,"erro":"Entre no painel para carregar o histórico."})");
}

}  // namespace
}  // namespace brivo::api
