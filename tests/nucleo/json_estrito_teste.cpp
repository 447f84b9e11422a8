/*
 * Puts the strict JSON reader and the writer through their contract: text becomes a `Valor` tree,
 * the tree is read as a C++ type, and documents are written back as text. Table tests build `Caso`
 * rows, and `verificar` sends each through `rodar`, which stops at the first stage that fails and
 * reduces the outcome to an optional `ErroJson`. Tests that care about the failing key, the
 * description or the written text call the library directly. Two sample records read objects in
 * two ways: one binds its fields in a single call, the other opens a `Registro` and takes the
 * fields one by one.
 */
#include "nucleo/json_estrito.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace brivo::nucleo;
using namespace brivo::nucleo::json;

namespace {

// Uma linha de tabela lê `json` de um jeito e espera sucesso (nullopt) ou um tipo de falha.
using Leitura = std::function<Resultado<void, FalhaJson>(const Valor&)>;

// One row of a table. `json` is only a view, so the text behind it must outlive the run; the
// tables here use string literals.
struct Caso {
    const char* nome;
    std::string_view json;
    Leitura ler;
    std::optional<ErroJson> erro;
};

// Builds the reader for a row that targets type T. A failed read is returned for `rodar` to
// compare, while a wrong value is reported here on the spot. In rows that expect a failure,
// `esperado` only fixes T: reading "65536" as u16 returns before the comparison.
template <class T>
Leitura como(T esperado) {
    // Captured by copy because the lambda is stored in the row's std::function and runs after
    // `como` has returned.
    return [esperado](const Valor& v) -> Resultado<void, FalhaJson> {
        auto r = ler_como<T>(v);
        if (!r) return falha(r.erro());
        EXPECT_EQ(*r, esperado);
        return {};
    };
}

// Só a árvore, sem ler como tipo nenhum.
Leitura qualquer() {
    // Accepting every tree means that an error seen by such a row can only have come from `ler`.
    return [](const Valor&) -> Resultado<void, FalhaJson> { return {}; };
}

// Parsing and typed reading share one error enum. "01" stops at `ler` with a syntax error and
// never reaches the row's reader; "1.0" for an integer parses well and fails in `c.ler`. Only when
// both stages pass is the result nullopt.
std::optional<ErroJson> rodar(const Caso& c, Limites limites = {}) {
    auto v = ler(c.json, limites);
    if (!v) return v.erro().tipo;
    auto r = c.ler(*v);
    if (!r) return r.erro().tipo;
    return std::nullopt;
}

void verificar(const std::vector<Caso>& casos) {
    for (const auto& c : casos) {
        // The row name also labels the value mismatch reported inside `como`, which has no access
        // to the row. Both checks are non-fatal, so the remaining rows still run.
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(rodar(c), c.erro);
    }
}

constexpr std::optional<ErroJson> ok = std::nullopt;

}  // namespace

