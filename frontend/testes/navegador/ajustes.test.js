// Os ajustes da lateral contra o núcleo de verdade e o PulseAudio dos testes: os dispositivos
// listados pelo servidor de som com os padrões marcados, o medidor do microfone andando com um
// tom tocado no microfone virtual, o teste da saída gravado no monitor do alto-falante virtual,
// o tema guardado depois de recarregar, o início com a sessão gravando e apagando a entrada XDG,
// a janela de diagnóstico aberta uma vez só, a linha da versão e o painel que, ao fechar, para o
// teste do microfone.
//
// A pilha de ajustes é montada por uma página só de teste (testes/navegador/ajustes/painel.html),
// construída pelo Vite e servida com a política de conteúdo da página embutida; a ponte é a do
// apoio (driver de verdade e casca de teste).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { it } from "node:test";

import { caminhos, usarPagina } from "./apoio/index.js";
import { usarPaginaDeTeste } from "./apoio/pagina_de_teste.js";

const suite = usarPagina();

const servirPainel = usarPaginaDeTeste(suite, "testes/navegador/ajustes/painel.html", "brivo-ajustes-");

/** A pilha de ajustes aberta, com os dispositivos já carregados. */
async function abrirPainel(t, opcoes = {}) {
  const s = await suite.abrir(t, { largura: 480, altura: 1100, ...opcoes, carregar: false });
  s.urlPainel = await servirPainel();
  await s.pagina.goto(s.urlPainel);
  await s.pagina.getByLabel("Microfone").and(s.pagina.locator(":enabled")).waitFor();
  return s;
}

const opcoesDe = (s, rotulo) =>
  s.pagina.getByLabel(rotulo).evaluate((select) =>
    [...select.options].map((o) => ({ valor: o.value, texto: o.textContent, padrao: o.dataset.padrao === "true" })),
  );

const larguraDoMedidor = (s) =>
  s.pagina.locator(".medidor__barra").evaluate((barra) => parseFloat(barra.style.width));

// Som nos dispositivos virtuais do PulseAudio dos testes (scripts/servicos-de-teste.sh).
const TAXA = 48_000;
const FORMATO = ["--raw", "--format=s16le", `--rate=${TAXA}`, "--channels=1", "--latency-msec=20"];

function esperarSaida(filho) {
  if (filho.exitCode !== null || filho.signalCode !== null) return Promise.resolve();
  return new Promise((fim) => filho.once("exit", fim));
}

/** Um tom de 440 Hz a meia escala tocado em mic_virtual (o microfone virtual o captura). */
function tocarNoMicrofone(segundos) {
  const amostras = Buffer.alloc(TAXA * segundos * 2);
  for (let i = 0; i < TAXA * segundos; i++)
    amostras.writeInt16LE(Math.round(16_000 * Math.sin((2 * Math.PI * 440 * i) / TAXA)), i * 2);
  const filho = spawn("pacat", ["--playback", ...FORMATO, "-d", "mic_virtual"], { stdio: ["pipe", "ignore", "ignore"] });
  filho.stdin.on("error", () => {});
  filho.stdin.end(amostras);
  return async () => {
    filho.kill();
    await esperarSaida(filho);
  };
}

/** Grava o monitor do alto-falante virtual até a função devolvida ser chamada (uma ou mais vezes). */
function gravarAltoFalante() {
  const filho = spawn("parec", [...FORMATO, "-d", "alto_virtual.monitor"], { stdio: ["ignore", "pipe", "ignore"] });
  const blocos = [];
  filho.stdout.on("data", (b) => blocos.push(b));
  return async () => {
    filho.kill();
    await esperarSaida(filho);
    const tudo = Buffer.concat(blocos);
    const amostras = new Float64Array(Math.floor(tudo.length / 2));
    for (let i = 0; i < amostras.length; i++) amostras[i] = tudo.readInt16LE(i * 2) / 32768;
    return amostras;
  };
}

/** Quantas janelas de 20 ms têm som (RMS acima de 1 %) dominado por 440 Hz (Goertzel). */
function janelasDe440(amostras) {
  const n = TAXA / 50;
  const coef = 2 * Math.cos((2 * Math.PI * 440) / TAXA);
  let comTom = 0;
  for (let inicio = 0; inicio + n <= amostras.length; inicio += n) {
    let s1 = 0;
    let s2 = 0;
    let energia = 0;
    for (let i = inicio; i < inicio + n; i++) {
      const s0 = amostras[i] + coef * s1 - s2;
      s2 = s1;
      s1 = s0;
      energia += amostras[i] * amostras[i];
    }
    const potencia = s1 * s1 + s2 * s2 - coef * s1 * s2;
    const rms = Math.sqrt(energia / n);
    if (rms > 0.01 && (2 * potencia) / (n * energia) > 0.5) comTom += 1;
  }
  return comTom;
}

