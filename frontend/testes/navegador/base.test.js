// A base dos testes da página: a página embutida carrega do servidor de teste sob a política de
// conteúdo de verdade (o script de tema antes da pintura passa pelo hash, um script inline sem
// hash não passa), a ponte leva os comandos do núcleo ao driver e os da casca à casca de teste,
// o texto de erro do núcleo chega como e.message, respostas roteirizadas valem, a casca levanta
// os eventos, e a fonte Inter vem da própria página. Os testes da ponte e da casca rodam sem os
// scripts do aplicativo (semAplicativo), para só os comandos do teste passarem por elas.
import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { it } from "node:test";

import { usarPagina } from "./apoio/index.js";

const suite = usarPagina();

/** postMessage da página como ponte.js o faz; devolve {ok} ou {erro, eErro}. */
function pedirPelaPagina(pagina, cmd, args = {}) {
  return pagina.evaluate(
    ([c, a]) =>
      window.webkit.messageHandlers.brivo.postMessage({ cmd: c, args: a }).then(
        (ok) => ({ ok }),
        (e) => ({ erro: e.message, eErro: e instanceof Error }),
      ),
    [cmd, args],
  );
}

it("carrega sob a política de conteúdo, com o tema posto antes da pintura", async (t) => {
  const casos = [
    { opcoes: {}, tema: "claro" },
    { opcoes: { esquema: "dark" }, tema: "escuro" },
    { opcoes: { tema: "escuro" }, tema: "escuro" },
    { opcoes: { tema: "claro", esquema: "dark" }, tema: "claro" },
  ];
  for (const caso of casos) {
    const s = await suite.abrir(t, { ...caso.opcoes, carregar: false });
    const resposta = await s.pagina.goto(s.url);
    const cabecalhos = resposta.headers();
    assert.match(cabecalhos["content-security-policy"], /^default-src 'self'; script-src 'self' 'sha256-[^']+'/);
    assert.equal(cabecalhos["content-type"], "text/html");
    await s.esperarPintura();
    const tema = await s.pagina.evaluate(() => document.documentElement.getAttribute("data-tema"));
    assert.equal(tema, caso.tema, JSON.stringify(caso.opcoes));
    // Cada recurso que a página carregou veio do servidor de teste com a mesma política.
    const recursos = await s.pagina.evaluate(() => performance.getEntriesByType("resource").map((r) => r.name));
    assert.ok(recursos.some((r) => /\/assets\/.+\.js$/.test(r)), recursos.join(", "));
    await s.fechar();
  }
});

it("um script inline sem hash é recusado pela política, e a violação é vista", async (t) => {
  const s = await suite.abrir(t, { permitirErros: true });
  await s.esperarPintura();
  await s.pagina.evaluate(() => {
    const script = document.createElement("script");
    script.textContent = "window.__rodou = true;";
    document.head.appendChild(script);
  });
  await s.pagina.waitForFunction(() => true);
  assert.equal(await s.pagina.evaluate(() => window.__rodou), undefined);
  assert.ok(s.violacoes.some((v) => v.diretiva.startsWith("script-src")), JSON.stringify(s.violacoes));
  assert.throws(() => s.conferirSemErros());
});

it("a ponte leva os comandos ao núcleo e à casca, e os erros chegam com o texto do núcleo", async (t) => {
  const s = await suite.abrir(t, { semAplicativo: true });
  assert.deepEqual(await pedirPelaPagina(s.pagina, "plugin:app|version"), { ok: "0.1.12" });
  assert.deepEqual(await pedirPelaPagina(s.pagina, "sip_estado"), { ok: { estado: "desconectado" } });
  // O texto de cada falha é exatamente o que o driver respondeu, num Error.
  for (const [cmd, args] of [
    ["tui_discar", { numero: "1140028922" }],
    ["log_nivel", { nivel: "xyz" }],
    ["nao_existe", {}],
  ]) {
    const direto = await s.driver.enviar({ cmd, args });
    assert.ok(direto.erro, JSON.stringify(direto));
    assert.deepEqual(await pedirPelaPagina(s.pagina, cmd, args), { erro: direto.erro, eErro: true });
  }
  assert.deepEqual(await pedirPelaPagina(s.pagina, "plugin:window|set_size", { width: 0 }), {
    erro: "set_size precisa de width e height positivos.",
    eErro: true,
  });
  assert.deepEqual(
    s.ligacao.chamadas.map((c) => c.cmd),
    ["plugin:app|version", "sip_estado", "tui_discar", "log_nivel", "nao_existe", "plugin:window|set_size"],
  );
  assert.deepEqual(s.ligacao.chamadasDe("tui_discar")[0].args, { numero: "1140028922" });
  const mensagem = await s.pagina.evaluate(() =>
    window.webkit.messageHandlers.brivo.postMessage("texto").catch((e) => e.message),
  );
  assert.equal(mensagem, "A mensagem não é um objeto JSON válido.");
});