TEST(JsonEstrito, Inteiros) {
    // The notation decides first and the range second. A fraction or exponent makes a real, so 1.0
    // and 1e2 fail by type although their values are whole. A whole number that the target can't
    // hold fails by interval: 9223372036854775808 is one past the i64 maximum but still fits in 64
    // unsigned bits, so it stays an integer and gives `intervalo`.
    verificar({
        {"u16 zero", "0", como<std::uint16_t>(0), ok},
        {"u16 no máximo", "65535", como<std::uint16_t>(65535), ok},
        {"u16 além do máximo", "65536", como<std::uint16_t>(0), ErroJson::intervalo},
        {"negativo para natural", "-1", como<std::uint16_t>(0), ErroJson::intervalo},
        {"negativo para u64", "-1", como<std::uint64_t>(0), ErroJson::intervalo},
        {"-0 é o inteiro zero", "-0", como<std::uint16_t>(0), ok},
        {"-0 com sinal", "-0", como<std::int64_t>(0), ok},
        {"fração zero não é inteiro", "1.0", como<std::uint16_t>(1), ErroJson::tipo},
        {"expoente não é inteiro", "1e2", como<std::int32_t>(100), ErroJson::tipo},
        {"expoente negativo", "100E-2", como<std::int32_t>(1), ErroJson::tipo},
        {"-0.0", "-0.0", como<std::int32_t>(0), ErroJson::tipo},
        {"texto com número", "\"5060\"", como<std::uint16_t>(5060), ErroJson::tipo},
        {"lógico", "true", como<std::uint16_t>(1), ErroJson::tipo},
        {"null para inteiro", "null", como<std::uint16_t>(0), ErroJson::tipo},
        {"u32 no máximo", "4294967295", como<std::uint32_t>(4294967295u), ok},
        {"u32 além", "4294967296", como<std::uint32_t>(0), ErroJson::intervalo},
        {"i8 no mínimo", "-128", como<std::int8_t>(-128), ok},
        {"i8 abaixo", "-129", como<std::int8_t>(0), ErroJson::intervalo},
        {"i64 no máximo", "9223372036854775807", como<std::int64_t>(INT64_MAX), ok},
        {"i64 além do máximo", "9223372036854775808", como<std::int64_t>(0), ErroJson::intervalo},
        {"i64 no mínimo", "-9223372036854775808", como<std::int64_t>(INT64_MIN), ok},
        // Fora de 64 bits o número vira real, e real não é inteiro.
        {"i64 abaixo do mínimo", "-9223372036854775809", como<std::int64_t>(0), ErroJson::tipo},
        {"u64 no máximo", "18446744073709551615", como<std::uint64_t>(UINT64_MAX), ok},
        {"u64 além do máximo", "18446744073709551616", como<std::uint64_t>(0), ErroJson::tipo},
        {"u64 natural grande para i64", "18446744073709551615", como<std::int64_t>(0),
         ErroJson::intervalo},
        {"zero à esquerda", "01", como<std::uint16_t>(1), ErroJson::sintaxe},
        {"mais na frente", "+1", como<std::uint16_t>(1), ErroJson::sintaxe},
    });
}

TEST(JsonEstrito, OutrosTiposBasicos) {
    using Opt = std::optional<std::string>;
    using Mapa = std::map<std::string, std::string>;
    // The one conversion between kinds is integer to real: 2 reads as 2.0, but 1 is not a boolean
    // and "1.5" is not a number. Null is accepted only where the target is an optional. Malformed
    // UTF-8 and lone surrogates are syntax errors, found before the type matters. The std::string
    // with an explicit length of 3 is needed because the expected text holds a zero byte in the
    // middle.
    verificar({
        {"real", "1.5", como<double>(1.5), ok},
        {"inteiro serve para real", "2", como<double>(2.0), ok},
        {"real além de f64", "1e400", como<double>(0), ErroJson::intervalo},
        {"texto para real", "\"1.5\"", como<double>(1.5), ErroJson::tipo},
        {"lógico", "false", como<bool>(false), ok},
        {"texto \"true\" não é lógico", "\"true\"", como<bool>(true), ErroJson::tipo},
        {"1 não é lógico", "1", como<bool>(true), ErroJson::tipo},
        {"texto UTF-8", "\"ol\xc3\xa1\"", como<std::string>("ol\xc3\xa1"), ok},
        {"escape de par substituto", "\"\\ud83d\\ude00\"", como<std::string>("\xf0\x9f\x98\x80"),
         ok},
        {"escape \\u0000 vira byte nulo", "\"a\\u0000b\"", como<std::string>(std::string("a\0b", 3)),
         ok},
        {"substituto sozinho", "\"\\ud800\"", como<std::string>(""), ErroJson::sintaxe},
        {"byte inválido de UTF-8", "\"a\xff\"", como<std::string>(""), ErroJson::sintaxe},
        {"UTF-8 longo demais", "\"\xc0\xaf\"", como<std::string>(""), ErroJson::sintaxe},
        {"UTF-8 truncado", "\"\xe2\x82\"", como<std::string>(""), ErroJson::sintaxe},
        {"caractere de controle cru", "\"a\tb\"", como<std::string>(""), ErroJson::sintaxe},
        {"null para texto", "null", como<std::string>(""), ErroJson::tipo},
        {"opcional null", "null", como<Opt>(std::nullopt), ok},
        {"opcional presente", "\"x\"", como<Opt>("x"), ok},
        {"opcional de tipo errado", "7", como<Opt>(std::nullopt), ErroJson::tipo},
        {"lista", "[1, 2]", como<std::vector<std::uint16_t>>({1, 2}), ok},
        {"lista vazia", "[]", como<std::vector<std::uint16_t>>({}), ok},
        {"item de tipo errado", "[1, \"2\"]", como<std::vector<std::uint16_t>>({}), ErroJson::tipo},
        {"objeto não é lista", "{}", como<std::vector<std::uint16_t>>({}), ErroJson::tipo},
        {"mapa", "{\"b\": \"2\", \"a\": \"1\"}", como<Mapa>({{"a", "1"}, {"b", "2"}}), ok},
        {"mapa com chave repetida", "{\"a\": \"1\", \"a\": \"2\"}", como<Mapa>({}),
         ErroJson::duplicada},
        {"mapa com valor não texto", "{\"a\": 1}", como<Mapa>({}), ErroJson::tipo},
    });
}