it("os dispositivos do PulseAudio, com os padrões marcados; a escolha fica guardada", async (t) => {
  const s = await abrirPainel(t);
  assert.deepEqual(await opcoesDe(s, "Microfone"), [
    { valor: "", texto: "Padrão do sistema", padrao: false },
    { valor: "Microfone_virtual", texto: "Microfone_virtual", padrao: true },
  ]);
  const saidas = await opcoesDe(s, "Alto-falante");
  assert.equal(saidas[0].texto, "Padrão do sistema");
  assert.deepEqual(
    saidas.filter((o) => o.padrao),
    [{ valor: "Alto-falante_virtual", texto: "Alto-falante_virtual", padrao: true }],
  );
  assert.ok(saidas.length >= 3, JSON.stringify(saidas));
  assert.equal(await s.pagina.getByLabel("Alto-falante").inputValue(), "");

  await s.pagina.getByLabel("Alto-falante").selectOption("Alto-falante_virtual");
  await s.pagina.getByLabel("Microfone").selectOption("Microfone_virtual");
  const guardado = () =>
    s.pagina.evaluate(() => [localStorage.getItem("brivo-tui.microfone"), localStorage.getItem("brivo-tui.altofalante")]);
  assert.deepEqual(await guardado(), ["Microfone_virtual", "Alto-falante_virtual"]);
  await s.pagina.reload();
  await s.pagina.getByLabel("Microfone").and(s.pagina.locator(":enabled")).waitFor();
  assert.equal(await s.pagina.getByLabel("Alto-falante").inputValue(), "Alto-falante_virtual");

  // Um microfone que sumiu da lista continua escolhido (nenhuma opção marcada).
  await s.pagina.evaluate(() => localStorage.setItem("brivo-tui.microfone", "Headset USB"));
  await s.pagina.reload();
  await s.pagina.getByLabel("Microfone").and(s.pagina.locator(":enabled")).waitFor();
  assert.equal(await s.pagina.getByLabel("Microfone").evaluate((el) => el.selectedIndex), -1);
  await s.pagina.getByRole("button", { name: "Testar microfone" }).click();
  const pedido = await s.ligacao.esperarChamada("audio_teste_microfone");
  assert.deepEqual(pedido.args, { nome: "Headset USB" });
  assert.equal(pedido.resposta.ok, null, "o núcleo cai no padrão do sistema");
  await s.pagina.getByRole("button", { name: "Parar" }).click();
  await s.ligacao.esperarChamada("audio_teste_parar");

  await s.pagina.evaluate(() => localStorage.removeItem("brivo-tui.microfone"));
  await s.pagina.reload();
  await s.pagina.getByLabel("Microfone").and(s.pagina.locator(":enabled")).waitFor();
  await s.fotografarTemas("ajustes-painel");
});

it("o medidor do microfone anda com um tom no microfone virtual; Parar zera e encerra a sondagem", async (t) => {
  const s = await abrirPainel(t);
  await s.pagina.getByRole("button", { name: "Testar microfone" }).click();
  await s.ligacao.esperarChamada("audio_teste_microfone");
  // Em silêncio: nível 0 e "sem sinal".
  await s.pagina.locator(".medidor__aviso", { hasText: "sem sinal" }).waitFor();
  assert.equal(await larguraDoMedidor(s), 0);

  const pararTom = tocarNoMicrofone(8);
  t.after(pararTom);
  await s.pagina.waitForFunction(() => parseFloat(document.querySelector(".medidor__barra").style.width) >= 50);
  assert.equal(await s.pagina.locator(".medidor__aviso").count(), 0);
  assert.ok(await s.pagina.locator(".botao-ouvir.ativo", { hasText: "Parar" }).isVisible());
  await s.fotografarTemas("ajustes-microfone");
  await pararTom();
  await s.pagina.locator(".medidor__aviso", { hasText: "sem sinal" }).waitFor();

  await s.pagina.getByRole("button", { name: "Parar" }).click();
  await s.ligacao.esperarChamada("audio_teste_parar");
  assert.equal(await larguraDoMedidor(s), 0);
  assert.equal(await s.pagina.locator(".medidor__aviso").count(), 0);
  // O medidor subiu com o tom e voltou a "sem sinal": ao menos duas respostas da sondagem. Quantas
  // mais couberam depende de quanto a máquina demorou entre elas.
  const sondagens = s.ligacao.chamadasDe("audio_teste_nivel").length;
  assert.ok(sondagens >= 2, `${sondagens} sondagens`);
  await s.pagina.waitForTimeout(500);
  assert.equal(s.ligacao.chamadasDe("audio_teste_nivel").length, sondagens, "a sondagem parou");
  assert.equal(await s.driver.pedir("audio_teste_nivel"), 0);
});

