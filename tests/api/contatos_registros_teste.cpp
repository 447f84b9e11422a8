// Contatos (leitura, escrita e identificação), registros de chamada e a sessão entre
// execuções (restauração e saída), contra o painel falso e o chaveiro em memória.
#include "api/contatos.hpp"
#include "api/entrar.hpp"
#include "api/registro_chamada.hpp"
#include "api/restaurar_sessao.hpp"
#include "com_painel_falso.hpp"
#include "rodar_corrotina.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace brivo::api {
namespace {

using Json = nlohmann::ordered_json;
using teste::Comporta;
using teste::PainelFalso;
using teste::RespostaRoteirizada;
using teste::rodar;

using teste::conta_joana;

// Reads in two stages, text to JSON value and then value to Contato, and returns a failure of
// either through the same result type. The tests below can therefore refuse broken text and a
// wrong shape with one check.
nucleo::Resultado<Contato, nucleo::json::FalhaJson> ler_contato(std::string_view texto) {
    auto valor = nucleo::json::ler(texto);
    if (!valor) return nucleo::falha(std::move(valor.erro()));
    return nucleo::json::ler_como<Contato>(*valor);
}

// Sets just the three fields that end up in the call record's body; the others keep the defaults
// of Contato.
Contato contato(std::string tipo, std::optional<std::int64_t> id, std::string nome) {
    Contato c;
    c.tipo = std::move(tipo);
    c.id = id;
    c.nome = std::move(nome);
    return c;
}

// Um contato com `niveis` contatos aninhados em `relacionados`.
std::string contato_aninhado(int niveis) {
    // Opens the outer contacts, writes the innermost one and then closes as many as were opened.
    // With niveis = 1 the result is one contact "N" whose relacionados holds "fundo", so there are
    // niveis + 1 contacts and 2 * niveis + 1 nested JSON containers.
    std::string s;
    for (int i = 0; i < niveis; ++i) s += R"({"tipo":"cliente","nome":"N","relacionados":[)";
    s += R"({"tipo":"cliente","nome":"fundo"})";
    for (int i = 0; i < niveis; ++i) s += "]}";
    return s;
}

// Goes through reader and writer together and compares the exact text, so a change in field order,
// in null handling or in accepted shapes shows up here.
TEST(Contato, LeituraEEscrita) {
    auto minimo = ler_contato(R"({"nome":"Ana","tipo":"cliente","extra":[1,2]})");
    ASSERT_TRUE(minimo.ok()) << minimo.erro().descricao;
    // The input has nome before tipo and an unknown key. The output has the fixed field order,
    // drops "extra", writes absent optional fields as null and an absent relacionados as an empty
    // list.
    EXPECT_EQ(nucleo::json::escrever(serializar_contato(*minimo)),
              R"({"tipo":"cliente","id":null,"nome":"Ana","detalhe":null,"numero":null,"avatar_url":null,)"
              R"("relacionado_nome":null,"url":null,"dados":null,"relacionados":[]})");

    // dados: ordem crescente de bytes e, numa chave repetida, o último valor.
    auto completo = ler_contato(
        R"({"tipo":"lead","id":-9223372036854775808,"nome":"Bia","detalhe":"d","numero":"+5511","avatar_url":"a",)"
        R"("relacionado_nome":"r","url":"u","dados":{"z":"1","b":"2","z":"3"},"relacionados":[)"
        R"(["cliente",null,"Caio",null,null,null,null,null,{}]]})");
    ASSERT_TRUE(completo.ok()) << completo.erro().descricao;
    // The related contact is given in positional form with nine elements. The tenth, relacionados,
    // is left out and comes back as an empty list, while its empty dados stays {} and does not
    // turn into null. The id is the smallest 64-bit integer and must survive unchanged.
    EXPECT_EQ(nucleo::json::escrever(serializar_contato(*completo)),
              R"({"tipo":"lead","id":-9223372036854775808,"nome":"Bia","detalhe":"d","numero":"+5511",)"
              R"("avatar_url":"a","relacionado_nome":"r","url":"u","dados":{"b":"2","z":"3"},"relacionados":[)"
              R"({"tipo":"cliente","id":null,"nome":"Caio","detalhe":null,"numero":null,"avatar_url":null,)"
              R"("relacionado_nome":null,"url":null,"dados":{},"relacionados":[]}]})");

    // The positional form with all ten elements. Together with the nine-element case above and the
    // refusals of eight and eleven below, this fixes the accepted lengths.
    EXPECT_TRUE(ler_contato(R"(["t",1,"n",null,null,null,null,null,null,[]])").ok());
    // An id must be a JSON integer that fits 64 signed bits: 1.0, "17" and 9223372036854775808
    // (one above the maximum) are refused. Values in dados must be strings, relacionados may be
    // absent but not null, and a related contact obeys the same rules as the outer one. A repeated
    // field of the contact itself is an error, unlike a repeated key inside dados.
    for (std::string_view ruim : {
             R"({"tipo":"t","nome":"n","id":1.0})",
             R"({"tipo":"t","nome":"n","id":"17"})",
             R"({"tipo":"t","nome":"n","id":9223372036854775808})",
             R"({"tipo":"t","nome":"n","dados":{"a":1}})",
             R"({"tipo":"t","nome":"n","relacionados":null})",
             R"({"tipo":"t","nome":"n","relacionados":[{"tipo":"t"}]})",
             R"({"tipo":"t"})",
             R"({"tipo":"t","nome":"n","nome":"m"})",
             R"({"tipo":"t","nome":5})",
             R"(["t",1,"n",null,null,null,null,null])",
             R"(["t",1,"n",null,null,null,null,null,null,[],1])",
         })
        EXPECT_FALSE(ler_contato(ruim).ok()) << ruim;

    // O leitor estrito limita a profundidade: um painel hostil não esgota a pilha.
    EXPECT_TRUE(ler_contato(contato_aninhado(20)).ok());
    // 20 levels make 41 nested containers and 5000 make 10001. The pair shows that a limit exists
    // between them without fixing its exact value.
    EXPECT_FALSE(ler_contato(contato_aninhado(5000)).ok());
}

class ComPainel : public teste::ComPainelFalso {
protected:
    // Signs in through the real login flow, which fills both the slot and the keychain. A failing
    // ASSERT leaves just this helper, not the test that called it.
    void entrar(const std::string& usuario = "joana") {
        auto r = rodar(painel_entrar(servicos, slot, {painel.base_url(), usuario, "s3nha", std::nullopt}));
        ASSERT_TRUE(r.ok()) << r.erro();
    }

