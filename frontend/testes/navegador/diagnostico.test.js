// A janela de diagnóstico contra o núcleo de verdade: as linhas que o núcleo registra aparecem
// (cada leitura pede só o que veio depois da última linha), a verbosidade muda o que o núcleo
// captura, 650 linhas numa leitura mostram as 600 mais novas, "Copiar" leva o log inteiro do
// núcleo à área de transferência (e pelo comando de cópia quando a interface recusa), "Limpar"
// deixa só o que veio depois, o nível guardado é reaplicado uma vez, e o teste da central mostra
// o erro do núcleo sem ramal conectado. As linhas entram pelo log_registrar do próprio núcleo.
import assert from "node:assert/strict";
import { it } from "node:test";

import { Kamailio, usarPagina } from "./apoio/index.js";

const suite = usarPagina();

const abrirDiagnostico = (t, opcoes = {}) => suite.abrir(t, { janela: "diagnostico", ...opcoes });

/** Uma linha no log do núcleo, pelo mesmo driver que a página usa. */
const registrar = (s, mensagem, nivel = "info") => s.driver.pedir("log_registrar", { nivel, mensagem });

// O núcleo acrescenta à linha de log_registrar os campos do registro (" · log.target=..."): a
// comparação vai só até eles.
const semCampos = (mensagem) => mensagem.replace(/ · log\.target=.*$/s, "");
const linhasNaTela = async (s) =>
  (await s.pagina.locator(".sf-log__linha .sf-log__mensagem").allTextContents()).map(semCampos);
const contagem = (s) => s.pagina.locator(".sf-log__contagem").textContent();
const linhaCom = (s, texto) => s.pagina.locator(".sf-log__linha", { hasText: texto });

/**
 * Pausa o relógio da página depois da primeira pintura (1 s adiante: numa máquina ocupada o
 * relógio da página passa de uma margem curta antes do pedido chegar) e espera as leituras já
 * pedidas responderem; os efeitos andam com `andar`.
 */
async function pausarRelogio(s) {
  await s.esperarPintura();
  const agora = await s.pagina.evaluate(() => Date.now());
  await s.pagina.clock.pauseAt(agora + 1_000);
  await s.ligacao.esperarChamada("log_linhas", {
    predicado: () => s.ligacao.chamadasDe("log_linhas").every((c) => c.resposta),
  });
}
const andar = (s, ms = 200) => s.pagina.clock.runFor(ms);

/** Espera as leituras do log chegarem a `n` respondidas. */
async function esperarLeituras(s, n) {
  await s.ligacao.esperarChamada("log_linhas", { predicado: () => s.ligacao.chamadasDe("log_linhas").filter((c) => c.resposta).length >= n });
}

async function darPermissaoDeCopia(s) {
  await s.contexto.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(s.url).origin });
}