it("o teste da saída toca o tom no alto-falante escolhido, gravado no monitor dele", async (t) => {
  const s = await abrirPainel(t);
  await s.pagina.getByLabel("Alto-falante").selectOption("Alto-falante_virtual");
  const parar = gravarAltoFalante();
  t.after(parar);
  await s.pagina.waitForTimeout(300);
  await s.pagina.getByRole("button", { name: "Testar saída" }).click();
  const tocando = s.pagina.getByRole("button", { name: "Tocando..." });
  await tocando.waitFor();
  assert.equal(await tocando.isDisabled(), true);
  await s.pagina.getByRole("button", { name: "Testar saída" }).waitFor();
  const pedido = await s.ligacao.esperarChamada("audio_testar_saida");
  assert.deepEqual(pedido.args, { nome: "Alto-falante_virtual" });
  assert.equal(pedido.resposta.ok, null);
  await s.pagina.waitForTimeout(300);
  const comTom = janelasDe440(await parar());
  // Meio segundo de 440 Hz: 25 janelas de 20 ms, com folga nas bordas.
  assert.ok(comTom >= 18 && comTom <= 40, `${comTom} janelas de 20 ms com 440 Hz`);
  assert.equal(await s.pagina.locator(".ajustes-audio .aviso.erro").count(), 0);
});

it("o tema escolhido fica guardado e volta depois de recarregar; Sistema apaga a escolha", async (t) => {
  const s = await abrirPainel(t);
  const estadoDoTema = () =>
    s.pagina.evaluate(() => ({
      raiz: document.documentElement.getAttribute("data-tema"),
      guardado: localStorage.getItem("brivo-tui.tema"),
      marcado: [...document.querySelectorAll(".seletor-tema [role=radio]")]
        .filter((b) => b.getAttribute("aria-checked") === "true" && b.classList.contains("ativo"))
        .map((b) => b.textContent),
      icone: document.querySelector(".ajustes-aparencia .ajustes-audio__topo [data-icone]")?.dataset.icone,
    }));
  assert.deepEqual(await estadoDoTema(), { raiz: "claro", guardado: null, marcado: ["Sistema"], icone: "sol" });
  assert.deepEqual(
    await s.pagina.getByRole("radiogroup", { name: "Tema da interface" }).getByRole("radio").evaluateAll((bs) => bs.map((b) => [b.textContent, b.title])),
    [["Claro", "Sempre no tema claro."], ["Escuro", "Sempre no tema escuro."], ["Sistema", "Acompanha o tema do sistema."]],
  );
  await s.pagina.getByRole("radio", { name: "Escuro" }).click();
  assert.deepEqual(await estadoDoTema(), { raiz: "escuro", guardado: "escuro", marcado: ["Escuro"], icone: "lua" });
  await s.pagina.reload();
  await s.pagina.getByRole("radio", { name: "Escuro", checked: true }).waitFor();
  assert.deepEqual(await estadoDoTema(), { raiz: "escuro", guardado: "escuro", marcado: ["Escuro"], icone: "lua" });
  await s.pagina.getByRole("radio", { name: "Sistema" }).click();
  assert.deepEqual(await estadoDoTema(), { raiz: "claro", guardado: null, marcado: ["Sistema"], icone: "sol" });
});