    // Short names for compartments of the same estado that holds the session slot. estado belongs
    // to the base class, so it is already constructed when these references are bound.
    SlotIdRegistro& id_registro = estado.id_registro_chamada;
    SlotContatoAtual& contato_atual = estado.contato_atual;
};

// ---- identificação --------------------------------------------------------------------

TEST_F(ComPainel, IdentificacaoCompletaOsRelacionadosESilenciaFalhas) {
    // The search works on a copy of the session taken here, so the test does not hold the slot's
    // lock while requests run.
    entrar();
    auto sessao = *sessao_atual();
    auto buscar = [&](const std::string& numero) { return rodar(buscar_contato_por_numero(sessao, numero)); };
    // Scripts the next lookup reply and then searches. The number is irrelevant in these cases
    // because the reply is fixed beforehand.
    auto com_lookup = [&](std::string corpo, int status = 200) {
        painel.roteirizar("GET", "/api/tui/contatos/lookup", RespostaRoteirizada::json(status, std::move(corpo)));
        return buscar("1002");
    };
    const std::string a = R"({"tipo":"t","nome":"A"})", b = R"({"tipo":"t","nome":"B"})",
                      c = R"({"tipo":"t","nome":"C"})";

    // contato is A and contatos lists A, B and C. The result is A with B and C as its related
    // contacts; A must not appear among its own.
    auto tres = com_lookup(R"({"contato":)" + a + R"(,"contatos":[)" + a + "," + b + "," + c + "]}");
    ASSERT_TRUE(tres);
    ASSERT_EQ(tres->relacionados.size(), 2u);
    EXPECT_EQ(tres->relacionados[0].nome, "B");
    EXPECT_EQ(tres->relacionados[1].nome, "C");
    // A list with a single entry adds nothing, even when that entry is B and not the contact
    // itself.
    EXPECT_TRUE(com_lookup(R"({"contato":)" + a + R"(,"contatos":[)" + b + "]}")->relacionados.empty());
    // A contact that already brings related contacts keeps them: C stays and B from the list is
    // not added.
    auto proprios = com_lookup(R"({"contato":{"tipo":"t","nome":"A","relacionados":[)" + c + R"(]},"contatos":[)" +
                               a + "," + b + "]}");
    ASSERT_EQ(proprios->relacionados.size(), 1u);
    EXPECT_EQ(proprios->relacionados[0].nome, "C");
    // The reply may also be a bare list, whose first contact is the answer.
    EXPECT_EQ(com_lookup(R"([)" + a + "]")->nome, "A");

    // Each of these replies must give no contact. A null contato does not fall back to the list
    // beside it, a null contatos spoils an otherwise good reply, and 100 nested contacts exceed
    // the reader's depth limit. A usable body does not count when the status is 500 or 401.
    for (auto [corpo, status] : std::vector<std::pair<std::string, int>>{
             {R"({"contato":null,"contatos":[)" + a + "," + b + "]}", 200},
             {R"({"contato":)" + a + R"(,"contatos":null})", 200},
             {"[]", 200},
             {"não é json", 200},
             {R"({"contato":)" + contato_aninhado(100) + "}", 200},
             {R"({"contato":)" + a + "}", 500},
             {R"({"contato":)" + a + "}", 401},
         })
        EXPECT_FALSE(com_lookup(corpo, status)) << status << " " << corpo;

    // O número vai inteiro na consulta, com o "+" codificado.
    painel.definir_contatos(Json::array({Json{{"tipo", "cliente"}, {"nome", "Rede"}, {"numero", "+55 11 3333-4444"}}}));
    auto achado = buscar("+55 11 3333-4444");
    ASSERT_TRUE(achado);
    EXPECT_EQ(achado->nome, "Rede");
    auto pedido = painel.recebidas("GET", "/api/tui/contatos/lookup").back();
    // In this encoding a space is written as "+", so a literal "+" has to travel as %2B or the
    // panel would read it as a space.
    EXPECT_EQ(pedido.alvo, "/api/tui/contatos/lookup?numero=%2B55+11+3333-4444");
    EXPECT_EQ(pedido.cabecalho("Authorization"), "Bearer " + sessao.access_token);
    // Covers the whole test: none of the failed lookups above, not even the 500 or the 401, may
    // leave a warning.
    EXPECT_TRUE(log("warn").empty());
}

// ---- registros de chamada ---------------------------------------------------------------

// O registro de cada chamada é dela: aberto uma vez, fechado no máximo uma vez por quem pedir
// primeiro, e um fechamento pedido durante a abertura sai logo depois dela.
TEST(RegistroChamada, FechaUmaVezQuemPedirPrimeiro) {
    using F = RegistroChamada::Fechamento;
    // One row follows a record through three phases: requests made while it opens, the opening
    // itself, and a request made afterwards.
    struct Caso {
        const char* nome;
        std::vector<std::optional<F>> pedidos_antes;  // pedidos enquanto abre
        std::optional<std::int64_t> id;               // o que a abertura deu
        std::optional<std::string> enviado_na_abertura;
        std::optional<std::int64_t> depois;  // o que um pedido depois da abertura devolve
    };
    // In the second row "cancelada" and "atendida" are both asked for before the id arrives.
    // Opening with 7 hands back "cancelada", "atendida" is lost, and later requests get nothing
    // because the closing is already spent. In the third row there is no id, so the held request
    // is dropped.
    const Caso casos[] = {
        {"aberto e fechado depois", {}, 7, std::nullopt, 7},
        {"fechado durante a abertura: o primeiro pedido vale", {F{"cancelada", 0}, F{"atendida", 3}}, 7, "cancelada",
         std::nullopt},
        {"abertura sem id: nada a fechar", {F{"cancelada", 0}}, std::nullopt, std::nullopt, std::nullopt},
        {"abertura sem id e sem pedido", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        RegistroChamada r;
        // While the id is unknown a request returns nothing, which tells the caller not to send
        // anything yet.
        for (const auto& p : c.pedidos_antes) EXPECT_FALSE(r.pedir_fechamento(*p)) << c.nome;
        auto na_abertura = r.ao_abrir(c.id);
        EXPECT_EQ(na_abertura ? std::optional(na_abertura->status) : std::nullopt, c.enviado_na_abertura) << c.nome;
        // The 99 must be ignored altogether: in the first row the next request still gets 7.
        EXPECT_FALSE(r.ao_abrir(99)) << c.nome << ": a abertura é uma só";
        // Returning the id means that this caller must send the closing. That happens in the first
        // row alone, where nobody asked earlier.
        EXPECT_EQ(r.pedir_fechamento({"atendida", 5}), c.depois) << c.nome;
        EXPECT_FALSE(r.pedir_fechamento({"atendida", 5})) << c.nome << ": o fechamento é um só";
    }
}

TEST_F(ComPainel, RegistroAbertoEFechadoUmaVez) {
    entrar();
    const Contato ana = contato("cliente", 7, "Ana");
    auto primeiro = std::make_shared<RegistroChamada>();
    // rodar returns when the coroutine has finished, so the POST has been answered and the id
    // stored before the checks below.
    rodar(abrir_registro_chamada(slot, id_registro, primeiro, "saida", "1002", ana, {}));
    auto post = painel.recebidas("POST", "/api/tui/chamadas");
    ASSERT_EQ(post.size(), 1u);
    // The body is compared as exact text, with its keys in alphabetical order, so an added or
    // renamed field breaks the test.
    EXPECT_EQ(post[0].corpo,
              R"({"contatoId":7,"contatoNome":"Ana","contatoTipo":"cliente","direcao":"saida","numero":"1002"})");
    EXPECT_EQ(post[0].cabecalho("Authorization"), "Bearer " + sessao_atual()->access_token);
    EXPECT_EQ(post[0].cabecalho("Content-Type"), "application/json");
    // The first star reaches the lock guard and the second the content. The guard lives for this
    // expression only, which leaves the slot free for the coroutines that follow.
    EXPECT_EQ(**id_registro.tentar_travar({}), 1);

    **contato_atual.tentar_travar({}) = ana;
    rodar(fechar_registro_chamada(contato_atual, id_registro, slot, primeiro, "atendida", 42, {}));
    rodar(fechar_registro_chamada(contato_atual, id_registro, slot, primeiro, "atendida", 42, {}));
    // The third request comes through the other closing function and with another outcome. It
    // still sends nothing, because the record itself remembers that it was closed; the single
    // PATCH carries the first request's data.
    rodar(fechar_registro(id_registro, slot, primeiro, "nao_atendida", 0, {}));
    auto patch = painel.recebidas("PATCH", "/api/tui/chamadas/1");
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0].corpo, R"({"duracaoSeg":42,"encerradaPor":"local","status":"atendida"})");
    // fechar_registro_chamada also clears the current contact and the stored id, so the next call
    // starts with both empty.
    EXPECT_FALSE(**contato_atual.tentar_travar({}));
    EXPECT_FALSE(**id_registro.tentar_travar({}));

