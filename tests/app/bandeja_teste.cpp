/*
 * Checks the tooltip text of the tray icon and the command that sets it. One table of situations
 * and expected texts is used twice: directly on compor_dica_bandeja, and through the tray_situacao
 * command, whose text ends up in the list kept by the fake tray. The remaining tests cover an
 * absent tray and a tray that fails.
 */
#include "app/bandeja.hpp"

#include "apoio/bandeja_falsa.hpp"
#include "app/estado_app.hpp"
#include "app/invocar_comando.hpp"
#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

namespace brivo::app {
namespace {

struct Dica {
    std::string_view situacao;
    std::optional<std::string_view> detalhe;
    std::string_view esperada;
};

// Situations match by exact text: "Em_chamada" and "tocando " fall to the disponível text. An
// empty detail is not an absent one, so it keeps the ending "com " or "de ". In the last rows the
// newline and the tab become a space, while \x07 and the direction marks vanish.
constexpr Dica dicas[] = {
    {"desconectado", std::nullopt, "Brivo Tui \u00b7 sem registro na central"},
    {"desconectado", "ignorado", "Brivo Tui \u00b7 sem registro na central"},
    {"em_chamada", std::nullopt, "Brivo Tui \u00b7 em chamada"},
    {"em_chamada", "11987654321", "Brivo Tui \u00b7 em chamada com 11987654321"},
    {"em_chamada", "", "Brivo Tui \u00b7 em chamada com "},
    {"tocando", std::nullopt, "Brivo Tui \u00b7 chamada recebida"},
    {"tocando", "Maria", "Brivo Tui \u00b7 chamada de Maria"},
    {"tocando", "", "Brivo Tui \u00b7 chamada de "},
    {"disponivel", std::nullopt, "Brivo Tui \u00b7 dispon\u00edvel"},
    {"disponivel", "x", "Brivo Tui \u00b7 dispon\u00edvel"},
    {"", std::nullopt, "Brivo Tui \u00b7 dispon\u00edvel"},
    {"Em_chamada", "1", "Brivo Tui \u00b7 dispon\u00edvel"},
    {"tocando ", "1", "Brivo Tui \u00b7 dispon\u00edvel"},
    // O nome de quem liga vem de fora: sem controle nem troca de direção, e cortado.
    {"tocando", "Ana\n\u202Eanaj\u202C\x07", "Brivo Tui \u00b7 chamada de Ana anaj"},
    {"em_chamada", "\u2066Bia\u2069\t", "Brivo Tui \u00b7 em chamada com Bia "},
};

TEST(Bandeja, DicaCortaONomeLongo) {
    // The ellipsis counts towards the limit: the cut name is limite_detalhe_dica - 1 letters plus
    // that one character.
    const std::string nome(15'000, 'n');
    for (const auto& [situacao, prefixo] : {std::pair{"tocando", "Brivo Tui \u00b7 chamada de "},
                                           std::pair{"em_chamada", "Brivo Tui \u00b7 em chamada com "}})
        EXPECT_EQ(compor_dica_bandeja(situacao, nome),
                  prefixo + std::string(limite_detalhe_dica - 1, 'n') + "\u2026")
            << situacao;
}

TEST(Bandeja, DicaDeCadaSituacao) {
    for (const auto& d : dicas) {
        // std::string is built from a string_view only explicitly, so the optional is filled by
        // hand.
        std::optional<std::string> detalhe;
        if (d.detalhe) detalhe = std::string(*d.detalhe);
        EXPECT_EQ(compor_dica_bandeja(d.situacao, detalhe), d.esperada) << d.situacao;
    }
}

struct ComBandeja : ::testing::Test {
    nucleo::Runtime runtime{1, 1};
    testes::BandejaFalsa bandeja;
    // Members are destroyed in reverse order, so the tray outlives the ambiente that points to it.
    Ambiente ambiente{runtime, std::make_shared<EstadoApp>(), {.bandeja = &bandeja}};
};

TEST_F(ComBandeja, TraySituacaoTrocaADicaDoIcone) {
    for (const auto& d : dicas) {
        nlohmann::ordered_json args{{"situacao", d.situacao}};
        // The key is left out when there is no detail, so those rows test an absent key and not a
        // null one.
        if (d.detalhe) args["detalhe"] = *d.detalhe;
        auto r = testes::invocar(ambiente, "tray_situacao", nucleo::json::escrever(args));
        EXPECT_EQ(testes::como_texto(r), "null");
        // Stops the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(bandeja.dicas.empty());
        EXPECT_EQ(bandeja.dicas.back(), d.esperada) << d.situacao;
    }
    // GoogleTest builds a new fixture for each test, so the total shows that every command set the
    // tooltip exactly once.
    EXPECT_EQ(bandeja.dicas.size(), std::size(dicas));
}

TEST_F(ComBandeja, SemIconeRespondeNullSemEfeito) {
    ambiente.servicos.bandeja = nullptr;
    auto r = testes::invocar(ambiente, "tray_situacao", R"({"situacao":"tocando","detalhe":"1"})");
    EXPECT_EQ(testes::como_texto(r), "null");
    EXPECT_TRUE(bandeja.dicas.empty());
}

TEST_F(ComBandeja, FalhaDaPlataformaVoltaComoEsta) {
    bandeja.falhar_com("ícone indisponível");
    auto r = testes::invocar(ambiente, "tray_situacao", R"({"situacao":"x"})");
    EXPECT_EQ(testes::como_texto(r), "erro: ícone indisponível");
}

}  // namespace
}  // namespace brivo::app