it("iniciar com o computador grava e apaga a entrada de início automático do usuário", async (t) => {
  const casa = caminhos.pastaNova("casa");
  const config = path.join(casa, ".config");
  mkdirSync(config, { recursive: true });
  const s = await abrirPainel(t, { driver: { ambiente: { HOME: casa, XDG_CONFIG_HOME: config } } });
  const entrada = path.join(config, "autostart", "app.brivoorvento.tui.desktop");
  const interruptor = s.pagina.getByRole("switch", { name: "Iniciar com o computador" });
  await s.ligacao.esperarChamada("inicio_automatico_habilitado");
  await interruptor.and(s.pagina.locator(":enabled")).waitFor();
  assert.equal(await interruptor.getAttribute("aria-checked"), "false");
  assert.equal(existsSync(entrada), false);
  assert.equal(
    await s.pagina.locator(".config-linha", { hasText: "Iniciar com o computador" }).locator("small").textContent(),
    "Abrir o Brivo Tui ao entrar na sua sessão.",
  );

  await interruptor.click();
  await s.ligacao.esperarChamada("inicio_automatico_habilitado", { predicado: (c) => c.resposta?.ok === true });
  await s.pagina.getByRole("switch", { name: "Iniciar com o computador", checked: true }).waitFor();
  assert.deepEqual(s.ligacao.chamadasDe("definir_inicio_automatico").map((c) => c.args), [{ habilitado: true }]);
  assert.match(readFileSync(entrada, "utf8"), /^\[Desktop Entry\]\n[\s\S]*\nExec=/);

  await interruptor.click();
  await s.pagina.getByRole("switch", { name: "Iniciar com o computador", checked: false }).waitFor();
  await s.ligacao.esperarChamada("inicio_automatico_habilitado", {
    predicado: (c) => c.resposta?.ok === false && s.ligacao.chamadasDe("definir_inicio_automatico").length === 2,
  });
  assert.deepEqual(s.ligacao.chamadasDe("definir_inicio_automatico").at(-1).args, { habilitado: false });
  assert.equal(existsSync(entrada), false);
  assert.ok(await s.pagina.locator(".ajustes-audio__rodape", { hasText: "Preferências salvas neste dispositivo." }).isVisible());

  // Reaberto, o painel lê o estado do núcleo.
  await s.driver.pedir("definir_inicio_automatico", { habilitado: true });
  await s.pagina.reload();
  await s.pagina.getByRole("switch", { name: "Iniciar com o computador", checked: true }).waitFor();
  await s.driver.pedir("definir_inicio_automatico", { habilitado: false });
});

it("a janela de diagnóstico abre uma vez; o segundo Abrir a traz de volta, mesmo minimizada", async (t) => {
  const s = await abrirPainel(t);
  const abrir = s.pagina.getByRole("button", { name: "Abrir", exact: true });
  await abrir.click();
  await s.ligacao.esperarChamada("plugin:webview|create_webview_window");
  await abrir.and(s.pagina.locator(":enabled")).waitFor();
  assert.deepEqual(s.casca.janelasCriadas, [
    {
      label: "diagnostico", url: "index.html?janela=diagnostico", title: "Brivo Tui | Diagnóstico da linha",
      width: 1080, height: 720, minWidth: 760, minHeight: 520, center: true, resizable: true,
      maximizable: true, minimizable: true, fullscreen: false, decorations: true,
    },
  ]);
  const janela = s.casca.janela("diagnostico");
  assert.equal(janela.visivel, true);

  janela.minimizada = true;
  janela.visivel = false;
  await abrir.click();
  await s.ligacao.esperarChamada("plugin:window|set_focus");
  await abrir.and(s.pagina.locator(":enabled")).waitFor();
  assert.equal(s.casca.janelasCriadas.length, 1, "nenhuma segunda janela");
  assert.deepEqual(
    s.casca.chamadas.slice(-4).map((c) => [c.cmd, c.args?.label ?? null]),
    [
      ["plugin:webview|get_all_webviews", null],
      ["plugin:window|unminimize", "diagnostico"],
      ["plugin:window|show", "diagnostico"],
      ["plugin:window|set_focus", "diagnostico"],
    ],
  );
  assert.equal(janela.minimizada, false);
  assert.equal(janela.visivel, true);
  assert.equal(await s.pagina.locator(".sf-log-atalho .aviso.erro").count(), 0);

  // Uma falha da casca aparece no cartão com o texto dela.
  s.ligacao.roteirizar("plugin:webview|get_all_webviews", { erro: "recusado pela casca" });
  await abrir.click();
  await s.pagina.locator(".sf-log-atalho .aviso.erro", { hasText: "Não foi possível abrir o diagnóstico: recusado pela casca" }).waitFor();
});