TEST(JsonEstrito, Sintaxe) {
    // The whole input must be one value: "1 2" fails for what follows the first number, while
    // blanks, tabs and line breaks around the value are accepted.
    verificar({
        {"vazio", "", qualquer(), ErroJson::sintaxe},
        {"só espaço", "  \n", qualquer(), ErroJson::sintaxe},
        {"objeto aberto", "{", qualquer(), ErroJson::sintaxe},
        {"vírgula sobrando", "[1,]", qualquer(), ErroJson::sintaxe},
        {"dois valores", "1 2", qualquer(), ErroJson::sintaxe},
        {"aspas simples", "{'a': 1}", qualquer(), ErroJson::sintaxe},
        {"comentário", "// c\n1", qualquer(), ErroJson::sintaxe},
        {"NaN", "NaN", qualquer(), ErroJson::sintaxe},
        {"chave sem aspas", "{a: 1}", qualquer(), ErroJson::sintaxe},
        {"espaço em volta", " \t\r\n{\"a\": [null]} \n", qualquer(), ok},
        {"byte inválido fora de texto", "[1]\xff", qualquer(), ErroJson::sintaxe},
    });
}

TEST(JsonEstrito, ProfundidadeNoLimiteEAlem) {
    // Builds n arrays one inside the other: 3 gives [[[]]].
    auto aninhado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // With the default limits, 64 levels are the last accepted depth and 65 the first refused.
    EXPECT_TRUE(ler(aninhado(64)).ok());
    auto alem = ler(aninhado(65));
    ASSERT_FALSE(alem.ok());
    EXPECT_EQ(alem.erro().tipo, ErroJson::profundidade);

    // Objetos contam igual; o limite vale para a mistura.
    Limites tres{.profundidade = 3};
    // Object, array, object: three levels open at once. The number inside adds none, so this sits
    // exactly on the limit.
    EXPECT_TRUE(ler(R"({"a": [{"b": 1}]})", tres).ok());
    // Swapping the number for [] opens a fourth level; an empty container counts as much as a full
    // one.
    EXPECT_EQ(ler(R"({"a": [{"b": []}]})", tres).erro().tipo, ErroJson::profundidade);

    // Uma abertura sem fim bem além do limite para na profundidade, sem recursão.
    EXPECT_EQ(ler(std::string(1'000'000, '[')).erro().tipo, ErroJson::profundidade);
}

