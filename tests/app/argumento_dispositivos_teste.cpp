/*
 * Checks how the `dispositivos` argument of a command becomes an optional pair of device names or
 * an error text. Each JSON text is parsed, wrapped in a Chamada and handed to
 * desserializar_dispositivos, and the outcome is flattened into one string so that a single table
 * can hold absent values, pairs and failures alike. A byte payload is tried last, outside the
 * table.
 */
#include "app/argumento_dispositivos.hpp"

#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

namespace brivo::app {
namespace {

// The result has two layers: the outer test separates failure from success, the inner one an
// absent argument from a present pair. Quotes around a name make a trailing space visible and tell
// a given name from a null one.
std::string descrever(const nucleo::Resultado<std::optional<midia::Dispositivos>>& r) {
    if (!r) return "erro: " + r.erro();
    if (!*r) return "nenhum";
    auto nome = [](const std::optional<std::string>& n) { return n ? "\"" + *n + "\"" : std::string("padrão"); };
    return nome((*r)->microfone) + " / " + nome((*r)->alto_falante);
}

TEST(ArgumentoDispositivos, FormasAceitasEFalhas) {
    nucleo::Runtime runtime(1, 1);
    Ambiente ambiente{runtime, nullptr};
    struct Caso {
        const char* args;
        std::string esperado;
    } casos[] = {
        {R"({})", "nenhum"},
        {R"([1,2])", "nenhum"},
        {R"({"dispositivos":null})", "nenhum"},
        {R"({"dispositivos":{"microfone":null}})", "padrão / padrão"},
        {R"({"dispositivos":{"microfone":"USB ","alto_falante":"Fone","outra":1}})", "\"USB \" / \"Fone\""},
        {R"({"dispositivos":["USB",null]})", "\"USB\" / padrão"},
        {R"({"dispositivos":{"microfone":"a","microfone":"b"}})",
         "erro: invalid args `dispositivos` for command `tui_discar`: duplicate field `microfone`"},
        {R"({"dispositivos":["USB"]})",
         "erro: invalid args `dispositivos` for command `tui_discar`: invalid length 1, expected struct "
         "Dispositivos with 2 elements"},
        {R"({"dispositivos":"USB"})",
         "erro: invalid args `dispositivos` for command `tui_discar`: invalid type: string, expected struct "
         "Dispositivos"},
        {R"({"dispositivos":{"microfone":5}})",
         "erro: invalid args `dispositivos` for command `tui_discar`: invalid type: integer, expected string"},
    };
    for (const auto& c : casos) {
        auto args = nucleo::json::ler(c.args);
        ASSERT_TRUE(args.ok()) << c.args;
        // The parsed value is moved into the call, so each case needs its own parse, checked above
        // before it is dereferenced.
        Chamada chamada(Invocacao{"tui_discar", std::move(*args)}, ambiente);
        auto obtido = descrever(desserializar_dispositivos(chamada));
        EXPECT_EQ(obtido, c.esperado) << c.args;
    }
    // Bytes have no keys, so the missing key is an error here, while the JSON object {} in the
    // table gives "nenhum".
    Chamada bytes(Invocacao{"tui_atender", std::vector<std::uint8_t>{1, 2}}, ambiente);
    EXPECT_EQ(descrever(desserializar_dispositivos(bytes)),
              "erro: invalid args `dispositivos` for command `tui_atender`: command tui_atender missing required key "
              "dispositivos");
}

}  // namespace
}  // namespace brivo::app