    // Sem id, ou contato sem id: nulos no corpo. Cada chamada fecha o seu registro, também o que
    // já não está no slot; sem tocar no contato (o da chamada atual).
    auto segundo = std::make_shared<RegistroChamada>(), terceiro = std::make_shared<RegistroChamada>();
    // Two records are opened before either is closed, so the slot ends up with the id of the later
    // one, 3, while segundo keeps its own id, 2.
    rodar(abrir_registro_chamada(slot, id_registro, segundo, "entrada", "1003", std::nullopt, {}));
    rodar(abrir_registro_chamada(slot, id_registro, terceiro, "saida", "1004", contato("lead", std::nullopt, "Bia"),
                                 {}));
    post = painel.recebidas("POST", "/api/tui/chamadas");
    ASSERT_EQ(post.size(), 3u);
    EXPECT_EQ(post[1].corpo,
              R"({"contatoId":null,"contatoNome":null,"contatoTipo":null,"direcao":"entrada","numero":"1003"})");
    EXPECT_EQ(post[2].corpo,
              R"({"contatoId":null,"contatoNome":"Bia","contatoTipo":"lead","direcao":"saida","numero":"1004"})");
    **contato_atual.tentar_travar({}) = ana;
    rodar(fechar_registro(id_registro, slot, segundo, "cancelada", 0, {}));
    EXPECT_EQ(painel.recebidas("PATCH", "/api/tui/chamadas/2").at(0).corpo,
              R"({"duracaoSeg":0,"encerradaPor":"local","status":"cancelada"})");
    EXPECT_EQ(**id_registro.tentar_travar({}), 3) << "o slot segue com o registro da chamada atual";
    // Closing a record empties the slot only if the slot holds that record's id: closing 2 left
    // the 3 in place, and closing 3 now removes it.
    rodar(fechar_registro(id_registro, slot, terceiro, "falha", 0, {}));
    EXPECT_EQ(painel.recebidas("PATCH", "/api/tui/chamadas/3").at(0).corpo,
              R"({"duracaoSeg":0,"encerradaPor":"local","status":"falha"})");
    EXPECT_FALSE(**id_registro.tentar_travar({}));
    // fechar_registro leaves the contact alone, unlike fechar_registro_chamada above.
    EXPECT_TRUE(**contato_atual.tentar_travar({}));
    EXPECT_TRUE(log("warn").empty());