TEST(JsonEstrito, TamanhoChecadoAntesDeAnalisar) {
    Limites dez{.bytes = 10};
    // Exactly ten bytes: the limit is inclusive.
    EXPECT_TRUE(ler("[1,2,3,44]", dez).ok());
    // Onze bytes falham por tamanho mesmo sendo JSON inválido: nada é analisado antes.
    EXPECT_EQ(ler("[1,2,3,444]", dez).erro().tipo, ErroJson::tamanho);
    EXPECT_EQ(ler("{{{{{{{{{{{", dez).erro().tipo, ErroJson::tamanho);
}

namespace brivo::teste_json {

// Registros como os do núcleo: um tipo com ler_json no próprio namespace, achado por ADL.
struct Conta {
    std::string servidor;
    std::uint16_t porta = 0;
    // Being an optional is what lets a field be missing: absent and null both read as nullopt,
    // while a missing `servidor` or `porta` is an error.
    std::optional<std::string> auth_usuario;
    std::optional<std::uint32_t> expira;
    // `como` compares whole records with EXPECT_EQ, and comparing vectors and optionals of `Conta`
    // needs it too.
    bool operator==(const Conta&) const = default;
};

// The type_identity argument carries no data; it picks the overload, since the return type alone
// can't. The order of the `vincular` calls is also the position of each field when the record
// comes as an array, so moving one changes which arrays are accepted.
Resultado<Conta, FalhaJson> ler_json(const Valor& v, std::type_identity<Conta>) {
    Conta c;
    auto r = ler_registro(v, vincular("servidor", c.servidor), vincular("porta", c.porta),
                          vincular("auth_usuario", c.auth_usuario), vincular("expira", c.expira));
    // Fields are written straight into `c`, so a failure may leave it half filled; it is dropped
    // here and only the error goes out.
    if (!r) return falha(std::move(r.erro()));
    return c;
}

struct Contato {
    std::string nome;
    std::optional<std::map<std::string, std::string>> dados;
    // A record that contains its own type: std::vector may be declared on a type that is still
    // incomplete. Reading one therefore re-enters `ler_json` for each related contact, which is
    // what produces the nested paths tested below.
    std::vector<Contato> relacionados;
};

Resultado<Contato, FalhaJson> ler_json(const Valor& v, std::type_identity<Contato>) {
    // This list does two jobs: it names the keys the record knows, and its order gives the
    // positions in the array form. The names asked for below must match it.
    auto reg = Registro::abrir(v, {"nome", "dados", "relacionados"});
    if (!reg) return falha(std::move(reg.erro()));
    Contato c;
    // Each field is checked before the next is read, so the first one to fail, in this order, is
    // the one reported.
    auto nome = reg->campo<std::string>("nome");
    if (!nome) return falha(std::move(nome.erro()));
    c.nome = std::move(*nome);
    auto dados = reg->opcional<std::map<std::string, std::string>>("dados");
    if (!dados) return falha(std::move(dados.erro()));
    c.dados = std::move(*dados);
    auto relacionados = reg->opcional<std::vector<Contato>>("relacionados");
    if (!relacionados) return falha(std::move(relacionados.erro()));
    // `opcional` turns an absent or null list into nullopt, which becomes an empty vector: callers
    // can't tell a missing list from an empty one.
    c.relacionados = relacionados->value_or(std::vector<Contato>{});
    return c;
}

}  // namespace brivo::teste_json

