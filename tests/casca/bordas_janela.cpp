// As bordas da casca no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro, a página de verdade):
// o menu de contexto do WebKit só aparece com os itens de edição num campo (um clique direito de
// verdade, pelo xdotool); o processo web roda isolado (outro namespace), as pastas de dados são
// só do usuário e a página não põe a janela maior que a tela; sem área de notificação, fechar
// minimiza em vez de esconder, e uma segunda execução mostra a janela; uma segunda execução que
// não chega à primeira (travada) diz no log que o link se perdeu.

#include "com_roteiro.hpp"
#include "pagina_entrada.hpp"
#include "processos_web.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <signal.h>
#include <sys/stat.h>

namespace brivo::testes {
namespace {

/// As janelas de menu (override-redirect, mapeadas) filhas da raiz do X.
std::set<Window> janelas_de_menu() {
    std::set<Window> menus;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return menus;
    Window raiz, pai, *filhas = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &raiz, &pai, &filhas, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, filhas[i], &a) && a.override_redirect && a.map_state == IsViewable)
                menus.insert(filhas[i]);
        }
    }
    if (filhas) XFree(filhas);
    XCloseDisplay(d);
    return menus;
}

bool algum_menu_novo(const std::set<Window>& antes) {
    for (Window w : janelas_de_menu())
        if (!antes.contains(w)) return true;
    return false;
}

void clique_direito(int x, int y) {
    const std::string comando = fmt::format("xdotool mousemove --sync {} {} click 3", x, y);
    ASSERT_EQ(std::system(comando.c_str()), 0) << comando;
}

TEST(BordasJanela, MenuDeContextoSoNumCampoDeTexto) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    // Um campo e um parágrafo por cima da página, em lugares fixos.
    ComRoteiro app(R"js(
if (window.top === window) (async () => {
  // Primeiro a tela de entrada (ou a moldura): a troca de telas não acontece no meio dos cliques.
  for (let i = 0; i < 600 && !document.querySelector(".tela-login, .sf-topo"); i++) await pausa(50);
  const por = (el, estilo) => { Object.assign(el.style, { position: "fixed", left: "40px", width: "240px",
    height: "32px", margin: "0", zIndex: "99999", background: "#fff", color: "#000" }, estilo); document.body.append(el); };
  const campo = document.createElement("input");
  campo.value = "um texto";
  por(campo, { top: "200px" });
  const texto = document.createElement("p");
  texto.textContent = "um texto da página";
  por(texto, { top: "320px" });
  await pausa(500);
  anotar("campos prontos");
})();
)js");
    ASSERT_TRUE(app.desktop().pronto());
    std::optional<Window> janela;
    ASSERT_TRUE(esperar([&] { return (janela = tela.janela("Brivo Tui")) && tela.visivel(*janela); }, 30s))
        << app.log();
    ASSERT_TRUE(app.no_log("[ui] roteiro: campos prontos", 30s)) << app.log();
    const auto g = tela.geometria(*janela);

    // Fora de um campo (o texto da página, sem seleção): nenhum menu.
    auto antes = janelas_de_menu();
    clique_direito(g.x + 100, g.y + 336);
    EXPECT_FALSE(esperar([&] { return algum_menu_novo(antes); }, 2s)) << "o menu do navegador apareceu";

    // No campo: o menu de edição.
    antes = janelas_de_menu();
    clique_direito(g.x + 100, g.y + 216);
    EXPECT_TRUE(esperar([&] { return algum_menu_novo(antes); }, 10s)) << "nenhum menu no campo de texto\n" << app.log();
    tela.fotografar(brivo::teste::dir_build() + "/menu-de-contexto.ppm");
    EXPECT_EQ(std::system("xdotool key Escape"), 0);

    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

mode_t modo(const std::filesystem::path& caminho) {
    struct stat dados {};
    return ::stat(caminho.c_str(), &dados) == 0 ? dados.st_mode & 07777 : 0;
}