    // O registro entra no histórico do painel com o desfecho.
    auto chamadas = painel.chamadas();
    EXPECT_EQ(chamadas[0]["status"], "atendida");
    EXPECT_EQ(chamadas[0]["duracaoSeg"], 42);
}

TEST_F(ComPainel, RegistroQueFalhaSoAvisa) {
    // Sem sessão: nada sai, nada é registrado, e o fechamento não tem o que fechar.
    auto sem_sessao = std::make_shared<RegistroChamada>();
    rodar(abrir_registro_chamada(slot, id_registro, sem_sessao, "saida", "1002", std::nullopt, {}));
    rodar(fechar_registro_chamada(contato_atual, id_registro, slot, sem_sessao, "cancelada", 0, {}));
    EXPECT_FALSE(**id_registro.tentar_travar({}));
    EXPECT_TRUE(painel.diario().empty());

    entrar();
    // The body has a usable id but the status is 500. The id must be ignored, which the missing
    // PATCH to /chamadas/3 confirms below.
    painel.roteirizar("POST", "/api/tui/chamadas", RespostaRoteirizada::json(500, R"({"id":3})"));
    auto recusado = std::make_shared<RegistroChamada>();
    rodar(abrir_registro_chamada(slot, id_registro, recusado, "entrada", "1002", std::nullopt, {}));
    rodar(fechar_registro_chamada(contato_atual, id_registro, slot, recusado, "recusada", 0, {}));
    // The status is right this time but the id is a string. It is not converted to 17; the opening
    // counts as failed.
    painel.roteirizar("POST", "/api/tui/chamadas", RespostaRoteirizada::json(201, R"({"id":"17"})"));
    rodar(abrir_registro_chamada(slot, id_registro, std::make_shared<RegistroChamada>(), "entrada", "1002",
                                 std::nullopt, {}));
    EXPECT_TRUE(painel.recebidas("PATCH", "/api/tui/chamadas/3").empty());
    EXPECT_FALSE(**id_registro.tentar_travar({}));
    // Exactly two warnings, in order of the failures. The opening without a session and the
    // closings of unopened records add none.
    EXPECT_EQ(log("warn"), (std::vector<std::string>{
                               "[cdr] não foi possível registrar a chamada: A API respondeu 500 Internal Server Error.",
                               "[cdr] não foi possível registrar a chamada: Resposta inesperada ao registrar a chamada.",
                           }));

    // Fechamento: qualquer status é sucesso; só o transporte vira aviso. Id negativo no caminho.
    auto aberto_com = [&](std::int64_t id) {
        // Doubled braces are how fmt writes a literal brace, so -5 produces {"id":-5}.
        painel.roteirizar("POST", "/api/tui/chamadas", RespostaRoteirizada::json(201, fmt::format(R"({{"id":{}}})", id)));
        auto r = std::make_shared<RegistroChamada>();
        rodar(abrir_registro_chamada(slot, id_registro, r, "saida", "1002", std::nullopt, {}));
        return r;
    };
    // Each round opens a fresh record, since a record closes once, and both rounds reach the same
    // path with -5 written as is.
    for (int status : {404, 500}) {
        painel.roteirizar("PATCH", "/api/tui/chamadas/-5", RespostaRoteirizada::json(status, "{}"));
        rodar(fechar_registro_chamada(contato_atual, id_registro, slot, aberto_com(-5), "nao_atendida", 0, {}));
    }
    EXPECT_EQ(painel.recebidas("PATCH", "/api/tui/chamadas/-5").size(), 2u);
    RespostaRoteirizada fechada;
    // The connection ends without any reply, which is a transport failure and not a status.
    fechada.fechar_sem_resposta = true;
    painel.roteirizar("PATCH", "/api/tui/chamadas/8", fechada, -1);  // também se a libcurl repetir
    rodar(fechar_registro_chamada(contato_atual, id_registro, slot, aberto_com(8), "atendida", 3, {}));
    auto avisos = log("warn");
    // Two warnings come from the openings above and one from this closing, so the 404 and the 500
    // produced none. Just the prefix is compared next, because the rest is the transport's own
    // error text.
    ASSERT_EQ(avisos.size(), 3u);
    EXPECT_TRUE(avisos[2].starts_with("[cdr] não foi possível fechar o registro: ")) << avisos[2];
}