TEST(JsonEstrito, RegistroComoObjetoOuArray) {
    using brivo::teste_json::Conta;
    const Conta completa{"pbx.exemplo", 5060, "ramal", 300};
    // Expected by the rows that omit the optionals or set them to null. The rows that expect an
    // error never reach the comparison with it.
    const Conta minima{"pbx.exemplo", 5060, std::nullopt, std::nullopt};
    // Unknown keys are skipped, even when repeated, and repetition is an error only for declared
    // ones. That is why "Porta" ends in `ausente`: it is skipped as unknown, and then `porta` is
    // found missing. In an array, the position stands for the key: optionals at the end may be
    // left out, but a fifth item for four fields is a type error.
    verificar({
        {"objeto completo",
         R"({"servidor":"pbx.exemplo","porta":5060,"auth_usuario":"ramal","expira":300})",
         como<Conta>(completa), ok},
        {"ordem das chaves não importa no objeto",
         R"({"expira":300,"auth_usuario":"ramal","porta":5060,"servidor":"pbx.exemplo"})",
         como<Conta>(completa), ok},
        {"opcionais ausentes", R"({"servidor":"pbx.exemplo","porta":5060})", como<Conta>(minima),
         ok},
        {"opcionais null", R"({"servidor":"pbx.exemplo","porta":5060,"auth_usuario":null,"expira":null})",
         como<Conta>(minima), ok},
        {"chave desconhecida pulada", R"({"servidor":"pbx.exemplo","extra":{"x":[1]},"porta":5060})",
         como<Conta>(minima), ok},
        {"desconhecida repetida também é pulada",
         R"({"x":1,"servidor":"pbx.exemplo","x":"dois","porta":5060})", como<Conta>(minima), ok},
        {"chave declarada repetida", R"({"servidor":"a","porta":5060,"porta":5061})",
         como<Conta>(minima), ErroJson::duplicada},
        {"repetida mesmo com null", R"({"servidor":"a","porta":5060,"expira":null,"expira":1})",
         como<Conta>(minima), ErroJson::duplicada},
        {"maiúscula conta: Porta não é porta", R"({"servidor":"a","Porta":5060})",
         como<Conta>(minima), ErroJson::ausente},
        {"obrigatório ausente", R"({"porta":5060})", como<Conta>(minima), ErroJson::ausente},
        {"obrigatório null", R"({"servidor":null,"porta":5060})", como<Conta>(minima),
         ErroJson::tipo},
        {"tipo errado", R"({"servidor":"a","porta":"5060"})", como<Conta>(minima), ErroJson::tipo},
        {"fora do intervalo", R"({"servidor":"a","porta":65536})", como<Conta>(minima),
         ErroJson::intervalo},
        {"opcional de tipo errado", R"({"servidor":"a","porta":1,"expira":"300"})",
         como<Conta>(minima), ErroJson::tipo},
        {"array completo", R"(["pbx.exemplo",5060,"ramal",300])", como<Conta>(completa), ok},
        {"array sem os opcionais do fim", R"(["pbx.exemplo",5060])", como<Conta>(minima), ok},
        {"array com null nos opcionais", R"(["pbx.exemplo",5060,null,null])", como<Conta>(minima),
         ok},
        {"array sem obrigatório", R"(["pbx.exemplo"])", como<Conta>(minima), ErroJson::ausente},
        {"array maior que a lista", R"(["pbx.exemplo",5060,"ramal",300,1])", como<Conta>(minima),
         ErroJson::tipo},
        {"array fora de ordem", R"([5060,"pbx.exemplo"])", como<Conta>(minima), ErroJson::tipo},
        {"nem objeto nem array", R"("pbx.exemplo")", como<Conta>(minima), ErroJson::tipo},
        {"lista de registros", R"([{"servidor":"a","porta":1},["b",2]])",
         como<std::vector<Conta>>({{"a", 1, {}, {}}, {"b", 2, {}, {}}}), ok},
        {"opcional de registro null", "null", como<std::optional<Conta>>(std::nullopt), ok},
    });
}

