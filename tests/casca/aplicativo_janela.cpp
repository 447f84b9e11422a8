// O aplicativo inteiro sob o Xvfb e o D-Bus privado dos testes, com um vigia de bandeja e um
// servidor de notificações de teste: a janela aparece centrada e sem decoração, a página
// embutida carrega sob a política de conteúdo (o script de tema antes da pintura roda, eval
// não), a ponte leva comandos ao núcleo e à janela, a bandeja se registra com dica e menu,
// fechar esconde, Activate mostra, uma segunda execução com um link entrega o número à
// primeira, a página notifica, e "Sair" termina com código 0. O que a página faz aqui é o
// roteiro de teste (brivo-tui-roteiro, com a página de verdade): as telas têm os seus testes.


#include "apoio_janela.hpp"
#include "servicos_desktop.hpp"

#include "apoio/caminhos.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace brivo::testes {
namespace {

const std::string executavel = brivo::teste::dir_build() + "/brivo-tui-roteiro";

// Só na moldura de cima: a versão pela casca e o log pelo núcleo; a política de conteúdo (eval
// recusado) e o tema que o script inline pôs antes da pintura; a página pintada (a raiz com
// elementos); a dica da bandeja; e, a cada 300 ms, o número de um link, que vira notificação.
// O em_chamada da dica é só um texto que a página deslogada nunca pediria.
constexpr std::string_view roteiro = R"js(
if (window.top === window) (async () => {
  const brivo = (cmd, args = {}) => window.webkit.messageHandlers.brivo.postMessage({ cmd, args });
  const anotar = (m) => brivo("log_registrar", { nivel: "info", mensagem: m }).catch(() => {});
  const pausa = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    const versao = await brivo("plugin:app|version");
    const linhas = await brivo("log_linhas", { desde: 0 });
    let politica = "ausente";
    try { (0, eval)("0"); } catch { politica = "ativa"; }
    const raiz = document.getElementById("root");
    for (let i = 0; i < 100 && !(raiz && raiz.childElementCount); i++) await pausa(50);
    const tema = document.documentElement.getAttribute("data-tema");
    await anotar(`página pronta: versão ${versao}, ${linhas.length} linhas de log, política de conteúdo ${politica}, ` +
      `tema ${tema}, raiz com ${raiz ? raiz.childElementCount : "nenhum"} elementos`);
    await brivo("tray_situacao", { situacao: "em_chamada", detalhe: "roteiro" });
  } catch (e) {
    await anotar("a ponte falhou: " + e.message);
  }
  setInterval(async () => {
    try {
      const numero = await brivo("tui_pendente");
      if (numero === null) return;
      await anotar(`número recebido: ${numero}`);
      if (await brivo("plugin:notification|is_permission_granted"))
        await brivo("plugin:notification|notify", { title: "Brivo Tui", body: `Número recebido: ${numero}` });
    } catch (e) {
      await anotar(`tui_pendente falhou: ${e.message}`);
    }
  }, 300);
})();
)js";