TEST_F(ComPainel, AberturaSeguraASessaoDuranteATroca) {
    entrar();
    RespostaRoteirizada lenta = RespostaRoteirizada::json(201, R"({"id":4})");
    lenta.comporta = std::make_shared<Comporta>();
    painel.roteirizar("POST", "/api/tui/chamadas", lenta);
    auto registro = std::make_shared<RegistroChamada>();
    // rodar blocks until the coroutine ends and the reply is held by the gate, so the opening
    // needs its own thread.
    std::thread t([&] { rodar(abrir_registro_chamada(slot, id_registro, registro, "saida", "1002", std::nullopt, {})); });
    // Waits until the POST has reached the panel. Without this the lock check could run before the
    // opening had taken the session.
    EXPECT_TRUE(lenta.comporta->esperar_chegadas());
    EXPECT_FALSE(slot.tentar_travar({})) << "a sessão fica travada até a resposta";
    // A chamada acaba enquanto o POST corre: o fechamento fica guardado e sai depois dele, e o
    // id não passa pelo slot.
    std::thread fecha([&] { rodar(fechar_registro(id_registro, slot, registro, "cancelada", 0, {})); });
    // Joining before the gate opens proves that the closing waits neither for the session lock nor
    // for the POST; if it did, the test would hang here.
    fecha.join();
    EXPECT_TRUE(painel.recebidas("PATCH", "/api/tui/chamadas/4").empty());
    lenta.comporta->soltar();
    t.join();
    EXPECT_TRUE(slot.tentar_travar({}));
    EXPECT_FALSE(**id_registro.tentar_travar({}));
    // The opening has finished by now, so the held closing was sent as part of it, using the id 4
    // it had just received.
    ASSERT_EQ(painel.recebidas("PATCH", "/api/tui/chamadas/4").size(), 1u);
    EXPECT_EQ(painel.recebidas("PATCH", "/api/tui/chamadas/4")[0].corpo,
              R"({"duracaoSeg":0,"encerradaPor":"local","status":"cancelada"})");
}