it("linhas ao vivo: só as novas a cada leitura, texto como texto, cores pelo nível", async (t) => {
  const s = await abrirDiagnostico(t);
  assert.equal(await s.pagina.evaluate(() => document.body.classList.contains("sf-diagnostico-body")), true);
  assert.equal(await s.pagina.locator("main.sf-ajustes.sf-diagnostico-janela > section.ajustes-audio.sf-log").count(), 1);

  await registrar(s, "primeira linha da página");
  await linhaCom(s, "[ui] primeira linha da página").waitFor();
  await registrar(s, '<img src="x" onerror="window.__injetado=1"><b>negrito</b>', "aviso");
  await registrar(s, "falha de teste", "erro");
  await linhaCom(s, "[ui] falha de teste").waitFor();

  // Texto de fora é texto: nenhuma marcação nasce dele.
  assert.equal(await s.pagina.locator(".sf-log__lista img, .sf-log__lista b").count(), 0);
  assert.equal(await s.pagina.evaluate(() => window.__injetado), undefined);
  const aviso = linhaCom(s, "<b>negrito</b>");
  assert.match(await aviso.getAttribute("class"), /\bsf-log__linha--warn\b/);
  assert.match(await linhaCom(s, "falha de teste").getAttribute("class"), /\bsf-log__linha--error\b/);
  assert.match(await aviso.locator(".sf-log__hora").textContent(), /^\d{2}:\d{2}:\d{2}\.\d{3}$/);
  const origem = aviso.locator(".sf-log__origem");
  assert.equal(await origem.getAttribute("title"), await origem.textContent());
  assert.notEqual(await origem.textContent(), "");

  // A cor do aviso é a do tema (--log-alerta); a linha INFO tem a cor comum (--texto).
  const cores = await s.pagina.evaluate(() => {
    const cor = (variavel) => {
      const el = document.createElement("span");
      el.style.color = `var(${variavel})`;
      document.body.appendChild(el);
      const c = getComputedStyle(el).color;
      el.remove();
      return c;
    };
    const de = (texto) =>
      getComputedStyle(
        [...document.querySelectorAll(".sf-log__mensagem")].find((m) => m.textContent.includes(texto)),
      ).color;
    return { aviso: de("negrito"), info: de("primeira linha"), alerta: cor("--log-alerta"), texto: cor("--texto") };
  });
  assert.equal(cores.aviso, cores.alerta);
  assert.equal(cores.info, cores.texto);
  assert.notEqual(cores.aviso, cores.info);

  // Cada leitura pede a partir da última linha recebida: nenhuma linha chega duas vezes.
  const leituras = s.ligacao.chamadasDe("log_linhas").filter((c) => c.resposta?.ok);
  const vistos = new Set();
  let desde = 0;
  for (const c of leituras) {
    assert.equal(c.args.desde, desde, "pede do último id recebido");
    for (const l of c.resposta.ok) {
      assert.ok(!vistos.has(l.id), `a linha ${l.id} chegou duas vezes`);
      vistos.add(l.id);
    }
    if (c.resposta.ok.length) desde = c.resposta.ok.at(-1).id;
  }
  const naTela = await linhasNaTela(s);
  assert.equal(naTela.length, vistos.size);
  assert.equal(naTela.filter((m) => m.startsWith("[ui] ")).length, 3);

  await s.fotografarTemas("diagnostico-linhas");
});

it("verbosidade: o seletor troca o filtro do núcleo e fica guardado", async (t) => {
  const s = await abrirDiagnostico(t);
  const seletor = s.pagina.getByLabel("Detalhamento");
  assert.equal(await seletor.inputValue(), "normal");
  assert.equal(
    await s.pagina.locator(".sf-log__ajuda").textContent(),
    "O roteiro da chamada: registro, INVITE, codec, encerramento.",
  );
  assert.deepEqual(await seletor.locator("option").allTextContents(), ["Só erros", "Normal", "Detalhado", "Tudo"]);

  await seletor.selectOption("silencioso");
  await s.ligacao.esperarChamada("log_nivel", { predicado: (c) => c.args.nivel === "silencioso" });
  assert.equal(await s.pagina.locator(".sf-log__ajuda").textContent(), "Apenas avisos e falhas.");
  await registrar(s, "informação calada");
  await registrar(s, "aviso que passa", "aviso");
  await linhaCom(s, "[ui] aviso que passa").waitFor();
  // As leituras vêm em ordem: a linha INFO registrada antes já teria chegado.
  assert.equal(await linhaCom(s, "informação calada").count(), 0);

  await seletor.selectOption("tudo");
  await s.ligacao.esperarChamada("log_nivel", { predicado: (c) => c.args.nivel === "tudo" });
  await registrar(s, "informação de volta");
  await linhaCom(s, "[ui] informação de volta").waitFor();
  await linhaCom(s, "[diagnostico] verbosidade alterada para tudo (trace)").waitFor();
  assert.equal(await s.pagina.evaluate(() => localStorage.getItem("brivo-tui.log-nivel")), "tudo");
  assert.equal(await s.pagina.locator(".aviso.erro").count(), 0);
});