TEST(AplicativoJanela, JanelaBandejaPonteLinkNotificacaoESair) {
    ServicosDesktop desktop;
    ASSERT_TRUE(desktop.pronto()) << "o vigia da bandeja e o servidor de notificações não subiram";
    Tela tela;
    ASSERT_TRUE(tela.aberta()) << "sem DISPLAY: rode dentro de scripts/servicos-de-teste.sh";
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);

    PastaTemporaria pasta;
    const auto saida = pasta.caminho / "brivo-tui.log";
    const auto arquivo_roteiro = pasta.caminho / "roteiro.js";
    std::ofstream(arquivo_roteiro) << roteiro;
    const std::vector<std::string> ambiente{"BRIVO_TUI_ROTEIRO=" + arquivo_roteiro.string()};
    Processo aplicativo(executavel, {}, saida, ambiente);
    auto log = [&] { return ler_arquivo(saida); };

    // A janela aparece, centrada e sem decoração.
    std::optional<Window> janela;
    ASSERT_TRUE(esperar([&] { return (janela = tela.janela("Brivo Tui")) && tela.visivel(*janela); }, 30s))
        << log();
    // A bandeja se registra no vigia; antes de a página falar, a dica é a inicial.
    ASSERT_TRUE(esperar([&] { return !desktop.itens().empty(); }, 10s)) << log();
    const std::string item = desktop.itens().front();
    {
        const bool pagina_pronta = log().find("[ui] página pronta") != std::string::npos;
        const std::string dica = propriedade_texto(bus, item, "ToolTip");
        if (!pagina_pronta) {
            EXPECT_EQ(dica, "Brivo Tui");
        }
    }
    EXPECT_EQ(propriedade_texto(bus, item, "Id"), "brivo-tui");

    // A página chamou um comando da janela (a versão) e um do núcleo (o log) pela ponte, e
    // depois tray_situacao, que troca a dica. A política de conteúdo chegou com a página, e o
    // script inline de tema, autorizado pelo hash, rodou antes da pintura.
    ASSERT_TRUE(esperar([&] { return log().find("[ui] página pronta: versão 0.1.12, ") != std::string::npos; }, 30s))
        << log();
    EXPECT_NE(log().find("linhas de log, política de conteúdo ativa, tema claro, raiz com "), std::string::npos)
        << log();
    EXPECT_EQ(log().find("raiz com 0 elementos"), std::string::npos) << log();
    EXPECT_TRUE(esperar([&] { return propriedade_texto(bus, item, "ToolTip") == "Brivo Tui \u00b7 em chamada com roteiro"; },
                        5s));

    const auto [largura_tela, altura_tela] = tela.tamanho_tela();
    const auto g = tela.geometria(*janela);
    EXPECT_EQ(g.largura, 480);
    EXPECT_EQ(g.altura, 600);
    EXPECT_EQ(g.x, (largura_tela - 480) / 2);
    EXPECT_EQ(g.y, (altura_tela - 600) / 2);
    EXPECT_EQ(tela.decoracoes(*janela), 0L);
    // A foto da tela fica no build.
    tela.fotografar(brivo::teste::dir_build() + "/janela.ppm");

    // O menu lido pelo dbusmenu.
    const std::string caminho_menu = propriedade_texto(bus, item, "Menu");
    const auto menu = menu_da_bandeja(bus, item, caminho_menu);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].second, "Abrir o Brivo Tui");
    EXPECT_EQ(menu[1].second, "—");
    EXPECT_EQ(menu[2].second, "Sair");

    // Fechar esconde; Activate (o clique esquerdo) mostra de novo.
    tela.pedir_fechamento(*janela);
    EXPECT_TRUE(esperar([&] { return !tela.visivel(*janela); }, 10s)) << "a janela não escondeu";
    if (GVariant* r = chamar(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0)))
        g_variant_unref(r);
    EXPECT_TRUE(esperar([&] { return tela.visivel(*janela); }, 10s)) << "Activate não mostrou a janela";

    // Uma segunda execução com um link entrega o número à primeira e sai; a página o busca com
    // tui_pendente e notifica.
    {
        Processo segunda(executavel, {"brivotui://1140028922"}, pasta.caminho / "segunda.log", ambiente);
        EXPECT_EQ(segunda.aguardar(20s), 0) << ler_arquivo(pasta.caminho / "segunda.log");
    }
    EXPECT_TRUE(esperar([&] { return log().find("[ui] número recebido: 1140028922") != std::string::npos; }, 10s))
        << log();
    EXPECT_TRUE(esperar([&] { return !desktop.notificacoes().empty(); }, 10s));
    if (!desktop.notificacoes().empty()) {
        EXPECT_EQ(desktop.notificacoes().front().first, "Brivo Tui");
        EXPECT_EQ(desktop.notificacoes().front().second, "Número recebido: 1140028922");
    }


    // "Sair" pelo menu: termina com código 0.
    const int id_sair = menu[2].first;
    if (GVariant* r = chamar(bus, item, caminho_menu.c_str(), "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id_sair, "clicked", g_variant_new_int32(0), 0u)))
        g_variant_unref(r);
    EXPECT_EQ(aplicativo.aguardar(15s), 0) << log();
    g_object_unref(bus);
}

}  // namespace
}  // namespace brivo::testes