// ---- restauração e saída ----------------------------------------------------------------

TEST_F(ComPainel, RestauraRenovandoOuComOsTokensSalvos) {
    // Nada salvo: null, sem requisição.
    auto vazio = rodar(painel_restaurar_sessao(servicos, slot));
    ASSERT_TRUE(vazio.ok()) << vazio.erro();
    EXPECT_EQ(*vazio, nullptr);
    EXPECT_TRUE(painel.diario().empty());

    entrar();
    // Copy of what the login saved. Emptying the slot while the keychain stays filled imitates a
    // new run of the program.
    const auto salva = chaveiro->itens();
    **slot.tentar_travar({}) = std::nullopt;
    chaveiro->definir("painel-base-url", painel.base_url() + "/");
    auto r = rodar(painel_restaurar_sessao(servicos, slot));
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ(nucleo::json::escrever(*r), conta_joana);
    auto renovacao = painel.recebidas("POST", "/api/membership/auth/refresh-token").at(0);
    EXPECT_EQ(renovacao.corpo, R"({"refresh_token":")" + salva.at("painel-refresh-token") + R"("})");
    // The renewal identifies itself by the refresh token in the body, so no Authorization header
    // goes along.
    EXPECT_FALSE(renovacao.cabecalho("Authorization"));
    auto sessao = sessao_atual();
    ASSERT_TRUE(sessao);
    EXPECT_NE(sessao->access_token, salva.at("painel-access-token"));
    // The address was saved with a trailing slash and is written back without it, and both tokens
    // are replaced by the renewed ones.
    EXPECT_EQ(chaveiro->itens(), (std::map<std::string, std::string>{
                                     {"painel-access-token", sessao->access_token},
                                     {"painel-base-url", painel.base_url()},
                                     {"painel-refresh-token", *sessao->refresh_token}}));

    // Sem token de renovação: os salvos vão direto para o perfil.
    ASSERT_TRUE(chaveiro->apagar("painel-refresh-token").ok());
    r = rodar(painel_restaurar_sessao(servicos, slot));
    ASSERT_TRUE(r.ok()) << r.erro();
    // The count is still the one from the first restore: without a refresh token no renewal is
    // attempted.
    EXPECT_EQ(painel.recebidas("POST", "/api/membership/auth/refresh-token").size(), 1u);
    EXPECT_EQ(painel.recebidas("GET", "/api/tui/me").back().cabecalho("Authorization"),
              "Bearer " + sessao->access_token);
    EXPECT_TRUE(log("warn").empty());
}

