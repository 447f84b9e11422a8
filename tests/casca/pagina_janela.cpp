// A página de verdade no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro): o tema escolhido pelo
// botão do cabeçalho volta no primeiro desenho depois de sair pelo caminho do próprio aplicativo
// ("Sair" na bandeja) e abrir de novo com a mesma casa.

#include "pagina_entrada.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace brivo::testes {
namespace {

TEST(PaginaJanela, TemaEscolhidoVoltaDepoisDeSairEAbrirDeNovo) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    ParesDaConta pares;
    {
        ComRoteiro app(roteiro_de_entrada() + fmt::format(R"js(
if (window.top === window) (async () => {{
  try {{
    const cabecalho = await entrar("{}");
    if (cabecalho === null) return;
    const antes = document.documentElement.dataset.tema;
    document.querySelector(".sf-topo__acoes button[title^='Usar tema']").click();
    await pausa(300);
    anotar("tema: " + antes + " -> " + document.documentElement.dataset.tema + ", guardado " +
      localStorage.getItem("brivo-tui.tema"));
  }} catch (e) {{
    anotar("falhou: " + e.message);
  }}
}})();
)js",
                                                                          pares.painel.base_url()));
        ASSERT_TRUE(app.desktop().pronto());
        ASSERT_TRUE(app.no_log("[ui] roteiro: tema: ", 60s)) << app.log();
        // O Xvfb não pede o esquema escuro: a página começa clara.
        EXPECT_NE(app.log().find("[ui] roteiro: tema: claro -> escuro, guardado escuro"), std::string::npos) << app.log();
        app.sair_pela_bandeja();
        ASSERT_EQ(app.processo().aguardar(15s), 0) << app.log();
    }
    // O tema que o documento traz ao fim da leitura: o script de antes da pintura, no <head>, o pôs.
    ComRoteiro de_novo(R"js(
if (window.top === window) anotar("primeiro desenho: " + document.documentElement.dataset.tema);
)js");
    ASSERT_TRUE(de_novo.no_log("[ui] roteiro: primeiro desenho: ", 30s)) << de_novo.log();
    EXPECT_NE(de_novo.log().find("[ui] roteiro: primeiro desenho: escuro"), std::string::npos) << de_novo.log();
    ::kill(de_novo.processo().pid(), SIGTERM);
    EXPECT_EQ(de_novo.processo().aguardar(10s), 0) << de_novo.log();
}

}  // namespace
}  // namespace brivo::testes
