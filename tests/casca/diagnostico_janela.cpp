// A janela de diagnóstico no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro): aberta pela
// página da janela principal como o cartão de ajustes a abre, a página dela mostra as linhas que
// o núcleo registra, o seletor de detalhamento muda o que o núcleo captura, e "Testar central"
// contra o kamailio põe o relatório da sonda na lista. O roteiro age pela página como o usuário
// (o seletor e o botão de verdade) e anota o que viu no log do aplicativo. "Copiar" é clicado
// com o ponteiro de verdade (xdotool), porque o WebKitGTK só deixa escrever na área de
// transferência dentro de um gesto do usuário, e o que ficou nela é lido de volta do X (xclip).
// A letra é a Inter que vai com a página, e a hora de cada linha cabe na coluna dela.

#include "com_roteiro.hpp"

#include "apoio/kamailio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace brivo::testes {
namespace {

/// A saída padrão de um comando do shell (xdotool, xclip), com o DISPLAY do teste.
std::string saida_de(const std::string& comando) {
    std::string saida;
    if (FILE* p = ::popen(comando.c_str(), "r")) {
        std::array<char, 4096> bloco;
        while (std::size_t n = std::fread(bloco.data(), 1, bloco.size(), p)) saida.append(bloco.data(), n);
        ::pclose(p);
    }
    return saida;
}

/// Abre a janela de diagnóstico como o cartão de ajustes; o resto do roteiro roda na página dela.
std::string roteiro_no_diagnostico(std::string_view corpo) {
    return fmt::format(R"js(
(async () => {{
  const titulo = await brivo("plugin:window|title");
  if (titulo === "Brivo Tui") {{
    const opcoes = {{ label: "diagnostico", url: "index.html?janela=diagnostico",
      title: "Brivo Tui | Diagnóstico da linha", width: 1080, height: 720, minWidth: 760, minHeight: 520,
      center: true, resizable: true, maximizable: true, decorations: true }};
    await brivo("plugin:webview|create_webview_window", {{ options: opcoes }});
    return;
  }}
  if (titulo !== "Brivo Tui | Diagnóstico da linha") return;
  const mensagens = () => [...document.querySelectorAll(".sf-log__linha .sf-log__mensagem")].map((m) => m.textContent);
  const tem = (trecho) => mensagens().some((m) => m.includes(trecho));
  const ate = async (condicao, ms = 10000) => {{
    for (let i = 0; i < ms / 100 && !condicao(); i++) await pausa(100);
    return condicao();
  }};
  try {{
{}
  }} catch (e) {{
    anotar("falhou: " + e);
  }}
}})();
)js",
                       corpo);
}

/// A janela de diagnóstico mapeada no Xvfb.
std::optional<Window> janela_diagnostico(Tela& tela) {
    std::optional<Window> w;
    esperar([&] { return (w = tela.janela("Brivo Tui | Diagnóstico da linha")) && tela.visivel(*w); }, 15s);
    return w && tela.visivel(*w) ? w : std::nullopt;
}

/// A tela inteira em build/artefatos/telas/NOME.ppm, para olhar depois.
void fotografar(Tela& tela, const std::string& nome) {
    const auto pasta = std::filesystem::path(brivo::teste::dir_build()) / "artefatos" / "telas";
    std::filesystem::create_directories(pasta);
    tela.fotografar(pasta / (nome + ".ppm"));
}