TEST(BordasJanela, ProcessoWebIsoladoPastasSoDoUsuarioEJanelaNaTela) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    // A pasta de dados de uma versão anterior, aberta aos outros.
    const std::filesystem::path dados = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "app.brivoorvento.tui";
    const std::filesystem::path cache = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "app.brivoorvento.tui";
    std::filesystem::create_directories(dados);
    ::chmod(dados.c_str(), 0755);

    ComRoteiro app(R"js(
if (window.top === window) (async () => {
  try {
    localStorage.setItem("roteiro", "guardado");
    await brivo("plugin:window|set_min_size", { width: 5000, height: 5000 });
    await brivo("plugin:window|set_size", { width: 100000, height: 100000 });
    await pausa(1000);
    const t = await brivo("plugin:window|inner_size");
    anotar("tamanho: " + t.width + " x " + t.height);
  } catch (e) {
    anotar("falhou: " + e.message);
  }
})();
)js");
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: tamanho: ", 30s)) << app.log();

    const auto [largura_tela, altura_tela] = tela.tamanho_tela();
    std::optional<Window> janela = tela.janela("Brivo Tui");
    ASSERT_TRUE(janela);
    const auto g = tela.geometria(*janela);
    EXPECT_LE(g.largura, largura_tela);
    EXPECT_LE(g.altura, altura_tela);
    EXPECT_GE(g.largura, 480);

    EXPECT_EQ(fmt::format("{:o}", modo(dados)), "700");
    EXPECT_EQ(fmt::format("{:o}", modo(cache)), "700");

    // O processo web (neto do aplicativo, pelo bubblewrap) noutro namespace de montagem e de pids.
    const auto web = processos_web(app.processo().pid());
    ASSERT_FALSE(web.empty()) << "nenhum WebKitWebProcess abaixo do aplicativo";
    for (pid_t pid : web) {
        for (const char* tipo : {"mnt", "pid"}) {
            const std::string nosso = espaco_de_nomes(app.processo().pid(), tipo);
            ASSERT_FALSE(nosso.empty());
            EXPECT_NE(espaco_de_nomes(pid, tipo), nosso) << "processo web " << pid << " no mesmo namespace " << tipo;
        }
    }
    EXPECT_EQ(app.log().find("[ui] roteiro: falhou"), std::string::npos) << app.log();
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// Sem vigia de bandeja (o GNOME sem a extensão), ou com um vigia sem área de notificação: o
// "×" da página e o pedido de fechamento do gerenciador de janelas minimizam (sem gerenciador,
// a janela fica mapeada). Quando uma área de notificação aparece, fechar esconde, e uma segunda
// execução mostra a janela de novo.
TEST(BordasJanela, SemAreaDeNotificacaoFecharMinimizaESegundaExecucaoMostra) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    PastaTemporaria pasta;
    const auto arquivo_roteiro = pasta.caminho / "roteiro.js";
    std::ofstream(arquivo_roteiro) << preludio << R"js(
