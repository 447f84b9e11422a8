import assert from "node:assert/strict";
import { test } from "node:test";
import {
  criarAberturaDiagnostico,
  OPCOES_JANELA_DIAGNOSTICO,
  textoDoEventoDeErro,
} from "../../src/ajustes/diagnostico.js";
import { EVENTO_VERIFICAR_ATUALIZACAO, pedirVerificacao, versaoInstalada } from "../../src/ajustes/versao.js";
import { assentar } from "./moldura-apoio.js";

/** Uma casca falsa: janelas por rótulo, operações anotadas, eventos por `emitir`. */
function cascaFalsa({ janelas = ["main"], falhas = {}, aoCriar = ["created", { janela: "diagnostico" }] } = {}) {
  const ouvintes = new Map();
  const chamadas = [];
  const emitir = (nome, carga) => [...(ouvintes.get(nome) ?? [])].forEach((fn) => fn(carga));
  const casca = async (op, args) => {
    chamadas.push([op, args]);
    if (falhas[op]) throw new Error(falhas[op]);
    if (op === "webview|get_all_webviews") return janelas.map((label) => ({ label, windowLabel: label }));
    if (op === "webview|create_webview_window") {
      if (typeof aoCriar === "function") aoCriar(emitir);
      else queueMicrotask(() => emitir(aoCriar[0], aoCriar[1]));
    }
    return null;
  };
  const ouvir = (nome, fn) => {
    if (!ouvintes.has(nome)) ouvintes.set(nome, new Set());
    ouvintes.get(nome).add(fn);
    return () => ouvintes.get(nome).delete(fn);
  };
  return { casca, ouvir, chamadas, emitir, ouvintes };
}

function montar(opcoes = {}, emAplicativo = true) {
  const falsa = cascaFalsa(opcoes);
  const abertas = [];
  const estados = [];
  const abertura = criarAberturaDiagnostico({
    emAplicativo,
    casca: falsa.casca,
    ouvir: falsa.ouvir,
    abrirNoNavegador: (url, nome) => abertas.push([url, nome]),
    caminhoDaPagina: () => "/index.html",
    aoMudar: (e) => estados.push(e),
  });
  return { abertura, falsa, abertas, estados, ops: () => falsa.chamadas.map(([op]) => op) };
}

test("abrir o diagnóstico: cria uma vez, traz de volta a que existe, e as falhas no aviso do cartão", async () => {
  const PREFIXO = "Não foi possível abrir o diagnóstico: ";
  const casos = [
    ["sem janela: cria com as opções e espera o created", {}, ["webview|get_all_webviews", "webview|create_webview_window"], null],
    ["janela existente (minimizada): desminimiza, mostra e foca", { janelas: ["main", "diagnostico"] },
      ["webview|get_all_webviews", "window|unminimize", "window|show", "window|set_focus"], null],
    ["desminimizar falha: ignorado", { janelas: ["main", "diagnostico"], falhas: { "window|unminimize": "não" } },
      ["webview|get_all_webviews", "window|unminimize", "window|show", "window|set_focus"], null],
    ["mostrar falha: aviso", { janelas: ["main", "diagnostico"], falhas: { "window|show": "Nenhuma janela com o rótulo diagnostico." } },
      ["webview|get_all_webviews", "window|unminimize", "window|show"], `${PREFIXO}Nenhuma janela com o rótulo diagnostico.`],
    ["evento error com texto", { aoCriar: ["error", { janela: "diagnostico", erro: "sem memória" }] },
      ["webview|get_all_webviews", "webview|create_webview_window"], `${PREFIXO}sem memória`],
    ["evento error vazio", { aoCriar: ["error", { janela: "diagnostico", erro: "" }] },
      ["webview|get_all_webviews", "webview|create_webview_window"], `${PREFIXO}Falha ao criar a janela.`],
    ["a casca recusa a criação", { falhas: { "webview|create_webview_window": "Rótulo de janela inválido." } },
      ["webview|get_all_webviews", "webview|create_webview_window"], `${PREFIXO}Rótulo de janela inválido.`],
    ["a consulta das janelas falha", { falhas: { "webview|get_all_webviews": "recusado" } },
      ["webview|get_all_webviews"], `${PREFIXO}recusado`],
  ];
  for (const [nome, opcoes, ops, aviso] of casos) {
    const m = montar(opcoes);
    await m.abertura.abrir();
    assert.deepEqual(m.ops(), ops, nome);
    assert.equal(m.abertura.estado.aviso, aviso, nome);
    assert.equal(m.abertura.estado.abrindo, false, nome);
    for (const [op, args] of m.falsa.chamadas) {
      if (op.startsWith("window|")) assert.deepEqual(args, { label: "diagnostico" }, nome);
      if (op === "webview|create_webview_window") assert.deepEqual(args, { options: OPCOES_JANELA_DIAGNOSTICO }, nome);
    }
    // Nenhum ouvinte fica para trás.
    for (const conjunto of m.falsa.ouvintes.values()) assert.equal(conjunto.size, 0, nome);
  }
  assert.deepEqual(OPCOES_JANELA_DIAGNOSTICO, {
    label: "diagnostico", url: "index.html?janela=diagnostico", title: "Brivo Tui | Diagnóstico da linha",
    width: 1080, height: 720, minWidth: 760, minHeight: 520, center: true, resizable: true,
    maximizable: true, minimizable: true, fullscreen: false, decorations: true,
  });
});