TEST(RoteiroJanela, DiagnosticoMostraOLogAoVivoTrocaONivelESondaACentral) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    teste::Kamailio kam;
    const std::string marca = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ComRoteiro app(fmt::format(R"js(
(async () => {{
  const titulo = await brivo("plugin:window|title");
  if (titulo === "Brivo Tui") {{
    const opcoes = {{ label: "diagnostico", url: "index.html?janela=diagnostico",
      title: "Brivo Tui | Diagnóstico da linha", width: 1080, height: 720, minWidth: 760, minHeight: 520,
      center: true, resizable: true, maximizable: true, decorations: true }};
    await brivo("plugin:webview|create_webview_window", {{ options: opcoes }});
    return;
  }}
  if (titulo !== "Brivo Tui | Diagnóstico da linha") return;
  const mensagens = () => [...document.querySelectorAll(".sf-log__linha .sf-log__mensagem")].map((m) => m.textContent);
  const tem = (trecho) => mensagens().some((m) => m.includes(trecho));
  const ate = async (condicao, ms = 10000) => {{
    for (let i = 0; i < ms / 100 && !condicao(); i++) await pausa(100);
    return condicao();
  }};
  const escolherNivel = async (id) => {{
    const seletor = document.querySelector(".sf-log__nivel select");
    seletor.value = id;
    seletor.dispatchEvent(new Event("change", {{ bubbles: true }}));
    // O log_nivel da página sai nesse instante; o núcleo o aplica em milissegundos.
    await pausa(500);
  }};
  try {{
    await ate(() => document.querySelector(".sf-log__lista") !== null);
    await brivo("log_registrar", {{ nivel: "info", mensagem: "ao vivo {0}" }});
    const aoVivo = await ate(() => tem("[ui] ao vivo {0}"));

    await escolherNivel("silencioso");
    await brivo("log_registrar", {{ nivel: "info", mensagem: "calada {0}" }});
    await brivo("log_registrar", {{ nivel: "aviso", mensagem: "passa {0}" }});
    const passa = await ate(() => tem("[ui] passa {0}"));
    const cala = !tem("[ui] calada {0}");
    await escolherNivel("normal");
    const normal = await ate(() => tem("[diagnostico] verbosidade alterada para normal"));
    anotar("diagnóstico: ao vivo " + aoVivo + "; só erros passa " + passa + " e cala " + cala + "; normal " + normal +
      "; guardado " + localStorage.getItem("brivo-tui.log-nivel"));

    const conta = {{ servidor: "127.0.0.1", porta: {1}, usuario: "7001", senha: "{2}", dominio: "{3}", expira: 300,
      transporte: "udp", auth_usuario: null }};
    await brivo("sip_conectar", {{ conta }});
    for (let i = 0; i < 100 && (await brivo("sip_estado")).estado !== "registrado"; i++) await pausa(100);
    [...document.querySelectorAll(".sf-log__rodape button")].find((b) => b.textContent.includes("Testar central")).click();
    await ate(() => tem("[sip] sondagem sob demanda:"), 20000);
    const relatorio = mensagens().find((m) => m.startsWith("[sip] sondagem sob demanda:")) ?? "nenhum";
    anotar("sonda: " + JSON.stringify(relatorio));
  }} catch (e) {{
    anotar("falhou: " + e);
  }}
}})();
)js",
                               marca, kam.porta(), kam.opcoes().senha, kam.opcoes().realm));
    ASSERT_TRUE(app.no_log("[ui] roteiro: diagnóstico: ", 40s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: diagnóstico: ao vivo true; só erros passa true e cala true; normal true; "
                             "guardado normal"),
              std::string::npos)
        << app.log();
    ASSERT_TRUE(app.no_log("[ui] roteiro: sonda: ", 40s)) << app.log();
    // Só a anotação do roteiro: o relatório que a lista da página mostra (o núcleo escreve o
    // mesmo relatório no log do aplicativo por conta própria).
    const auto log = app.log();
    const auto inicio = log.find("[ui] roteiro: sonda: ");
    const auto anotacao = log.substr(inicio, log.find('\n', inicio) - inicio);
    EXPECT_NE(anotacao.find("[sip] sondagem sob demanda:\\n"), std::string::npos) << anotacao;
    const auto porta = kam.porta();
    for (const auto& trecho :
         {fmt::format("Central: 127.0.0.1:{} · domínio SIP: {}", porta, kam.opcoes().realm),
          fmt::format("UDP {}: respondeu", porta), fmt::format("TCP {}: respondeu", porta),
          std::string("A central responde: o caminho de rede está aberto.")})
        EXPECT_NE(anotacao.find(trecho), std::string::npos) << trecho << "\n" << log;
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

