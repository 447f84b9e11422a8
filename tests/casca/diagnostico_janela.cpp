// A janela de diagnóstico no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro): aberta pela
// página da janela principal como o cartão de ajustes a abre, a página dela mostra as linhas que
// o núcleo registra, o seletor de detalhamento muda o que o núcleo captura, e "Testar central"
// contra o kamailio põe o relatório da sonda na lista. O roteiro age pela página como o usuário
// (o seletor e o botão de verdade) e anota o que viu no log do aplicativo.

#include "com_roteiro.hpp"

#include "apoio/kamailio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

namespace brivo::testes {
namespace {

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

}  // namespace
}  // namespace brivo::testes