TEST(JsonEstrito, FalhaAninhadaDizOCaminhoEAChave) {
    using brivo::teste_json::Contato;
    // The bad value is the 42. Bia is relacionados[0] and Caio is relacionados[1], and the 42 is
    // the name of Caio's only contact, at index 0 of his own list.
    const char* texto = R"({"nome":"Ana","dados":{"setor":"ti"},"relacionados":[
        {"nome":"Bia"},
        {"nome":"Caio","relacionados":[{"nome":42}]}]})";
    auto v = ler(texto);
    ASSERT_TRUE(v.ok());
    auto r = ler_como<Contato>(*v);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, ErroJson::tipo);
    EXPECT_EQ(r.erro().chave, "relacionados[1].relacionados[0].nome");
    // For a nested failure the description quotes the full path between backticks, unlike the
    // simple argument further down, whose description has no key at all.
    EXPECT_NE(r.erro().descricao.find("`relacionados[1].relacionados[0].nome`"), std::string::npos)
        << r.erro().descricao;

    // O mesmo registro, dentro dos argumentos de um comando, lido pelo Registro de fora.
    auto args = ler(R"({"contato":{"nome":"Ana","dados":{"a":"1","a":"2"}}})");
    ASSERT_TRUE(args.ok());
    auto reg = Registro::abrir(*args, {"contato"});
    ASSERT_TRUE(reg.ok());
    // The key of the outer record is put before the path found inside, giving contato.dados. A
    // repeated map key is reported at the map itself, without naming the key.
    auto c = reg->campo<Contato>("contato");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.erro().tipo, ErroJson::duplicada);
    EXPECT_EQ(c.erro().chave, "contato.dados");

    // Chaves de mapa livre vêm de fora: não entram na descrição.
    auto mapa = ler(R"({"dados":{"k.e[y":{"x":1}}})");
    auto m = Registro::abrir(*mapa, {"dados"})->campo<std::map<std::string, std::string>>("dados");
    ASSERT_FALSE(m.ok());
    // The free key holds the same dot and bracket that paths are written with; `*` takes its place
    // in the path.
    EXPECT_EQ(m.erro().chave, "dados.*");
    EXPECT_EQ(m.erro().descricao.find("k.e[y"), std::string::npos) << m.erro().descricao;

    // Um argumento simples traz só a chave; o despachante põe o nome na própria frase.
    auto espera = ler(R"({"emEspera":"true"})");
    auto falhou = Registro::abrir(*espera, {"emEspera"})->campo<bool>("emEspera");
    ASSERT_FALSE(falhou.ok());
    EXPECT_EQ(falhou.erro().chave, "emEspera");
    EXPECT_EQ(falhou.erro().descricao, "invalid type: string, expected boolean");

    // Array form at both levels: name, null for `dados`, then a list whose one contact is itself
    // an array without its third item. The parsed tree is a temporary that ends with this
    // statement, and `bom` remains usable because `Contato` owns its strings and containers.
    auto bom = ler_como<Contato>(*ler(R"(["Ana",null,[["Bia",{"x":"y"}]]])"));
    ASSERT_TRUE(bom.ok());
    ASSERT_EQ(bom->relacionados.size(), 1u);
    EXPECT_EQ(bom->relacionados[0].nome, "Bia");
    EXPECT_EQ(bom->relacionados[0].dados->at("x"), "y");
}