it("respostas roteirizadas: valor, erro e a de verdade atrasada", async (t) => {
  const s = await suite.abrir(t, { semAplicativo: true, respostas: { painel_usuario: { erro: "Sessão expirada." } } });
  assert.deepEqual(await pedirPelaPagina(s.pagina, "painel_usuario"), { erro: "Sessão expirada.", eErro: true });
  s.ligacao.roteirizar("tui_pendente", { ok: "1140028922" });
  assert.deepEqual(await pedirPelaPagina(s.pagina, "tui_pendente"), { ok: "1140028922" });
  let soltar;
  const solta = new Promise((r) => (soltar = r));
  const desfazer = s.ligacao.roteirizar("sip_estado", async (_args, chamada) => {
    await solta;
    return chamada.real();
  });
  const pedido = pedirPelaPagina(s.pagina, "sip_estado");
  const chamada = await s.ligacao.esperarChamada("sip_estado", { respondida: false });
  assert.equal(chamada.resposta, null);
  soltar();
  assert.deepEqual(await pedido, { ok: { estado: "desconectado" } });
  assert.deepEqual(chamada.resposta, { ok: { estado: "desconectado" } });
  assert.equal(chamada.roteirizado, true);
  desfazer();
  assert.deepEqual(await pedirPelaPagina(s.pagina, "sip_estado"), { ok: { estado: "desconectado" } });
  assert.equal(s.ligacao.chamadasDe("sip_estado")[1].roteirizado, false);
});

it("a casca: notificação anotada, tamanho da janela com \"resized\", janela criada com \"created\"", async (t) => {
  const s = await suite.abrir(t, { semAplicativo: true });
  await s.pagina.evaluate(() => {
    window.__eventos = [];
    const anterior = window.brivoEvento;
    window.brivoEvento = (nome, carga) => {
      window.__eventos.push([nome, carga]);
      if (anterior) anterior(nome, carga);
    };
  });
  assert.deepEqual(await pedirPelaPagina(s.pagina, "plugin:notification|notify", { title: "Brivo Tui", body: "Oi" }), {
    ok: null,
  });
  assert.deepEqual(s.casca.notificacoes, [{ title: "Brivo Tui", body: "Oi" }]);

  await pedirPelaPagina(s.pagina, "plugin:window|set_size", { width: 400, height: 720 });
  await s.pagina.waitForFunction(() => window.__eventos.length === 1);
  assert.deepEqual(await s.pagina.evaluate(() => [innerWidth, innerHeight]), [400, 720]);
  assert.deepEqual(await pedirPelaPagina(s.pagina, "plugin:window|inner_size"), { ok: { width: 400, height: 720 } });

  const opcoes = { label: "diagnostico", url: "index.html?janela=diagnostico", title: "Diagnóstico", width: 1080 };
  assert.deepEqual(await pedirPelaPagina(s.pagina, "plugin:webview|create_webview_window", { options: opcoes }), {
    ok: null,
  });
  await s.pagina.waitForFunction(() => window.__eventos.length === 2);
  assert.deepEqual(await s.pagina.evaluate(() => window.__eventos), [
    ["resized", { janela: "main", largura: 400, altura: 720 }],
    ["created", { janela: "diagnostico" }],
  ]);
  await s.emitir("tema-sistema", { escuro: true });
  assert.deepEqual(await s.pagina.evaluate(() => window.__eventos[2]), ["tema-sistema", { escuro: true }]);
});

it("a fonte Inter vem da página (font/woff2, sob a política) e o texto é desenhado nela", async (t) => {
  const s = await suite.abrir(t, { carregar: false });
  const fontes = [];
  s.pagina.on("response", (r) => {
    if (new URL(r.url()).pathname.endsWith(".woff2"))
      fontes.push({ tipo: r.headers()["content-type"], politica: /^default-src 'self';/.test(r.headers()["content-security-policy"]) });
  });
  await s.carregar();
  await s.esperarPintura();
  const desenho = await s.pagina.evaluate(async () => {
    await document.fonts.ready;
    const carregada = [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Inter" && f.status === "loaded");
    // Larguras diferentes das da fonte sans-serif do sistema, a que a página cairia sem a Inter.
    const contexto = document.createElement("canvas").getContext("2d");
    const largura = (fonte) => {
      contexto.font = fonte;
      return contexto.measureText("Diagnóstico da linha 0123456789").width;
    };
    return { carregada, diferente: Math.abs(largura("700 40px Inter") - largura("700 40px sans-serif")) > 1 };
  });
  assert.deepEqual(desenho, { carregada: true, diferente: true });
  assert.deepEqual(fontes, [{ tipo: "font/woff2", politica: true }]);
});

it("fotos nos dois temas em artefatos/telas", async (t) => {
  const s = await suite.abrir(t);
  await s.esperarPintura();
  const arquivos = await s.fotografarTemas("base-inicio");
  assert.equal(arquivos.length, 2);
  for (const arquivo of arquivos) assert.ok(existsSync(arquivo) && statSync(arquivo).size > 0, arquivo);
  assert.equal(await s.pagina.evaluate(() => document.documentElement.getAttribute("data-tema")), "claro");
});

it("o relógio da página: instalado antes da carga, pausado depois da primeira pintura", async (t) => {
  const s = await suite.abrir(t, { relogio: { time: new Date("2026-03-02T12:00:00-03:00") } });
  await s.esperarPintura();
  await s.pagina.clock.pauseAt(new Date("2026-03-02T12:00:10-03:00"));
  await s.pagina.evaluate(() => {
    window.__disparou = 0;
    setTimeout(() => (window.__disparou += 1), 450);
  });
  await s.pagina.clock.runFor(449);
  assert.equal(await s.pagina.evaluate(() => window.__disparou), 0);
  await s.pagina.clock.runFor(1);
  assert.equal(await s.pagina.evaluate(() => window.__disparou), 1);

  // Uma resposta do driver (tempo real) que um temporizador da página (relógio falso) espera.
  await s.pagina.evaluate(() => {
    window.webkit.messageHandlers.brivo
      .postMessage({ cmd: "sip_estado", args: {} })
      .then((e) => setTimeout(() => (window.__estado = e.estado), 100));
  });
  const andou = await s.andarAte(() => window.__estado === "desconectado");
  assert.ok(andou >= 100, String(andou));
});