TEST(RoteiroJanela, DiagnosticoCopiaOLogInteiroNumCliqueDeVerdade) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    const std::string marca = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ComRoteiro app(roteiro_no_diagnostico(fmt::format(R"js(
    await ate(() => document.querySelector(".sf-log__lista") !== null);
    await brivo("log_registrar", {{ nivel: "info", mensagem: "para copiar {0}" }});
    await ate(() => tem("para copiar {0}"));
    const botao = [...document.querySelectorAll(".sf-log__rodape button")].find((b) => b.textContent.includes("Copiar"));
    const r = botao.getBoundingClientRect();
    anotar("copiar em " + Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2) + ";");
    const aviso = () => document.querySelector(".sf-log .aviso.erro")?.textContent ?? null;
    await ate(() => botao.textContent.includes("Copiado") || aviso() !== null, 30000);
    anotar("depois do clique: " + (botao.textContent.includes("Copiado") ? "Copiado" : aviso()));
)js",
                                                      marca)));
    ASSERT_TRUE(app.no_log("[ui] roteiro: copiar em ", 40s)) << app.log();
    const auto diagnostico = janela_diagnostico(tela);
    ASSERT_TRUE(diagnostico) << app.log();
    const auto log = app.log();
    const auto inicio = log.find("[ui] roteiro: copiar em ") + std::string_view("[ui] roteiro: copiar em ").size();
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + inicio, "%d %d;", &x, &y), 2) << log;
    // O ponteiro de verdade: movido sobre o botão e clicado pelo servidor X (XTest), como o mouse.
    saida_de(fmt::format("xdotool mousemove --window {} {} {} click 1", *diagnostico, x, y));
    ASSERT_TRUE(app.no_log("[ui] roteiro: depois do clique: ", 30s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: depois do clique: Copiado"), std::string::npos) << app.log();
    // O log inteiro do núcleo, não só a tela: a linha do roteiro e a da partida do aplicativo.
    const std::string copiado = saida_de("timeout 10 xclip -o -selection clipboard");
    EXPECT_NE(copiado.find("[ui] para copiar " + marca), std::string::npos) << copiado.substr(0, 2000);
    EXPECT_GT(std::count(copiado.begin(), copiado.end(), '\n'), 1);
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

TEST(RoteiroJanela, DiagnosticoNaInterDaPaginaComAHoraInteiraNaColuna) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    ComRoteiro app(roteiro_no_diagnostico(R"js(
    await ate(() => document.querySelector(".sf-log__lista") !== null);
    await brivo("log_registrar", { nivel: "info", mensagem: "linha para medir a coluna da hora" });
    await ate(() => tem("linha para medir a coluna da hora"));
    await document.fonts.ready;
    // A Inter carregada da página, e o texto desenhado nela (larguras diferentes das da fonte
    // sans-serif do sistema, a que a página cairia sem ela).
    const carregada = [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Inter" && f.status === "loaded");
    const contexto = document.createElement("canvas").getContext("2d");
    const largura = (fonte) => {
      contexto.font = fonte;
      return contexto.measureText("Diagnóstico da linha 0123456789").width;
    };
    const diferente = Math.abs(largura("700 40px Inter") - largura("700 40px sans-serif")) > 1;
    // A hora inteira antes da origem, em cada linha.
    const invadidas = [...document.querySelectorAll(".sf-log__linha")].filter((linha) => {
      const hora = linha.querySelector(".sf-log__hora");
      const faixa = document.createRange();
      faixa.selectNodeContents(hora);
      return faixa.getBoundingClientRect().right > linha.querySelector(".sf-log__origem").getBoundingClientRect().left;
    }).length;
    const linhas = document.querySelectorAll(".sf-log__linha").length;
    anotar("fonte: Inter carregada " + carregada + ", desenhada " + diferente + "; horas invadindo a origem " +
      invadidas + " de " + (linhas > 0 ? "algumas" : "nenhuma"));
)js"));
    ASSERT_TRUE(app.no_log("[ui] roteiro: fonte: ", 40s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: fonte: Inter carregada true, desenhada true; horas invadindo a origem 0 de "
                             "algumas"),
              std::string::npos)
        << app.log();
    ASSERT_TRUE(janela_diagnostico(tela)) << app.log();
    fotografar(tela, "janela-diagnostico");
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

}  // namespace
}  // namespace brivo::testes