TEST(JsonEstrito, DescricaoNuncaRepeteOTextoRecebido) {
    const std::string segredo = "s3nh4-Secreta";
    auto com_segredo = [&](std::string modelo) {
        // Only the first @ is replaced, and each template must have one: with none, find gives
        // npos and replace throws.
        modelo.replace(modelo.find("@"), 1, segredo);
        return modelo;
    };
    const std::vector<std::string> entradas = {
        com_segredo(R"({"senha":"@"})"),            // tipo errado para u16
        com_segredo(R"({"senha":"@)"),              // texto sem fim
        com_segredo(R"({"senha":"@\q"})"),          // escape inválido
        com_segredo("{\"senha\":\"@\xff\"}"),       // UTF-8 inválido
        com_segredo("{\"senha\":\"@\x01\"}"),       // controle cru
        com_segredo(R"({"senha":"@"} x)"),          // lixo depois do valor
        com_segredo(R"({"senha":["@",1e400]})"),    // número grande demais
        com_segredo(R"({"senha":"@","senha":"@"})"),  // duplicada
    };
    for (const auto& e : entradas) {
        SCOPED_TRACE(e);
        std::string descricao;
        // An entry may fail at any of three points: parsing, opening the record or reading the
        // field. The description is taken from whichever comes first, so the check below doesn't
        // depend on which stage refuses the input.
        if (auto v = ler(e); !v) {
            descricao = v.erro().descricao;
        } else {
            auto reg = Registro::abrir(*v, {"senha"});
            if (!reg) {
                descricao = reg.erro().descricao;
            } else {
                auto r = reg->campo<std::uint16_t>("senha");
                // The last stage left, so reaching it without a failure means that the entry was
                // accepted in full. The assertion then ends the test, since there is no error to
                // read.
                ASSERT_FALSE(r.ok());
                descricao = r.erro().descricao;
            }
        }
        // Without this, an empty description would pass the next check for nothing.
        EXPECT_FALSE(descricao.empty());
        // Searches for the start of the secret only, so a description that quoted it cut short
        // would be caught too.
        EXPECT_EQ(descricao.find("s3nh4"), std::string::npos) << descricao;
    }
}

TEST(JsonEstrito, EscritaOrdemDasChavesEUtf8Invalido) {
    // Registro declarado: a ordem em que foi montado.
    nlohmann::ordered_json registro;
    registro["numero"] = "100";
    registro["duracao_seg"] = 3;
    registro["avatar_url"] = nullptr;
    EXPECT_EQ(escrever(registro), R"({"numero":"100","duracao_seg":3,"avatar_url":null})");

    // Mapa livre: chaves em ordem de bytes (maiúsculas antes, UTF-8 depois de ASCII).
    nlohmann::json mapa;
    // Inserted out of order on purpose: nlohmann::json keeps its keys sorted, unlike the
    // ordered_json above. The first bytes decide: U is 0x55, e is 0x65, s is 0x73 and é begins
    // with 0xC3.
    mapa["senha"] = "x";
    mapa["\xc3\xa9"] = 1;
    mapa["Usuario"] = 2;
    mapa["email"] = 3;
    EXPECT_EQ(escrever(mapa), "{\"Usuario\":2,\"email\":3,\"senha\":\"x\",\"\xc3\xa9\":1}");

    // Texto de UTF-8 inválido (vindo, por exemplo, de um nome de dispositivo) não derruba
    // a escrita: o byte ruim vira U+FFFD.
    nlohmann::ordered_json ruim = {{"nome", std::string("a\xff" "b")}};
    // The literals are split before the b because it is a hex digit and would be taken as part of
    // the escape.
    EXPECT_EQ(escrever(ruim), "{\"nome\":\"a\xef\xbf\xbd" "b\"}");
    // Keys get the same replacement as values.
    nlohmann::json ruim_livre = {{std::string("k\xc0"), "v"}};
    EXPECT_EQ(escrever(ruim_livre), "{\"k\xef\xbf\xbd\":\"v\"}");

    // O que sai é lido de volta pela mesma leitura estrita.
    EXPECT_TRUE(ler(escrever(ruim)).ok());
}

TEST(JsonEstrito, ParaJsonPreservaOrdemENumeros) {
    // Written without spaces because it is compared byte for byte with the compact output. The
    // number 18446744073709551615 is above the i64 maximum, so it survives only if the conversion
    // keeps it unsigned, and the key order z, a, m only if nothing sorts it.
    const std::string texto =
        R"({"z":1,"a":[true,null,-3,18446744073709551615,1.5,"x"],"m":{"b":{},"a":[]}})";
    auto v = ler(texto);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(escrever(para_json(*v)), texto);

    // Chave repetida: fica a primeira, como Valor::membro também acha.
    auto dup = ler(R"({"a":1,"a":2})");
    EXPECT_EQ(escrever(para_json(*dup)), R"({"a":1})");
    EXPECT_EQ(*dup->membro("a")->natural(), 1u);
}
