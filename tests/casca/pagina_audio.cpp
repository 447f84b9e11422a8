// A página de verdade no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro), com uma conta de
// verdade: o roteiro entra pelo formulário de login contra o painel falso, o ramal registra no
// kamailio e o baresip liga. A chamada recebida toca o toque no alto-falante virtual (gravado e
// reconhecido pelas frequências da campainha clássica), chega uma vez ao servidor de
// notificações, a dica da bandeja acompanha a chamada e o atendimento pela tela; com a janela
// escondida, a chamada seguinte é anunciada (a notificação, e a janela levantada) no período da
// sondagem (os temporizadores de uma janela escondida disparam no máximo uma vez por segundo).
// Grava o alto-falante: corre sozinho.

#include "pagina_entrada.hpp"

#include "apoio/som_virtual.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <iostream>

namespace brivo::testes {
namespace {

/// As frações típicas (mediana dos blocos de 20 ms com som) da energia em cada frequência, e
/// quantos blocos tinham som, de amostras mono a 48 kHz.
struct EspectroDoToque {
    std::size_t blocos_com_som = 0;
    std::vector<double> fracoes;
};

EspectroDoToque espectro_do_toque(const std::vector<std::int16_t>& mono, const std::vector<double>& frequencias) {
    constexpr std::size_t bloco = 960;
    std::vector<std::vector<double>> por_frequencia(frequencias.size());
    EspectroDoToque r;
    for (std::size_t i = 0; i + bloco <= mono.size(); i += bloco) {
        const auto parte = teste::em_float(mono, i, bloco);
        double energia = 0;
        for (float v : parte) energia += double(v) * v;
        if (energia / bloco < 1e-5) continue;
        ++r.blocos_com_som;
        // fracao_em só depende da razão entre a frequência e a taxa.
        for (std::size_t f = 0; f < frequencias.size(); ++f)
            por_frequencia[f].push_back(teste::fracao_em(parte, frequencias[f], 48000));
    }
    for (auto& v : por_frequencia) {
        if (v.empty()) {
            r.fracoes.push_back(0);
            continue;
        }
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        r.fracoes.push_back(v[v.size() / 2]);
    }
    return r;
}

TEST(PaginaAudio, ChamadaRecebidaTocaNotificaSegueNaBandejaEComAJanelaEscondidaEAnunciada) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    ParesDaConta pares;
    ASSERT_TRUE(esperar([&] { return pares.baresip->log().find("200 OK") != std::string::npos; }, 10s))
        << pares.baresip->log();