it("a linha da versão e o Verificar atualizações, que pede a procura ao diálogo", async (t) => {
  const s = await abrirPainel(t);
  await s.pagina.evaluate(() => {
    window.__verificacoes = 0;
    window.addEventListener("brivo-tui:verificar-atualizacao", () => (window.__verificacoes += 1));
  });
  const versao = JSON.parse(readFileSync(path.join(caminhos.raizFrontend, "package.json"), "utf8")).version;
  await s.pagina.locator(".sf-versao strong", { hasText: `v${versao}` }).waitFor();
  assert.equal(await s.pagina.locator(".sf-versao > span").textContent(), `Brivo Tui v${versao}`);
  await s.pagina.getByRole("button", { name: "Verificar atualizações" }).click();
  assert.equal(await s.pagina.evaluate(() => window.__verificacoes), 1);
});

it("fechar o painel no meio do teste do microfone para o teste no núcleo", async (t) => {
  const s = await abrirPainel(t);
  await s.pagina.getByRole("button", { name: "Testar microfone" }).click();
  await s.ligacao.esperarChamada("audio_teste_microfone");
  await s.ligacao.esperarChamada("audio_teste_nivel");
  await s.pagina.locator("#alternar-painel").click();
  await s.ligacao.esperarChamada("audio_teste_parar");
  const sondagens = s.ligacao.chamadasDe("audio_teste_nivel").length;
  await s.pagina.waitForTimeout(500);
  assert.equal(s.ligacao.chamadasDe("audio_teste_nivel").length, sondagens);
  assert.equal(await s.driver.pedir("audio_teste_nivel"), 0);
});

it("toque escolhido e ouvido; interruptores de som e notificação guardados", async (t) => {
  const s = await abrirPainel(t);
  assert.equal(await s.pagina.getByLabel("Toque de chamada").locator("option").count(), 4);
  await s.pagina.evaluate(() => {
    window.__tocados = [];
    window.__pausas = 0;
    const tocar = HTMLMediaElement.prototype.play;
    const pausar = HTMLMediaElement.prototype.pause;
    HTMLMediaElement.prototype.play = function () {
      window.__tocados.push({ volume: this.volume, loop: this.loop });
      return tocar.call(this).catch(() => {});
    };
    HTMLMediaElement.prototype.pause = function () {
      window.__pausas += 1;
      return pausar.call(this);
    };
  });
  const select = s.pagina.getByLabel("Toque de chamada");
  const valores = await select.locator("option").evaluateAll((os) => os.map((o) => o.value));
  await select.selectOption(valores.at(-1));
  assert.equal(await s.pagina.evaluate(() => localStorage.getItem("brivo-tui.toque")), valores.at(-1));
  await s.pagina.getByRole("button", { name: "Ouvir" }).click();
  await s.pagina.waitForFunction(() => window.__tocados.length === 1);
  assert.deepEqual(await s.pagina.evaluate(() => window.__tocados), [{ volume: 0.75, loop: false }]);

  const chave = (k) => s.pagina.evaluate((c) => localStorage.getItem(c), k);
  const som = s.pagina.getByRole("switch", { name: "Som de chamada" });
  const chamando = s.pagina.getByRole("switch", { name: "Tom ao discar" });
  await som.click();
  assert.equal(await chave("brivo-tui.som-habilitado"), "false");
  assert.equal(await chamando.isDisabled(), true);
  await som.click();
  assert.equal(await chave("brivo-tui.som-habilitado"), "true");
  await chamando.click();
  assert.equal(await chave("brivo-tui.tom-chamando"), "false");

  const notificacao = s.pagina.getByRole("switch", { name: "Notificação do sistema" });
  await notificacao.click();
  await s.pagina.getByRole("switch", { name: "Notificação do sistema", checked: false }).waitFor();
  assert.equal(await chave("brivo-tui.notificacoes"), "false");
  await notificacao.click();
  await s.pagina.getByRole("switch", { name: "Notificação do sistema", checked: true }).waitFor();
  assert.equal(await chave("brivo-tui.notificacoes"), "true");

  // Fechar o painel com a prévia tocando a para.
  await s.pagina.getByRole("button", { name: "Ouvir" }).click();
  await s.pagina.waitForFunction(() => window.__tocados.length === 2);
  const pausas = await s.pagina.evaluate(() => window.__pausas);
  await s.pagina.locator("#alternar-painel").click();
  await s.pagina.waitForFunction((antes) => window.__pausas > antes, pausas);
});
