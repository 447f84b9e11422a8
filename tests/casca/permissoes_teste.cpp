/*
 * Checks how access to commands is decided: a page address is first reduced to an origin, then the
 * origin, together with the window label and command key for shell commands, gives a yes or no.
 * The expected answers for granted commands are computed over the command table itself, so a new
 * table entry is covered without editing the loops.
 */
#include "casca/permissoes.hpp"

#include "casca/comandos_casca.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brivo::casca {
namespace {

TEST(Permissoes, OrigemDoEndereco) {
    struct Caso {
        std::string_view uri;
        Origem esperada;
    };
    const Caso casos[] = {
        {"brivo://app/index.html", Origem::local},
        {"brivo://app/index.html?janela=diagnostico", Origem::local},
        {"brivo://app", Origem::local},
        {"brivo://app#x", Origem::local},
        {"brivo://app.outro/index.html", Origem::remota},
        {"brivo://appx/", Origem::remota},
        {"brivo://app:8080/", Origem::remota},
        {"brivo://outro/app/", Origem::remota},
        {"http://app/", Origem::remota},
        {"https://brivo://app/", Origem::remota},
        {"about:blank", Origem::remota},
        {"", Origem::remota},
    };
    for (const auto& caso : casos) EXPECT_EQ(origem_do_endereco(caso.uri), caso.esperada) << caso.uri;
}

TEST(Permissoes, CadaComandoPorJanelaEOrigem) {
    std::vector<std::string_view> concedidos;
    for (const auto& definicao : tabela_comandos_casca()) concedidos.push_back(definicao.nome);
    // A set drops repeats, so equal sizes mean no command name appears twice in the table.
    EXPECT_EQ(std::set<std::string_view>(concedidos.begin(), concedidos.end()).size(), concedidos.size());

    // The trailing space and the capital W check that keys match exactly, with no trimming or case
    // folding.
    const std::string_view negados[] = {
        "window|set_always_on_top", "window|set_decorations", "window|set_fullscreen", "window|maximize",
        "window|set_position",      "window|set_max_size",    "image|from_path",       "webview|set_webview_zoom",
        "deep-link|register",       "shell|open",             "window|show ",          "Window|show",
        "",
    };
    for (auto rotulo : {"main", "diagnostico", "outra", "Main", ""}) {
        const bool janela_do_aplicativo = std::string_view(rotulo) == "main" || std::string_view(rotulo) == "diagnostico";
        for (auto origem : {Origem::local, Origem::remota}) {
            // Both conditions are needed: "diagnostico" with a local origin expects true, while
            // "Main" or a remote origin expects false.
            const bool esperado = janela_do_aplicativo && origem == Origem::local;
            for (auto chave : concedidos)
                EXPECT_EQ(comando_casca_permitido(chave, rotulo, origem), esperado) << chave << " em " << rotulo;
            for (auto chave : negados) EXPECT_FALSE(comando_casca_permitido(chave, rotulo, origem)) << chave;
        }
    }
    // These keys are spelled out because the loop above would not notice a command removed from
    // the table.
    for (auto chave : {"window|set_size", "webview|create_webview_window", "notification|notify", "process|restart",
                       "updater|download_and_install", "deep-link|get_current", "app|version"})
        EXPECT_TRUE(comando_casca_permitido(chave, "main", Origem::local)) << chave;

    // Core commands depend on the origin alone, with no window label or key.
    EXPECT_TRUE(comando_nucleo_permitido(Origem::local));
    EXPECT_FALSE(comando_nucleo_permitido(Origem::remota));
}

}  // namespace
}  // namespace brivo::casca