TEST_F(ComPainel, RenovacaoQueFalhaCaiNosTokensSalvos) {
    entrar();
    const auto salva = chaveiro->itens();
    struct Caso {
        RespostaRoteirizada resposta;
        std::string aviso;
    };
    // Most of these failures arrive with status 200, so the body decides. A message from the panel
    // is passed on as it is; the others get a fixed text. A second-factor demand has two texts,
    // depending on whether temp_token came with it.
    const Caso casos[] = {
        {RespostaRoteirizada::json(401, R"({"message":"x"})"), "x"},
        {RespostaRoteirizada::json(200, R"({"success":false})"), "A sessão salva expirou."},
        {RespostaRoteirizada::json(200, R"({"requires_2fa":true,"temp_token":"t"})"),
         "A sessão salva exige nova autenticação."},
        {RespostaRoteirizada::json(200, R"({"requires_2fa":true})"), "A API não devolveu o desafio do segundo fator."},
        {RespostaRoteirizada::json(200, R"({"success":true})"), "A API não devolveu o token de acesso."},
        {RespostaRoteirizada::json(500, "<html>"), "A API respondeu em formato inesperado."},
    };
    for (const auto& caso : casos) {
        painel.roteirizar("POST", "/api/membership/auth/refresh-token", caso.resposta);
        // Moves the start of the log window forward, so each round sees its own warning and not
        // those of earlier rounds.
        desde_log = diagnostico::iniciar_buffer_log().proximo_id() - 1;
        auto r = rodar(painel_restaurar_sessao(servicos, slot));
        ASSERT_TRUE(r.ok()) << r.erro();
        EXPECT_EQ(nucleo::json::escrever(*r), conta_joana) << caso.aviso;
        EXPECT_EQ(log("warn"),
                  std::vector<std::string>{"[painel] não foi possível renovar a sessão salva: " + caso.aviso});
        EXPECT_EQ(painel.recebidas("GET", "/api/tui/me").back().cabecalho("Authorization"),
                  "Bearer " + salva.at("painel-access-token"));
        // The keychain must be untouched after a failed renewal. This also lets every round start
        // from the same tokens.
        EXPECT_EQ(chaveiro->itens(), salva);
    }
}

TEST_F(ComPainel, RenovacaoSemTokenDeRenovacaoApagaOItem) {
    entrar();
    // The reply wraps the token in "data" and has no refresh token. The access token is one the
    // panel had already issued, so the profile request that follows is accepted.
    painel.roteirizar("POST", "/api/membership/auth/refresh-token",
                      RespostaRoteirizada::json(200, R"({"data":{"access_token":)" + Json(painel.tokens_de_acesso()[0]).dump() +
                                                         "}}"));
    auto r = rodar(painel_restaurar_sessao(servicos, slot));
    ASSERT_TRUE(r.ok()) << r.erro();
    // The old refresh token must not outlive the renewal, neither in the keychain nor in the
    // session.
    EXPECT_FALSE(chaveiro->itens().contains("painel-refresh-token"));
    EXPECT_FALSE(sessao_atual()->refresh_token);
}

