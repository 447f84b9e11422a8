/*
 * Runs the HTTP client over real loopback sockets and checks both ends of each exchange. A test
 * scripts answers by method and path in a PainelFalso, sends through the client, then compares the
 * result with what the fake panel recorded. Scripted answers are used up in order and the record
 * keeps growing, so within a test the order of scripting, sending and counting matters. A received
 * status is a successful result whatever its number; transport failures, refused URLs and refused
 * redirects come back as errors with a type, a cause and a description. The last two tests drive
 * their own io_context to keep many requests open at once.
 */
#include "api/cliente_http.hpp"

#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"
#include "apoio/painel_falso.hpp"
#include "com_cliente_http.hpp"
#include "rodar_corrotina.hpp"

#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

namespace brivo::api {
namespace {

using teste::PainelFalso;
using teste::RespostaRoteirizada;
using teste::rodar;

using teste_http::cliente;
using teste_http::enviar;
using teste_http::opcoes;

// Uma porta que ninguém escuta: abre, anota e fecha.
std::uint16_t porta_fechada() {
    // Port 0 lets the system pick a free port. It is read before close(), because a closed
    // acceptor has no local endpoint to ask for.
    asio::io_context ctx;
    asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    auto p = a.local_endpoint().port();
    a.close();
    return p;
}

// Fixes the exact bytes and headers the panel receives, including the headers that must be absent.
TEST(ClienteHttp, FormaARequisicaoComoOPainelEspera) {
    PainelFalso painel;
    painel.roteirizar("POST", "/x", RespostaRoteirizada::json(201, R"({"ok":true})"));
    auto c = cliente();
    // The key order b, a has to reach the panel unchanged, which is why the body is an
    // ordered_json: a plain nlohmann::json would sort the keys and send a first. The ç must travel
    // as raw UTF-8, not as an escape.
    auto r = rodar(requisitar_painel(*c, MetodoHttp::post, painel.base_url() + "/x", "tok",
                                     nlohmann::ordered_json{{"b", 1}, {"a", "ç"}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->corpo, R"({"ok":true})");
    auto req = painel.recebidas("POST", "/x").at(0);
    EXPECT_EQ(req.corpo, R"({"b":1,"a":"ç"})");
    EXPECT_EQ(req.cabecalho("Content-Type"), "application/json");
    EXPECT_EQ(req.cabecalho("Authorization"), "Bearer tok");
    EXPECT_EQ(req.cabecalho("Accept"), "*/*");
    // These four must stay absent. An HTTP library can add some of them by itself, so a change in
    // the client's options may bring them back unnoticed.
    EXPECT_FALSE(req.cabecalho("User-Agent"));
    EXPECT_FALSE(req.cabecalho("Accept-Encoding"));
    EXPECT_FALSE(req.cabecalho("Expect"));
    EXPECT_FALSE(req.cabecalho("Cookie"));

    // With neither token nor body, the request carries no Authorization and no Content-Type. The
    // route was not scripted here, and the panel's own 401 still arrives as an ok() result.
    auto g = enviar(*c, {MetodoHttp::get, painel.base_url() + "/api/tui/me", std::nullopt, std::nullopt});
    ASSERT_TRUE(g.ok());
    auto get = painel.recebidas("GET", "/api/tui/me").at(0);
    EXPECT_FALSE(get.cabecalho("Authorization"));
    EXPECT_FALSE(get.cabecalho("Content-Type"));
    EXPECT_EQ(g->status, 401);

    // A body given as a string goes out as it is, without passing through the JSON step used
    // above.
    auto p = enviar(*c, {MetodoHttp::patch, painel.base_url() + "/y", "t", std::string("{}")});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(painel.recebidas("PATCH", "/y").at(0).corpo, "{}");
}

TEST(ClienteHttp, ReusaAConexaoEntreRequisicoes) {
    PainelFalso painel;
    auto c = cliente();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(enviar(*c, {MetodoHttp::get, painel.base_url() + "/a", std::nullopt, std::nullopt}).ok());
    auto diario = painel.diario();
    ASSERT_EQ(diario.size(), 3u);
    // The first and the last request share a connection, and the panel accepted just one, so no
    // extra connection was opened and dropped in between.
    EXPECT_EQ(diario[0].conexao, diario[2].conexao);
    EXPECT_EQ(painel.conexoes_aceitas(), 1u);
}

TEST(ClienteHttp, StatusChegaSemJulgamento) {
    PainelFalso painel;
    // Two answers for the same route are served in the order they were scripted: the first GET
    // gets 299, the second 502.
    painel.roteirizar("GET", "/s", RespostaRoteirizada::json(299, "{}"));
    painel.roteirizar("GET", "/s", RespostaRoteirizada::json(502, "<html>bad gateway</html>"));
    auto c = cliente();
    EXPECT_EQ(enviar(*c, {MetodoHttp::get, painel.base_url() + "/s", {}, {}})->status, 299);
    auto r = enviar(*c, {MetodoHttp::get, painel.base_url() + "/s", {}, {}});
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->corpo, "<html>bad gateway</html>");
    // The success range is 200 to 299. 299 and 300 pin its upper edge and 199 its lower one.
    EXPECT_TRUE(status_sucesso(299));
    EXPECT_FALSE(status_sucesso(300));
    EXPECT_FALSE(status_sucesso(199));
}

TEST(ClienteHttp, FalhasDeTransporteTemTipo) {
    PainelFalso painel;
    auto fecha = RespostaRoteirizada{};
    // The panel takes the request and closes without sending a status line, so the client has no
    // response to hand back.
    fecha.fechar_sem_resposta = true;
    painel.roteirizar("GET", "/fecha", fecha);

    // None of the cases should last until this 400 ms deadline: running out of time would be
    // reported as tempo_esgotado, and the type check below would fail.
    auto c = cliente(opcoes(std::chrono::milliseconds(400)));
    // Each case ties one failure to its type, its cause and the sentence shown to the user. Three
    // of the four share the type outro, so there only the cause tells them apart and selects the
    // sentence.
    struct Caso {
        const char* nome;
        std::string url;
        TipoErroHttp tipo;
        CausaErroHttp causa;
        const char* frase;  // a de traduzir_erro_http: em português, pelo código da libcurl
    } casos[] = {
        {"porta recusada", "http://127.0.0.1:" + std::to_string(porta_fechada()) + "/x", TipoErroHttp::conexao,
         CausaErroHttp::recusada, "Não foi possível conectar à API. Verifique o endereço e a rede."},
        {"fecha sem responder", painel.base_url() + "/fecha", TipoErroHttp::outro, CausaErroHttp::sem_resposta,
         "Falha de comunicação com a API: o servidor fechou a conexão sem responder"},
        {"URL vazia", "/api/membership/auth/login", TipoErroHttp::outro, CausaErroHttp::url_invalida,
         "Falha de comunicação com a API: o endereço é inválido"},
        {"esquema recusado", "ftp://127.0.0.1/x", TipoErroHttp::outro, CausaErroHttp::protocolo,
         "Falha de comunicação com a API: o endereço usa um protocolo não permitido"},
    };
    for (const auto& caso : casos) {
        auto r = enviar(*c, {MetodoHttp::get, caso.url, {}, {}});
        ASSERT_FALSE(r.ok()) << caso.nome;
        EXPECT_EQ(r.erro().tipo, caso.tipo) << caso.nome << ": " << r.erro().descricao;
        EXPECT_EQ(r.erro().causa, caso.causa) << caso.nome << ": " << r.erro().descricao;
        EXPECT_EQ(traduzir_erro_http(r.erro()), caso.frase) << caso.nome;
        // The description is for diagnosis and its wording is not fixed here; it only has to
        // exist.
        EXPECT_FALSE(r.erro().descricao.empty());
    }
}

// A 403 whose body never finishes must still come back at once, with an empty body and no
// falha_corpo, when the request asks for the body only on 2xx.
TEST(ClienteHttp, ForaDe2xxNaoEsperaOCorpoQuandoPedido) {
    PainelFalso painel;
    auto travado = RespostaRoteirizada::json(403, R"({"message":"negado"})");
    travado.travar_apos_cabecalhos = true;
    // The count of 2 covers the two requests below: the direct one and the one through
    // requisitar_painel.
    painel.roteirizar("GET", "/api/tui/me", travado, 2);
    // Prazo curto: sem a dispensa, a resposta chegaria com o corpo vencido pelo prazo.
    auto c = cliente(opcoes(std::chrono::milliseconds(1500)));
    RequisicaoHttp sessao{MetodoHttp::get, painel.base_url() + "/api/tui/me", "tok", {}};
    // Set by hand here, because this request does not go through requisitar_painel.
    sessao.corpo_so_em_2xx = true;
    auto r = enviar(*c, sessao);
    ASSERT_TRUE(r.ok()) << r.erro().descricao;
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(r->falha_corpo);
    // The scripted JSON is not delivered even in part: outside 2xx the body is dropped as a whole.
    EXPECT_EQ(r->corpo, "");
    // A requisição de sessão pelo caminho comum (com Bearer) dispensa o corpo do mesmo jeito.
    auto pelo_painel = rodar(requisitar_painel(*c, MetodoHttp::get, painel.base_url() + "/api/tui/me", "tok"));
    ASSERT_TRUE(pelo_painel.ok());
    EXPECT_EQ(pelo_painel->status, 403);
    EXPECT_FALSE(pelo_painel->falha_corpo);
}

// Checks URL building alone, with no request sent. Accepted URLs come out normalized: the host
// goes to lower case, the default port 443 disappears, a space becomes %20 and ç becomes its two
// UTF-8 bytes, %C3%A7. An esperada of nullopt means the URL must be refused, as with port 99999,
// which is above the 65535 limit.
TEST(ClienteHttp, UrlDoPainelPeloPadrao) {
    struct Caso {
        std::string_view entrada;
        std::optional<std::string_view> esperada;
    } casos[] = {
        {"http://p.exemplo:8080/api/membership/qr-login/status/ab c", "http://p.exemplo:8080/api/membership/qr-login/status/ab%20c"},
        {"https://P.Exemplo/painel/api/tui/me", "https://p.exemplo/painel/api/tui/me"},
        {"https://p.exemplo:443/api/x/ação", "https://p.exemplo/api/x/a%C3%A7%C3%A3o"},
        {"HTTP://p.exemplo/api/x", "http://p.exemplo/api/x"},
        // Sem esquema explícito nada sai: nem como outro esquema, nem como erro de análise.
        {"painel.exemplo:8443/api/membership/auth/login", std::nullopt},
        {"127.0.0.1:8080/api/membership/auth/login", std::nullopt},
        {"/api/membership/auth/login", std::nullopt},
        {"ftp://p.exemplo/api/x", std::nullopt},
        {"https://exemplo:99999/api", std::nullopt},
    };
    for (const auto& c : casos) {
        auto r = montar_url_painel(c.entrada);
        if (c.esperada) {
            ASSERT_TRUE(r.ok()) << c.entrada << ": " << r.erro().descricao;
            EXPECT_EQ(*r, *c.esperada) << c.entrada;
        } else {
            ASSERT_FALSE(r.ok()) << c.entrada << " -> " << *r;
            EXPECT_EQ(r.erro().tipo, TipoErroHttp::outro);
            // Refused URLs must also translate to the general failure sentence, so the caller can
            // show them like any other transport error.
            EXPECT_TRUE(traduzir_erro_http(r.erro()).starts_with("Falha de comunicação com a API: "));
        }
    }
}

TEST(ClienteHttp, FrasesDasFalhas) {
    // For these two types the sentence depends on the type alone: the description "x" does not
    // appear in it and no cause is given.
    EXPECT_EQ(traduzir_erro_http({TipoErroHttp::tempo_esgotado, "x"}), "A API não respondeu a tempo. Verifique a conexão.");
    EXPECT_EQ(traduzir_erro_http({TipoErroHttp::conexao, "x"}),
              "Não foi possível conectar à API. Verifique o endereço e a rede.");
    // With the type outro the cause selects the sentence. The English description is left out,
    // even though it is filled in.
    EXPECT_EQ(traduzir_erro_http({TipoErroHttp::outro, "Empty reply from server", CausaErroHttp::sem_resposta, 52}),
              "Falha de comunicação com a API: o servidor fechou a conexão sem responder");
    // Um código sem frase própria sai pelo número, nunca pelo texto em inglês.
    EXPECT_EQ(traduzir_erro_http({TipoErroHttp::outro, "Weird curl text", CausaErroHttp::outra, 99}),
              "Falha de comunicação com a API: erro 99 da libcurl");
    EXPECT_EQ(texto_status_inesperado(404), "A API respondeu 404 Not Found.");
    EXPECT_EQ(texto_status_inesperado(500), "A API respondeu 500 Internal Server Error.");
    EXPECT_EQ(texto_status_inesperado(401), "A API respondeu 401 Unauthorized.");
    // 599 has no registered reason phrase, so a fixed marker takes its place and the number is
    // still shown.
    EXPECT_EQ(texto_status_inesperado(599), "A API respondeu 599 <unknown status code>.");
    EXPECT_EQ(frase_status_http(203), "Non-Authoritative Information");
    // 413 and 422 use the names of the current HTTP standard, RFC 9110: Content Too Large rather
    // than Payload Too Large, and Unprocessable Content rather than Unprocessable Entity.
    EXPECT_EQ(frase_status_http(413), "Content Too Large");
    EXPECT_EQ(frase_status_http(422), "Unprocessable Content");
    EXPECT_EQ(frase_status_http(425), "Too Early");
}

TEST(ClienteHttp, HttpsSoComRaizConfiavel) {
    PainelFalso painel({.https = true});
    // This client does not know the panel's certificate, so the TLS handshake fails. That counts
    // as conexao, the same type as a refused port.
    auto sem_raiz = cliente();
    auto r = enviar(*sem_raiz, {MetodoHttp::get, painel.base_url() + "/a", {}, {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, TipoErroHttp::conexao) << r.erro().descricao;

    auto o = opcoes();
    o.raizes_extras_pem = painel.certificado_pem();
    auto com_raiz = cliente(o);
    auto ok = enviar(*com_raiz, {MetodoHttp::get, painel.base_url() + "/api/tui/me", {}, {}});
    ASSERT_TRUE(ok.ok()) << ok.erro().descricao;
    // A 401 is enough here: a status can only arrive once the handshake has been accepted.
    EXPECT_EQ(ok->status, 401);

    // O nome precisa casar com o certificado (que só cobre 127.0.0.1 e localhost).
    auto outro_nome = enviar(*com_raiz, {MetodoHttp::get, "https://127.0.0.2:" + std::to_string(painel.porta()) + "/a", {}, {}});
    EXPECT_FALSE(outro_nome.ok());
}

// One client and two panels go through a chain of steps that depend on each other. destino keeps
// its record from step to step, so the sizes and indexes checked below count the earlier visits
// too; a new step belongs after them, or the numbers must change.
TEST(ClienteHttp, RedirecionamentosSeguemComLimites) {
    PainelFalso painel;
    PainelFalso destino;
    auto c = cliente();

    // Mesmo host: segue e leva a autorização.
    painel.roteirizar("GET", "/r", RespostaRoteirizada::redirecionar(302, "/api/tui/me"));
    auto r = enviar(*c, {MetodoHttp::get, painel.base_url() + "/r", "tok", {}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(painel.recebidas("GET", "/api/tui/me").at(0).cabecalho("Authorization"), "Bearer tok");

    // Outro host (e outra porta): segue, mas o token fica para trás.
    painel.roteirizar("GET", "/fora",
                      RespostaRoteirizada::redirecionar(307, "http://localhost:" + std::to_string(destino.porta()) + "/api/tui/me"));
    auto fora = enviar(*c, {MetodoHttp::get, painel.base_url() + "/fora", "tok", {}});
    ASSERT_TRUE(fora.ok()) << fora.erro().descricao;
    ASSERT_EQ(destino.recebidas("GET", "/api/tui/me").size(), 1u);
    EXPECT_FALSE(destino.recebidas("GET", "/api/tui/me").at(0).cabecalho("Authorization"));

    // Um 307 repete o corpo: só no mesmo host (a porta pode mudar); a outro host, nem sai.
    const std::string destino_login = "http://localhost:" + std::to_string(destino.porta()) + "/login";
    painel.roteirizar("POST", "/entrar", RespostaRoteirizada::redirecionar(307, "/login"));
    painel.roteirizar("POST", "/login", RespostaRoteirizada::redirecionar(308, destino_login));
    // Two hops: the 307 stays on the same origin and repeats the POST with its body, then the 308
    // points to localhost and is refused. The whole request fails, although its first hop
    // succeeded.
    auto senha = enviar(*c, {MetodoHttp::post, painel.base_url() + "/entrar", {}, std::string(R"({"password":"s"})")});
    ASSERT_FALSE(senha.ok());
    EXPECT_EQ(senha.erro().tipo, TipoErroHttp::outro);
    EXPECT_EQ(painel.recebidas("POST", "/login").at(0).corpo, R"({"password":"s"})");
    // An error alone would not prove that the password stayed home; the empty record at the
    // destination does.
    EXPECT_TRUE(destino.recebidas("POST", "/login").empty());
    // O mesmo host noutra porta é outra origem (outro serviço): nem o corpo nem o token vão.
    const std::string outra_porta = "http://127.0.0.1:" + std::to_string(destino.porta());
    // The earlier answer for /entrar has been used up, so the route is scripted again for this
    // step.
    painel.roteirizar("POST", "/entrar", RespostaRoteirizada::redirecionar(307, outra_porta + "/login"));
    auto porta = enviar(*c, {MetodoHttp::post, painel.base_url() + "/entrar", {}, std::string(R"({"password":"s"})")});
    ASSERT_FALSE(porta.ok());
    EXPECT_EQ(porta.erro().tipo, TipoErroHttp::outro);
    EXPECT_TRUE(destino.recebidas("POST", "/login").empty());
    painel.roteirizar("GET", "/porta", RespostaRoteirizada::redirecionar(307, outra_porta + "/api/tui/me"));
    // A GET has no body to repeat, so the redirect to another port is followed, only without the
    // token. This is the second visit to the destination, hence size 2 and index 1 below.
    ASSERT_TRUE(enviar(*c, {MetodoHttp::get, painel.base_url() + "/porta", "tok", {}}).ok());
    ASSERT_EQ(destino.recebidas("GET", "/api/tui/me").size(), 2u);
    EXPECT_FALSE(destino.recebidas("GET", "/api/tui/me").at(1).cabecalho("Authorization"));
    // Um 303 troca por GET sem corpo: daí em diante outro host pode ser seguido.
    painel.roteirizar("POST", "/entrar", RespostaRoteirizada::redirecionar(303, destino_login));
    auto sem_corpo = enviar(*c, {MetodoHttp::post, painel.base_url() + "/entrar", {}, std::string(R"({"password":"s"})")});
    ASSERT_TRUE(sem_corpo.ok()) << sem_corpo.erro().descricao;
    // Looking the request up under GET proves the change of method, and the empty body proves that
    // the password was dropped before the host changed.
    EXPECT_EQ(destino.recebidas("GET", "/login").at(0).corpo, "");

    // Dez seguidos passam; o décimo primeiro falha como transporte.
    painel.roteirizar("GET", "/laco", RespostaRoteirizada::redirecionar(302, "/laco"), 11);
    auto laco = enviar(*c, {MetodoHttp::get, painel.base_url() + "/laco", {}, {}});
    ASSERT_FALSE(laco.ok());
    EXPECT_EQ(laco.erro().tipo, TipoErroHttp::outro);
    // The original request plus ten followed redirects make 11 requests. The eleventh answer is
    // again a redirect, and that one is not followed.
    EXPECT_EQ(painel.recebidas("GET", "/laco").size(), 11u);
}

TEST(ClienteHttp, HttpsNuncaCaiParaHttp) {
    PainelFalso seguro({.https = true});
    PainelFalso aberto;
    auto o = opcoes();
    // The root is trusted so that the first hop succeeds. Without it the request would fail in the
    // handshake with type conexao, and the redirect rule would not be tested.
    o.raizes_extras_pem = seguro.certificado_pem();
    auto c = cliente(o);
    seguro.roteirizar("GET", "/r", RespostaRoteirizada::redirecionar(302, aberto.base_url() + "/api/tui/me"));
    auto r = enviar(*c, {MetodoHttp::get, seguro.base_url() + "/r", "tok", {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, TipoErroHttp::outro);
    // The plain panel received nothing at all, so the refusal comes before any request leaves over
    // HTTP.
    EXPECT_TRUE(aberto.diario().empty());
}

TEST(ClienteHttp, ProxyVemDoAmbienteInjetado) {
    PainelFalso proxy;
    auto o = opcoes();
    // Variables are read through this function, so the result does not depend on the proxies set
    // where the tests run.
    o.ambiente = [&](const std::string& nome) -> std::optional<std::string> {
        if (nome == "http_proxy") return proxy.base_url();
        return std::nullopt;
    };
    auto c = cliente(o);
    // Names under .invalid are reserved and do not resolve, so an answer can only have come
    // through the proxy.
    auto r = enviar(*c, {MetodoHttp::get, "http://painel.invalid/api/tui/me", {}, {}});
    ASSERT_TRUE(r.ok()) << r.erro().descricao;
    auto req = proxy.diario().at(0);
    // An HTTP proxy receives the absolute URL as the request target, where a direct request would
    // carry only the path.
    EXPECT_EQ(req.alvo, "http://painel.invalid/api/tui/me");

    // Como CGI, nenhum proxy vale: a conexão vai direto (à porta fechada) e falha.
    o.ambiente = [&](const std::string& nome) -> std::optional<std::string> {
        if (nome == "http_proxy") return proxy.base_url();
        // REQUEST_METHOD is what marks the process as CGI. http_proxy is still set above, so only
        // this variable can turn the proxy off.
        if (nome == "REQUEST_METHOD") return "GET";
        return std::nullopt;
    };
    auto cgi = cliente(o);
    auto falhou = enviar(*cgi, {MetodoHttp::get, "http://127.0.0.1:" + std::to_string(porta_fechada()) + "/api/tui/me", {}, {}});
    ASSERT_FALSE(falhou.ok());
    EXPECT_EQ(falhou.erro().tipo, TipoErroHttp::conexao);
    // Still the single request from the first part: the CGI client did not touch the proxy.
    EXPECT_EQ(proxy.diario().size(), 1u);

    // Um proxy SOCKS que derruba o aperto de mão: a conexão não se estabeleceu.
    asio::io_context ctx;
    asio::ip::tcp::acceptor socks(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto porta_socks = socks.local_endpoint().port();
    // The handler takes the accepted socket by value and does nothing with it, so its destructor
    // closes the connection as soon as the handler returns.
    socks.async_accept([](std::error_code, asio::ip::tcp::socket) {});  // o socket fecha ao sair
    // enviar occupies this thread until the result is ready, so the accept has to run on another
    // one. The 5 s limit lets join() return even if no connection ever arrives.
    std::thread derrubar([&] { ctx.run_for(std::chrono::seconds(5)); });
    o.ambiente = [&](const std::string& nome) -> std::optional<std::string> {
        if (nome == "ALL_PROXY") return "socks5://127.0.0.1:" + std::to_string(porta_socks);
        return std::nullopt;
    };
    auto via_socks = enviar(*cliente(o), {MetodoHttp::get, "http://painel.invalid/api/tui/me", {}, {}});
    derrubar.join();
    ASSERT_FALSE(via_socks.ok());
    EXPECT_EQ(via_socks.erro().tipo, TipoErroHttp::conexao) << via_socks.erro().descricao;
}

// Corrotina livre: os parâmetros ficam no quadro dela (um lambda temporário não ficaria).
asio::awaitable<void> pedir_e_contar(std::shared_ptr<ClienteHttp> c, std::string url, int& prontas) {
    // The request is built inside the coroutine from its own copy of the URL. prontas is a
    // reference, so the caller's counter must outlive the io_context run.
    RequisicaoHttp req{MetodoHttp::get, std::move(url), {}, {}};
    auto r = co_await c->enviar(std::move(req));
    // EXPECT and not ASSERT: the ASSERT macros contain a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(r.ok());
    // No lock is needed: in both tests a single thread runs the io_context, so the increments
    // happen one after another.
    ++prontas;
}

// Muito mais requisições que vagas no motor: todas concluem, na vez delas, e nenhuma thread
// nasce por requisição.
TEST(ClienteHttp, RequisicoesAlemDasVagasEsperamAVez) {
    PainelFalso painel;
    auto lento = RespostaRoteirizada::json(200, "{}");
    lento.comporta = std::make_shared<teste::Comporta>();  // as primeiras seguram as vagas
    // With a count of -1 the answer does not run out, so this one script serves all 300 requests.
    painel.roteirizar("GET", "/lento", lento, -1);
    auto threads = [] {
        // On Linux /proc/self/task has one entry per thread of the process, so the distance
        // between the iterators is the number of live threads.
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
    };
    // Taken after the panel is built, so that threads it has already started are part of the
    // baseline.
    const auto antes = threads();
    asio::io_context ctx;
    int prontas = 0;
    // cliente() is called on each turn, so the 300 requests come from separate calls. The bound on
    // threads therefore has to hold across clients, not just within one.
    for (int i = 0; i < 300; ++i)
        asio::co_spawn(ctx, pedir_e_contar(cliente(), painel.base_url() + "/lento", prontas), asio::detached);
    ctx.run_one();  // as primeiras já estão no motor
    EXPECT_LE(threads(), antes + 1);  // no máximo a do motor, se este teste for o primeiro
    // The gate has to open before ctx.run(): run() blocks this thread until the coroutines end,
    // and they are waiting for answers the gate still holds.
    lento.comporta->soltar();
    ctx.run();
    EXPECT_EQ(prontas, 300);
}

// Here the five requests share one client, unlike the test above. They must be open together: a
// client that sent them one by one would get no answer to the first.
TEST(ClienteHttp, RequisicoesSimultaneasNoMesmoCliente) {
    PainelFalso painel;
    auto lento = RespostaRoteirizada::json(200, "{}");
    lento.comporta = std::make_shared<teste::Comporta>();
    painel.roteirizar("GET", "/lento", lento, -1);
    auto c = cliente();
    asio::io_context ctx;
    int prontas = 0;
    for (int i = 0; i < 5; ++i)
        asio::co_spawn(ctx, pedir_e_contar(c, painel.base_url() + "/lento", prontas), asio::detached);
    // As respostas só saem com as cinco no painel ao mesmo tempo.
    std::thread soltar([&] {
        // Released only after five arrivals at the panel. This waits on its own thread because
        // ctx.run() has to keep this one busy sending the requests.
        lento.comporta->esperar_chegadas(5);
        lento.comporta->soltar();
    });
    ctx.run();
    soltar.join();
    // run() returns once no work is left, so by now each coroutine has finished and the counter
    // can be read.
    EXPECT_EQ(prontas, 5);
}

}  // namespace
}  // namespace brivo::api