it("nível guardado: 'tudo' vai ao núcleo uma vez ao abrir; 'normal' não manda nada", async (t) => {
  for (const [guardado, esperado] of [["tudo", [{ nivel: "tudo" }]], ["normal", []]]) {
    const s = await abrirDiagnostico(t, { relogio: true, armazenamento: { "brivo-tui.log-nivel": guardado } });
    await pausarRelogio(s);
    for (let i = 0; i < 3; i++) await andar(s, 1_000);
    await esperarLeituras(s, 4);
    assert.deepEqual(s.ligacao.chamadasDe("log_nivel").map((c) => c.args), esperado, guardado);
    assert.equal(await s.pagina.getByLabel("Detalhamento").inputValue(), guardado);
    await s.fechar();
  }
});

it("650 linhas numa leitura mostram as 600 mais novas; Copiar leva o log inteiro do núcleo", async (t) => {
  const s = await abrirDiagnostico(t, { relogio: true });
  await darPermissaoDeCopia(s);
  await pausarRelogio(s);
  const numero = (i) => `carga ${String(i).padStart(4, "0")}`;
  // Com o relógio parado nenhuma leitura sai: as 650 chegam todas na próxima.
  await Promise.all(Array.from({ length: 650 }, (_, i) => registrar(s, numero(i + 1))));
  const antes = s.ligacao.chamadasDe("log_linhas").length;
  await andar(s, 1_000);
  await esperarLeituras(s, antes + 1);
  const leitura = s.ligacao.chamadasDe("log_linhas")[antes];
  assert.ok(leitura.resposta.ok.length >= 650, `uma leitura trouxe ${leitura.resposta.ok.length}`);
  await andar(s);

  const naTela = await linhasNaTela(s);
  assert.equal(naTela.length, 600);
  assert.equal(naTela[0], `[ui] ${numero(51)}`);
  assert.equal(naTela.at(-1), `[ui] ${numero(650)}`);
  assert.equal(await contagem(s), "600 linhas");

  // Filtro de brancos: tudo, sem " de ". "CARGA 06" acha sem diferença de caixa.
  const filtro = s.pagina.getByPlaceholder("texto ou origem");
  await filtro.fill("   ");
  await andar(s);
  assert.equal(await contagem(s), "600 linhas");
  await filtro.fill("CARGA 06");
  await andar(s);
  assert.equal(await contagem(s), "51 de 600 linhas");
  await filtro.fill("nada disso");
  await andar(s);
  assert.equal(await s.pagina.locator(".sf-log__vazio").textContent(), "Nenhuma linha bate com o filtro.");
  await filtro.fill("carga 0650");
  await andar(s);

  // A cópia tem o que o filtro esconde e o que já saiu da tela.
  await s.pagina.getByRole("button", { name: "Copiar" }).click();
  await s.pagina.getByRole("button", { name: "Copiado" }).waitFor();
  const copiado = await s.pagina.evaluate(() => navigator.clipboard.readText());
  assert.equal(copiado, await s.driver.pedir("log_texto"));
  for (const i of [1, 50, 51, 649, 650]) assert.match(copiado, new RegExp(`— \\[ui\\] ${numero(i)}( · |$)`, "m"));
  await andar(s, 2_000);
  await s.pagina.getByRole("button", { name: "Copiar" }).waitFor();
  await s.fotografarTemas("diagnostico-filtro");
});

it("Copiar pelo comando de cópia do documento quando a interface recusa", async (t) => {
  const s = await abrirDiagnostico(t, { carregar: false });
  await darPermissaoDeCopia(s);
  await s.pagina.addInitScript(() => {
    window.__escritas = 0;
    const recusar = () => {
      window.__escritas += 1;
      return Promise.reject(new DOMException("recusado", "NotAllowedError"));
    };
    navigator.clipboard.write = recusar;
    navigator.clipboard.writeText = recusar;
  });
  await s.carregar();
  await registrar(s, "linha para copiar");
  await linhaCom(s, "linha para copiar").waitFor();
  await s.pagina.getByRole("button", { name: "Copiar" }).click();
  await s.pagina.getByRole("button", { name: "Copiado" }).waitFor();
  assert.equal(await s.pagina.evaluate(() => window.__escritas), 2, "o item e a escrita simples, uma vez cada");
  assert.match(await s.pagina.evaluate(() => navigator.clipboard.readText()), /— \[ui\] linha para copiar( · |$)/m);
  assert.equal(await s.pagina.locator("textarea").count(), 0, "a área de texto escondida sai");
});