test("uma abertura por vez: o segundo clique enquanto abre não faz nada; o created de outra janela não conta", async () => {
  let emitir;
  const m = montar({ aoCriar: (e) => (emitir = e) });
  const primeira = m.abertura.abrir();
  assert.equal(m.abertura.estado.abrindo, true);
  assert.equal(m.abertura.estado.aviso, null);
  await m.abertura.abrir();
  await assentar();
  assert.deepEqual(m.ops(), ["webview|get_all_webviews", "webview|create_webview_window"]);
  emitir("created", { janela: "outra" });
  await assentar();
  assert.equal(m.abertura.estado.abrindo, true);
  emitir("created", { janela: "diagnostico" });
  await primeira;
  assert.equal(m.abertura.estado.abrindo, false);
  // O aviso de uma falha anterior some na próxima abertura.
  const f = montar({ falhas: { "webview|get_all_webviews": "recusado" } });
  await f.abertura.abrir();
  assert.ok(f.abertura.estado.aviso);
  const segunda = f.abertura.abrir();
  assert.equal(f.abertura.estado.aviso, null);
  await segunda;
});

test("fora do aplicativo abre uma janela do navegador com o nome diagnostico", async () => {
  const m = montar({}, false);
  await m.abertura.abrir();
  assert.deepEqual(m.abertas, [["/index.html?janela=diagnostico", "diagnostico"]]);
  assert.deepEqual(m.ops(), []);
});

test("texto do evento de erro", () => {
  for (const [carga, texto] of [
    [{ janela: "diagnostico", erro: "x" }, "x"],
    ["direto", "direto"],
    [{ janela: "diagnostico" }, "Falha ao criar a janela."],
    [null, "Falha ao criar a janela."],
    ["  ", "Falha ao criar a janela."],
  ])
    assert.equal(textoDoEventoDeErro(carga), texto, JSON.stringify(carga));
});

test("versão instalada e o pedido de verificação", async () => {
  const casos = [
    [true, async () => "0.1.12", "0.1.12"],
    [true, async () => { throw new Error("falhou"); }, "dev"],
    [true, async () => "", "dev"],
    [false, async () => "0.1.12", "dev"],
  ];
  for (const [emAplicativo, casca, esperado] of casos)
    assert.equal(await versaoInstalada({ emAplicativo, casca }), esperado);
  const alvo = new EventTarget();
  const vistos = [];
  alvo.addEventListener(EVENTO_VERIFICAR_ATUALIZACAO, (e) => vistos.push(e.type));
  pedirVerificacao(alvo);
  assert.deepEqual(vistos, ["brivo-tui:verificar-atualizacao"]);
});