if (window.top === window) (async () => {
  for (let i = 0; i < 100 && !document.getElementById("root")?.childElementCount; i++) await pausa(50);
  await brivo("plugin:window|close");
  anotar("fechada pela página");
})();
)js";
    const std::vector<std::string> ambiente{"BRIVO_TUI_ROTEIRO=" + arquivo_roteiro.string()};
    constexpr std::string_view minimiza = "[diagnostico] sem ícone na bandeja: a janela main minimiza em vez de esconder";

    for (auto bandeja : {ServicosDesktop::Bandeja::sem_vigia, ServicosDesktop::Bandeja::sem_hospedeiro}) {
        SCOPED_TRACE(bandeja == ServicosDesktop::Bandeja::sem_vigia ? "sem vigia" : "sem hospedeiro");
        ServicosDesktop desktop(bandeja);
        ASSERT_TRUE(desktop.pronto());
        const auto saida = pasta.caminho / "brivo-tui.log";
        Processo aplicativo(executavel_roteiro, {}, saida, ambiente);
        auto log = [&] { return ler_arquivo(saida); };
        auto vezes = [&](std::string_view trecho) {
            std::size_t n = 0;
            const std::string texto = log();
            for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
            return n;
        };
        std::optional<Window> janela;
        ASSERT_TRUE(esperar([&] { return (janela = tela.janela("Brivo Tui")) && tela.visivel(*janela); }, 30s))
            << log();

        // O "×" da página.
        ASSERT_TRUE(esperar([&] { return log().find("[ui] roteiro: fechada pela página") != std::string::npos; }, 30s))
            << log();
        EXPECT_EQ(vezes(minimiza), 1u) << log();
        EXPECT_TRUE(tela.visivel(*janela));
        // O pedido de fechamento do gerenciador de janelas.
        tela.pedir_fechamento(*janela);
        EXPECT_TRUE(esperar([&] { return vezes(minimiza) == 2; }, 10s)) << log();
        EXPECT_TRUE(tela.visivel(*janela));

        if (bandeja == ServicosDesktop::Bandeja::sem_hospedeiro) {
            desktop.definir_hospedeiro(true);
            ASSERT_TRUE(esperar(
                [&] {
                    return log().find("[diagnostico] a área de notificação da sessão mostra o ícone da bandeja") !=
                           std::string::npos;
                },
                10s))
                << log();
            tela.pedir_fechamento(*janela);
            EXPECT_TRUE(esperar([&] { return !tela.visivel(*janela); }, 10s)) << "com a bandeja, fechar esconde";
            EXPECT_EQ(vezes(minimiza), 2u) << log();
            Processo segunda(executavel_roteiro, {}, pasta.caminho / "segunda.log", ambiente);
            EXPECT_EQ(segunda.aguardar(20s), 0) << ler_arquivo(pasta.caminho / "segunda.log");
            EXPECT_TRUE(esperar([&] { return tela.visivel(*janela); }, 10s)) << "a segunda execução não mostrou a janela";
        }
        ::kill(aplicativo.pid(), SIGTERM);
        EXPECT_EQ(aplicativo.aguardar(10s), 0) << log();
    }
}

// A primeira instância travada (SIGSTOP): a segunda desiste de falar com ela depois do prazo do
// D-Bus (25 s) e sai com 1, mas o link vai ao log dela.
TEST(BordasJanela, SegundaExecucaoComAPrimeiraTravadaRegistraOLink) {
    ServicosDesktop desktop;
    ASSERT_TRUE(desktop.pronto());
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    PastaTemporaria pasta;
    Processo primeira(executavel_roteiro, {}, pasta.caminho / "primeira.log");
    std::optional<Window> janela;
    ASSERT_TRUE(esperar([&] { return (janela = tela.janela("Brivo Tui")) && tela.visivel(*janela); }, 30s))
        << ler_arquivo(pasta.caminho / "primeira.log");
    ASSERT_EQ(::kill(primeira.pid(), SIGSTOP), 0);
    std::optional<int> codigo;
    {
        Processo segunda(executavel_roteiro, {"brivotui://1140028922"}, pasta.caminho / "segunda.log");
        codigo = segunda.aguardar(60s);
    }
    ::kill(primeira.pid(), SIGCONT);
    const std::string log = ler_arquivo(pasta.caminho / "segunda.log");
    EXPECT_EQ(codigo, 1) << log;
    EXPECT_NE(log.find("[diagnostico] a instância do Brivo Tui que já roda não respondeu ("), std::string::npos) << log;
    EXPECT_NE(log.find("): o link brivotui://1140028922 não foi entregue"), std::string::npos) << log;
    ::kill(primeira.pid(), SIGTERM);
    EXPECT_EQ(primeira.aguardar(10s), 0) << ler_arquivo(pasta.caminho / "primeira.log");
}

}  // namespace
}  // namespace brivo::testes
