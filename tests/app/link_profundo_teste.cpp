/*
 * Checks how link notifications, given as a JSON array of URLs, become a pending number and a
 * request to show the window. Most tests call tratar_link_profundo with a local io_context, run it
 * until no work is left, then inspect the state and count the window callbacks. The last test
 * covers the other end, where the page collects the number with the tui_pendente command.
 */
#include "app/link_profundo.hpp"

#include "app/despachante.hpp"
#include "app/invocar_comando.hpp"
#include "nucleo/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace brivo::app {
namespace {

// Reads the number without consuming it, unlike the tui_pendente command. The lock is only tried,
// not waited for, so a guard still held elsewhere fails the test instead of hanging it. The first
// dereference opens the optional, the second reaches the value behind the guard.
std::optional<std::string> pendente(EstadoApp& estado) {
    auto guarda = estado.numero_pendente.tentar_travar({});
    EXPECT_TRUE(guarda);
    return guarda ? **guarda : std::nullopt;
}

struct Link {
    std::string_view url;
    std::optional<std::string_view> numero;  // nenhum: nada guardado, janela não aparece
};

TEST(LinkProfundo, NumeroQueCadaUrlDeixa) {
    // The number is what survives a filter over the decoded text. In "ligar/+5-1-9?x=1" the
    // letters and punctuation go, but the 1 from the query stays, giving "+5191". "%41%42" decodes
    // to "AB" and leaves nothing; filtered before decoding, it would have left 4142.
    const Link casos[] = {
        {"brivotui://201", "201"},
        {"BRIVOTUI://123", "123"},
        {"brivotui:123", "123"},
        {"brivotui://ligar/+5-1-9?x=1", "+5191"},
        // O escape é decodificado antes do filtro: %23 é o "#" do código.
        {"brivotui://*123%23", "*123#"},
        {"brivotui://*123#", "*123#"},
        {"brivotui://%2B5511987654321", "+5511987654321"},
        {"brivotui://+55 11", std::nullopt},  // espaço no host: não é URL válida
        {"brivotui://+55%2011", "+5511"},
        {"brivotui://ligar/11 98765-4321", "11987654321"},
        {" brivotui://55 ", "55"},
        {"brivotui://brivotui://77/", "77"},
        {"brivotui://contato", std::nullopt},
        {"brivotui://%41%42", std::nullopt},
        {"tel:+5511", "+5511"},
    };
    for (const auto& caso : casos) {
        asio::io_context contexto;
        auto estado = std::make_shared<EstadoApp>();
        int janelas = 0;
        tratar_link_profundo(nucleo::json::escrever(nlohmann::json::array({caso.url})), estado,
                             contexto.get_executor(), [&] { ++janelas; });
        // Runs the queued work on this thread and returns when none remains, so the state and the
        // counter can be read afterwards without synchronisation.
        contexto.run();
        auto numero = pendente(*estado);
        if (caso.numero) {
            EXPECT_EQ(numero, std::string(*caso.numero)) << caso.url;
            EXPECT_EQ(janelas, 1) << caso.url;
        } else {
            EXPECT_EQ(numero, std::nullopt) << caso.url;
            EXPECT_EQ(janelas, 0) << caso.url;
        }
    }
}

TEST(LinkProfundo, NotificacaoQueNaoEUmArrayDeUrlsEIgnoradaInteira) {
    // One bad element discards the valid URL beside it too, and text after the closing bracket
    // invalidates the whole notification.
    const std::string_view cargas[] = {
        "brivotui://1",
        R"("brivotui://1")",
        R"(["brivotui://1", "nao e url"])",
        R"(["brivotui://1", 2])",
        R"({"url":"brivotui://1"})",
        R"(["brivotui://1"] x)",
        "",
    };
    for (auto carga : cargas) EXPECT_EQ(ler_notificacao_links(carga), std::nullopt) << carga;
    EXPECT_EQ(ler_notificacao_links(" \n[ \"brivotui://1\" ]\t"), (std::vector<std::string>{"brivotui://1"}));
    // An empty array is a valid notification with no links, distinct from the nullopt given for
    // malformed input.
    EXPECT_EQ(ler_notificacao_links("[]"), std::vector<std::string>{});
}

TEST(LinkProfundo, VariosNumerosNumaNotificacaoDeixamUmDelesEMostramAJanelaParaCada) {
    asio::io_context contexto;
    auto estado = std::make_shared<EstadoApp>();
    int janelas = 0;
    tratar_link_profundo(R"(["brivotui://1","brivotui://contato","brivotui://2"])", estado,
                         contexto.get_executor(), [&] { ++janelas; });
    contexto.run();
    auto numero = pendente(*estado);
    // Either number is accepted, so the test does not depend on which store finishes last. The
    // link without a number adds nothing to the window count, hence 2 for three links.
    EXPECT_TRUE(numero == "1" || numero == "2") << numero.value_or("(nenhum)");
    EXPECT_EQ(janelas, 2);
}

TEST(LinkProfundo, SemEstadoAindaSoMostraAJanela) {
    asio::io_context contexto;
    int janelas = 0;
    tratar_link_profundo(R"(["brivotui://201"])", nullptr, contexto.get_executor(), [&] { ++janelas; });
    // run() returns how many handlers it executed: zero shows that nothing was scheduled without a
    // state, and that the window callback ran inside the call itself.
    EXPECT_EQ(contexto.run(), 0u);
    EXPECT_EQ(janelas, 1);
}

TEST(LinkProfundo, TuiPendenteEntregaONumeroUmaVezEONovoSubstituiOAntigo) {
    nucleo::Runtime runtime(2, 1);
    Ambiente ambiente{runtime, std::make_shared<EstadoApp>()};
    EXPECT_EQ(testes::como_texto(testes::invocar(ambiente, "tui_pendente")), "null");

    // Waiting on the future makes the first store finish before the second starts, so "201" is
    // certain to be the later one.
    asio::co_spawn(runtime.executor(), guardar_numero_pendente(ambiente.estado->numero_pendente, "111"),
                   asio::use_future)
        .get();
    asio::co_spawn(runtime.executor(), guardar_numero_pendente(ambiente.estado->numero_pendente, "201"),
                   asio::use_future)
        .get();
    EXPECT_EQ(testes::como_texto(testes::invocar(ambiente, "tui_pendente")), "\"201\"");
    // The previous call took the number away, so asking again finds nothing.
    EXPECT_EQ(testes::como_texto(testes::invocar(ambiente, "tui_pendente")), "null");
}

}  // namespace
}  // namespace brivo::app