    ComRoteiro app(roteiro_de_entrada() + fmt::format(R"js(
if (window.top === window) (async () => {{
  try {{
    const cabecalho = await entrar("{}");
    if (cabecalho === null) return;
    anotar("pronto: " + cabecalho);
    // Cada troca de tela vai ao log (o que a página mostrou, na ordem).
    let telaAtual = "";
    new MutationObserver(() => {{
      const t = document.querySelector(".sf-atender") ? "entrante" : document.querySelector(".sf-chamada") ? "chamada"
        : document.querySelector(".sf-discador") ? "discador" : "outra";
      if (t !== telaAtual) anotar("tela: " + (telaAtual = t));
    }}).observe(document.body, {{ childList: true, subtree: true }});
    const atender = await ate(() => document.querySelector(".sf-atender"), 30000);
    if (!atender) return anotar("a chamada não tocou");
    anotar("tocando: " + document.querySelector(".sf-chamada h2")?.textContent);
    // O teste grava o toque nesse intervalo.
    await pausa(5000);
    atender.click();
    const emChamada = await ate(() =>
      [...document.querySelectorAll(".sf-chamada__estado")].find((e) => e.textContent.includes("Em chamada")), 15000);
    anotar(emChamada ? "em chamada" : "não atendeu: " + document.body.innerText.slice(0, 300));
    // O baresip desliga: a tela volta ao discador; o botão do cabeçalho esconde a janela.
    if (!(await ate(() => document.querySelector(".sf-discador"), 30000))) return anotar("não voltou ao discador");
    document.querySelector(".sf-topo__acoes button[title='Esconder na bandeja']").click();
    for (let i = 0; i < 100 && (await brivo("plugin:window|is_visible")); i++) await pausa(50);
    anotar("escondida");
    const recusar = await ate(() => document.querySelector(".sf-recusar"), 40000);
    if (!recusar) return anotar("a segunda chamada não tocou");
    // Ninguém clica numa janela escondida: o anúncio a levanta primeiro.
    let visivel = false;
    for (let i = 0; i < 20 && !(visivel = await brivo("plugin:window|is_visible")); i++) await pausa(500);
    anotar("levantada: " + visivel);
    await pausa(1000);
    recusar.click();
    anotar("recusada");
  }} catch (e) {{
    anotar("falhou: " + e.message);
  }}
}})();
)js",
                                                                      pares.painel.base_url()));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: pronto: ", 60s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: pronto: Ramal 7001 · disponível"), std::string::npos) << app.log();
    ASSERT_TRUE(esperar([&] { return !app.desktop().itens().empty(); }, 10s)) << app.log();
    const std::string item = app.desktop().itens().front();
    std::string dica;
    const auto dica_comeca = [&](std::string_view inicio) {
        return esperar(
            [&] {
                dica = propriedade_texto(app.bus(), item, "ToolTip");
                return dica.starts_with(inicio);
            },
            10s);
    };
    const auto novas_chamadas = [&] {
        std::size_t n = 0;
        for (const auto& [titulo, corpo] : app.desktop().notificacoes())
            if (titulo.starts_with("Nova chamada de ")) ++n;
        return n;
    };
    EXPECT_TRUE(dica_comeca("Brivo Tui · disponível")) << dica;

    pares.ligar_para_o_ramal();
    ASSERT_TRUE(app.no_log("[ui] roteiro: tocando: ", 30s)) << app.log();
    PastaTemporaria pasta;
    const auto gravado = gravar_alto_falante(pasta.caminho, 2, [&] {
        EXPECT_TRUE(dica_comeca("Brivo Tui · chamada de Número desconhecido")) << dica;
        EXPECT_TRUE(esperar([&] { return novas_chamadas() >= 1; }, 10s));
        EXPECT_TRUE(app.no_log("[ui] roteiro: em chamada", 20s)) << app.log();
    });
    // Um anúncio só, por muitas consultas do toque.
    const auto notificacoes = app.desktop().notificacoes();
    ASSERT_EQ(novas_chamadas(), 1u);
    // O baresip não manda nome e o 7002 não é contato: o número vai no corpo.
    EXPECT_EQ(notificacoes.back().first, "Nova chamada de Número desconhecido");
    EXPECT_EQ(notificacoes.back().second, "7002");
    EXPECT_TRUE(dica_comeca("Brivo Tui · em chamada")) << dica;

    // A campainha clássica: 800 Hz e 1000 Hz (mais fraco), nada em 600 Hz; pelo menos um toque
    // inteiro (0,45 s) no alto-falante. Estéreo intercalado: o canal esquerdo.
    std::vector<std::int16_t> esquerdo;
    for (std::size_t i = 0; i < gravado.size(); i += 2) esquerdo.push_back(gravado[i]);
    const auto espectro = espectro_do_toque(esquerdo, {800, 1000, 600});
    EXPECT_GE(espectro.blocos_com_som, 20u) << app.log();
    EXPECT_GT(espectro.fracoes[0], 0.2);
    EXPECT_GT(espectro.fracoes[1], 0.08);
    EXPECT_GT(espectro.fracoes[0], espectro.fracoes[1]);
    EXPECT_LT(espectro.fracoes[2], 0.02);
    std::cout << "toque: " << espectro.blocos_com_som << " blocos com som; 800 Hz " << espectro.fracoes[0]
              << ", 1000 Hz " << espectro.fracoes[1] << ", 600 Hz " << espectro.fracoes[2] << "\n";

    pares.baresip->comando("hangup");
    ASSERT_TRUE(app.no_log("[ui] roteiro: escondida", 30s)) << app.log();
    std::optional<Window> janela = tela.janela("Brivo Tui");
    ASSERT_TRUE(janela);
    ASSERT_TRUE(esperar([&] { return !tela.visivel(*janela); }, 10s));
    EXPECT_TRUE(dica_comeca("Brivo Tui · disponível")) << dica;

    // Escondida, a página consulta o toque no máximo uma vez por segundo (a sondagem é de 700 ms):
    // o anúncio chega em poucos segundos, não quando alguém mostrar a janela.
    const auto ligou = std::chrono::steady_clock::now();
    pares.ligar_para_o_ramal();
    ASSERT_TRUE(esperar([&] { return novas_chamadas() == 2; }, 15s)) << app.log();
    const auto demora = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ligou);
    std::cout << "anúncio com a janela escondida em " << demora.count() << " ms\n";
    EXPECT_LT(demora, 5s);
    ASSERT_TRUE(app.no_log("[ui] roteiro: recusada", 30s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: levantada: true"), std::string::npos) << app.log();
    EXPECT_TRUE(tela.visivel(*janela));
    EXPECT_EQ(novas_chamadas(), 2u);

    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// A chamada atendida na janela de verdade perde o servidor de som (um PulseAudio só do teste,
// que o aplicativo recebe em PULSE_SERVER, morto pelo pid) e ele não volta: o RTP segue e, no
// prazo da espera (30 s), a tela da chamada mostra o aviso, com a chamada ainda em curso.
TEST(PaginaAudio, ServidorDeSomQueNaoVoltaApareceNaTelaDaChamada) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    PastaTemporaria pasta;
    ServidorSomProprio som(pasta.caminho);
    // A chamada dura mais que a espera pelo servidor de som.
    ParesDaConta pares(std::chrono::seconds(150));
    ASSERT_TRUE(esperar([&] { return pares.baresip->log().find("200 OK") != std::string::npos; }, 10s))
        << pares.baresip->log();

    ComRoteiro app(roteiro_de_entrada() + fmt::format(R"js(
if (window.top === window) (async () => {{
  try {{
    const cabecalho = await entrar("{}");
    if (cabecalho === null) return;
    anotar("pronto: " + cabecalho);
    const atender = await ate(() => document.querySelector(".sf-atender"), 30000);
    if (!atender) return anotar("a chamada não tocou");
    atender.click();
    const emChamada = await ate(() =>
      [...document.querySelectorAll(".sf-chamada__estado")].find((e) => e.textContent.includes("Em chamada")), 15000);
    if (!emChamada) return anotar("não atendeu: " + document.body.innerText.slice(0, 300));
    anotar("em chamada");
    const aviso = await ate(() => document.querySelector(".sf-chamada .sf-aviso"), 60000);
    if (!aviso) return anotar("sem aviso: " + document.body.innerText.slice(0, 300));
    anotar("aviso: " + aviso.textContent + " | " + document.querySelector(".sf-chamada__estado")?.textContent);
  }} catch (e) {{
    anotar("falhou: " + e.message);
  }}
}})();
)js",
                                                                      pares.painel.base_url()),
                   executavel_roteiro, {"PULSE_SERVER=" + som.endereco()});
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: pronto: ", 60s)) << app.log();
    pares.ligar_para_o_ramal();
    ASSERT_TRUE(app.no_log("[ui] roteiro: em chamada", 40s)) << app.log();

    som.matar();
    ASSERT_TRUE(app.no_log("[ui] roteiro: aviso: ", 60s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: aviso: Sem áudio: o servidor de som parou. | Em chamada"),
              std::string::npos)
        << app.log();
    // O par segue recebendo o nosso RTP (silêncio): a gravação dele cresce.
    const auto gravacao = pares.baresip->gravacao_recebida();
    ASSERT_TRUE(gravacao);
    std::error_code erro;
    const auto antes = std::filesystem::file_size(*gravacao, erro);
    std::this_thread::sleep_for(1s);
    EXPECT_GE(std::filesystem::file_size(*gravacao, erro), antes + 4000) << "o RTP parou";

    pares.baresip->comando("hangup");
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

}  // namespace
}  // namespace brivo::testes
