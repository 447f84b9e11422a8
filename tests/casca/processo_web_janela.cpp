// A página de verdade no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro), com uma conta de
// verdade (o painel falso, o kamailio e o baresip): o processo web morto por SIGKILL no meio de
// uma chamada e com uma chamada tocando. A janela carrega a página de novo, que acha pelo núcleo
// a chamada em curso (com o relógio andando) e a que toca; "Encerrar" manda o BYE que o baresip
// recebe e "Recusar" o 603, pelo mesmo registro: a página que recomeça não derruba o ramal.

#include "pagina_entrada.hpp"
#include "processos_web.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace brivo::testes {
namespace {

// A fase fica no armazenamento local, que sobrevive ao processo web: cada carga da página sabe
// onde o roteiro estava.
constexpr std::string_view roteiro_chamada = R"js(
if (window.top === window) (async () => {{
  const fase = localStorage.getItem("roteiro.fase") || "";
  const avancar = async (proxima, nota) => {{
    localStorage.setItem("roteiro.fase", proxima);
    await pausa(300);
    anotar(nota);
  }};
  const emChamada = () =>
    [...document.querySelectorAll(".sf-chamada__estado")].find((e) => e.textContent.includes("Em chamada"));
  const tela = () => document.body.innerText.slice(0, 300);
  try {{
    if (fase === "") {{
      const cabecalho = await entrar("{}");
      if (cabecalho === null) return;
      anotar("pronto: " + cabecalho);
      const atender = await ate(() => document.querySelector(".sf-atender"), 40000);
      if (!atender) return anotar("a chamada não tocou");
      atender.click();
      if (!(await ate(emChamada, 15000))) return anotar("não atendeu: " + tela());
      await avancar("chamada", "em chamada");
    }} else if (fase === "chamada") {{
      anotar("recarregada na chamada");
      if (!(await ate(emChamada, 30000))) return anotar("sem a tela da chamada: " + tela());
      const antes = document.querySelector(".sf-chamada__duracao")?.textContent;
      await pausa(2500);
      anotar("relógio: " + antes + " -> " + document.querySelector(".sf-chamada__duracao")?.textContent);
      localStorage.setItem("roteiro.fase", "ocioso");
      document.querySelector(".sf-encerrar").click();
      if (!(await ate(() => document.querySelector(".sf-discador"), 15000))) return anotar("não voltou ao discador");
      anotar("encerrada");
      if (!(await ate(() => document.querySelector(".sf-atender"), 40000))) return anotar("a segunda chamada não tocou");
      await avancar("tocando", "tocando");
    }} else if (fase === "tocando") {{
      anotar("recarregada tocando");
      const recusar = await ate(() => document.querySelector(".sf-recusar"), 30000);
      if (!recusar) return anotar("sem a chamada que toca: " + tela());
      localStorage.setItem("roteiro.fase", "fim");
      recusar.click();
      anotar("recusada");
    }}
  }} catch (e) {{
    anotar("falhou: " + e.message);
  }}
}})();
)js";

std::size_t contar(const std::string& texto, std::string_view trecho) {
    std::size_t n = 0;
    for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
}

TEST(ProcessoWebJanela, QuedaNumaChamadaEComChamadaTocandoVoltaAoQueONucleoTem) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    ParesDaConta pares(std::chrono::seconds(180));
    ASSERT_TRUE(esperar([&] { return pares.baresip->log().find("200 OK") != std::string::npos; }, 10s))
        << pares.baresip->log();

    ComRoteiro app(roteiro_de_entrada() + fmt::format(roteiro_chamada, pares.painel.base_url()));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: pronto: ", 60s)) << app.log();
    const auto matar_processo_web = [&] {
        const auto pids = processos_web(app.processo().pid());
        ASSERT_FALSE(pids.empty()) << "nenhum WebKitWebProcess abaixo do aplicativo";
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
    };

    // Numa chamada: a página volta à tela da chamada, com o relógio andando, e "Encerrar" desliga.
    pares.ligar_para_o_ramal();
    ASSERT_TRUE(app.no_log("[ui] roteiro: em chamada", 40s)) << app.log();
    matar_processo_web();
    ASSERT_TRUE(app.no_log("[ui] roteiro: encerrada", 60s)) << app.log();
    std::string log = app.log();
    EXPECT_NE(log.find("[diagnostico] o processo da página da janela main terminou (caiu); carregando a página de novo"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ui] roteiro: recarregada na chamada"), std::string::npos) << log;
    constexpr std::string_view marca_relogio = "[ui] roteiro: relógio: ";
    const auto relogio = log.find(marca_relogio);
    ASSERT_NE(relogio, std::string::npos) << log;
    const auto inicio = relogio + marca_relogio.size();
    const std::string valores = log.substr(inicio, log.find('\n', inicio) - inicio);
    const auto seta = valores.find(" -> ");
    ASSERT_NE(seta, std::string::npos) << valores;
    EXPECT_NE(valores.substr(0, seta), valores.substr(seta + 4)) << "o relógio parou: " << valores;
    EXPECT_EQ(valores.find("undefined"), std::string::npos) << valores;
    // O BYE chegou ao baresip pela central, pelo transporte do registro que continuou.
    EXPECT_TRUE(esperar(
        [&] { return pares.baresip->log().find("session closed: Connection reset by peer") != std::string::npos; },
        10s))
        << pares.baresip->log();

    // Com uma chamada tocando: a página volta à tela da chamada recebida e "Recusar" recusa.
    pares.ligar_para_o_ramal();
    ASSERT_TRUE(app.no_log("[ui] roteiro: tocando", 40s)) << app.log();
    matar_processo_web();
    ASSERT_TRUE(app.no_log("[ui] roteiro: recusada", 60s)) << app.log();
    EXPECT_TRUE(esperar([&] { return pares.baresip->log().find("603 Decline") != std::string::npos; }, 10s))
        << pares.baresip->log();

    log = app.log();
    EXPECT_NE(log.find("[ui] roteiro: recarregada tocando"), std::string::npos) << log;
    EXPECT_EQ(log.find("derrubando o registro anterior"), std::string::npos) << log;
    EXPECT_EQ(contar(log, "[sip] a mesma conta já está conectada"), 2u) << log;
    EXPECT_EQ(log.find("[ui] roteiro: falhou"), std::string::npos) << log;
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

}  // namespace
}  // namespace brivo::testes