TEST_F(ComPainel, PerfilRecusadoNaRestauracaoNaoMudaNada) {
    entrar();
    const auto salva = chaveiro->itens();
    const auto antes = sessao_atual();
    // Only the profile request is scripted to fail. The renewal before it succeeds, as the single
    // warning shows, so the unchanged slot and keychain prove that renewed tokens are stored only
    // after the profile is accepted.
    painel.roteirizar("GET", "/api/tui/me", RespostaRoteirizada::json(403, "{}"));
    auto r = rodar(painel_restaurar_sessao(servicos, slot));
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(log("warn"), std::vector<std::string>{"[painel] a sessão salva não pôde ser restaurada: Seu usuário não "
                                                    "tem permissão para usar o softphone."});
    EXPECT_EQ(sessao_atual()->access_token, antes->access_token);
    EXPECT_EQ(chaveiro->itens(), salva);

    // A refused profile gives a successful null, but a keychain that cannot be read is an error
    // the caller receives.
    chaveiro->falhar("ler", "painel-base-url", {ErroChaveiro::Tipo::inacessivel, "locked"});
    r = rodar(painel_restaurar_sessao(servicos, slot));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Não foi possível ler a sessão salva: Couldn't access platform secure storage: locked");
}

TEST_F(ComPainel, RestauracaoAtrasadaNaoSubstituiEntradaMaisNova) {
    painel.adicionar_usuario({"bruno", "s3nha", "bruno@exemplo.com.br", "", false, PainelFalso::perfil_padrao()});
    entrar("joana");
    **slot.tentar_travar({}) = std::nullopt;
    // A refused renewal would normally fall back to the saved tokens, as tested above. Here the
    // session changes during the wait, so that path must stop too.
    RespostaRoteirizada lenta = RespostaRoteirizada::json(401, R"({"message":"lenta"})");
    lenta.comporta = std::make_shared<Comporta>();
    painel.roteirizar("POST", "/api/membership/auth/refresh-token", lenta);

    std::optional<nucleo::Resultado<Json>> r;
    std::thread t([&] { r.emplace(rodar(painel_restaurar_sessao(servicos, slot))); });
    EXPECT_TRUE(lenta.comporta->esperar_chegadas());
    // This login has to complete while the restore is still waiting, so the restore cannot be
    // holding the slot during its request.
    entrar("bruno");  // a página desistiu de esperar e o usuário entrou como outro
    const auto do_bruno = chaveiro->itens();
    lenta.comporta->soltar();
    // r is written by the other thread, so it may be read only after the join.
    t.join();
    ASSERT_TRUE(r->ok()) << r->erro();
    EXPECT_EQ(**r, nullptr);
    EXPECT_EQ(sessao_atual()->access_token, do_bruno.at("painel-access-token"));
    EXPECT_EQ(chaveiro->itens(), do_bruno);
    EXPECT_EQ(log("warn").back(), "[painel] a sessão salva não pôde ser restaurada: " + std::string(texto_sessao_mais_nova));

    // Uma saída no meio também vale mais que a restauração.
    lenta.comporta = std::make_shared<Comporta>();
    // The earlier gate is already open and would let the reply straight through, hence the new
    // one.
    painel.roteirizar("POST", "/api/membership/auth/refresh-token", lenta);
    std::thread t2([&] { r.emplace(rodar(painel_restaurar_sessao(servicos, slot))); });
    EXPECT_TRUE(lenta.comporta->esperar_chegadas());
    rodar(painel_sair(servicos, slot));
    lenta.comporta->soltar();
    t2.join();
    EXPECT_EQ(**r, nullptr);
    // The restore must not bring back what the exit removed, neither in the slot nor in the
    // keychain.
    EXPECT_FALSE(sessao_atual());
    EXPECT_TRUE(chaveiro->itens().empty());
}

TEST_F(ComPainel, SairEsvaziaOSlotEApagaOsItens) {
    rodar(painel_sair(servicos, slot));  // ninguém entrou: nada falha
    entrar();
    chaveiro->falhar("apagar", "painel-base-url");
    rodar(painel_sair(servicos, slot));
    EXPECT_FALSE(sessao_atual());
    EXPECT_EQ(chaveiro->itens().size(), 1u) << "a falha é ignorada e os outros saem";
    // The login saved three items and the address could not be removed. The refresh token comes
    // after it in the order, so its removal shows that the exit went on past the failure.
    EXPECT_EQ(chaveiro->operacoes().back(), "apagar painel-refresh-token");
}

}  // namespace
}  // namespace brivo::api