it("Limpar deixa só o que o núcleo registrou depois", async (t) => {
  const s = await abrirDiagnostico(t);
  await registrar(s, "antes da limpeza");
  await linhaCom(s, "antes da limpeza").waitFor();
  await s.pagina.getByRole("button", { name: "Limpar" }).click();
  await s.ligacao.esperarChamada("log_limpar");
  await registrar(s, "depois da limpeza");
  await linhaCom(s, "[ui] depois da limpeza").waitFor();
  assert.deepEqual(await linhasNaTela(s), ["[diagnostico] log limpo pelo usuário", "[ui] depois da limpeza"]);
  assert.equal(await contagem(s), "2 linhas");
  assert.doesNotMatch(await s.driver.pedir("log_texto"), /antes da limpeza/);
});

it("Testar central contra o kamailio: o relatório da sonda chega pelo log", async (t) => {
  // O kamailio dos testes de pares do driver: registrador em 127.0.0.1, OPTIONS respondido com 200.
  const kam = await Kamailio.iniciar(t);
  const s = await abrirDiagnostico(t);
  const conta = {
    servidor: "127.0.0.1", porta: kam.porta, usuario: "7001", senha: kam.senha, dominio: kam.realm,
    expira: 300, transporte: "udp", auth_usuario: null,
  };
  await s.driver.pedir("sip_conectar", { conta });
  const fim = Date.now() + 10_000;
  while ((await s.driver.pedir("sip_estado")).estado !== "registrado") {
    assert.ok(Date.now() < fim, "o ramal não registrou no kamailio");
    await new Promise((r) => setTimeout(r, 100));
  }

  const botao = s.pagina.locator(".sf-log__rodape button", { hasText: /Testar central|Testando\.\.\./ });
  await botao.click();
  await s.pagina.getByRole("button", { name: "Testando..." }).waitFor();
  assert.equal(await botao.isDisabled(), true);
  const relatorio = linhaCom(s, "[sip] sondagem sob demanda:");
  await relatorio.waitFor({ timeout: 20_000 });
  await s.pagina.getByRole("button", { name: "Testar central" }).waitFor({ timeout: 20_000 });
  assert.equal(
    semCampos(await relatorio.locator(".sf-log__mensagem").textContent()),
    [
      "[sip] sondagem sob demanda:",
      `Central: 127.0.0.1:${kam.porta} · domínio SIP: ${kam.realm}`,
      `UDP ${kam.porta}: respondeu`,
      `TCP ${kam.porta}: respondeu`,
      `TLS ${kam.porta}: não estabeleceu`,
      "A central responde: o caminho de rede está aberto.",
    ].join("\n"),
  );
  assert.equal(await s.pagina.locator(".aviso.erro").count(), 0);
  const opcoes = (await kam.log()).split("\n").filter((l) => l.includes("REQ OPTIONS") && l.includes("callid=sonda"));
  assert.deepEqual(opcoes.map((l) => /proto=(\w+)/.exec(l)[1]).sort(), ["tcp", "udp"]);
  await s.fotografarTemas("diagnostico-sonda");
});

it("Testar central sem ramal conectado mostra o texto do núcleo", async (t) => {
  const s = await abrirDiagnostico(t);
  const botao = s.pagina.getByRole("button", { name: "Testar central" });
  assert.equal(await botao.getAttribute("title"), "Testa UDP, TCP e TLS a partir deste computador");
  await botao.click();
  await s.pagina.locator(".aviso.erro", { hasText: "Conecte o ramal antes de testar a central." }).waitFor();
  assert.equal(await botao.isEnabled(), true);
  await s.fotografarTemas("diagnostico-aviso");
  // Uma troca de nível que dá certo limpa o aviso.
  await s.pagina.getByLabel("Detalhamento").selectOption("detalhado");
  await s.pagina.locator(".aviso.erro").waitFor({ state: "detached" });
});
