// O lado da página que fala com o atualizador da casca, sobre uma ponte falsa: dentro e fora da
// janela do aplicativo, os eventos de progresso só da oferta pedida, a versão instalada e a
// linha de log das falhas.
import assert from "node:assert/strict";
import { test } from "node:test";
import { criarLadoAtualizacao, motivoDoErro } from "../../src/atualizador/atualizacao.js";

/** Uma ponte falsa: `respostas[cmd]` é o valor (ou uma função async) de cada comando. */
function ponteFalsa({ emAplicativo = true, respostas = {} } = {}) {
  const chamadas = [];
  const ouvintes = new Map();
  const responder = async (cmd, args) => {
    chamadas.push({ cmd, args });
    const r = respostas[cmd];
    if (typeof r === "function") return r(args);
    if (r === undefined) throw new Error(`${cmd}: não suportado nesta plataforma`);
    return r;
  };
  return {
    chamadas,
    ouvintes,
    emitir: (nome, carga) => [...(ouvintes.get(nome) ?? [])].forEach((f) => f(carga)),
    ponte: {
      emAplicativo,
      invocar: responder,
      casca: (op, args = {}) => responder(`plugin:${op}`, args),
      ouvir(nome, fn) {
        if (!ouvintes.has(nome)) ouvintes.set(nome, new Set());
        ouvintes.get(nome).add(fn);
        return () => ouvintes.get(nome).delete(fn);
      },
    },
  };
}

function montar(opcoes) {
  const falsa = ponteFalsa(opcoes);
  const console = [];
  const lado = criarLadoAtualizacao(falsa.ponte, (t) => console.push(t));
  return { ...falsa, console, lado };
}

test("motivoDoErro", () => {
  const casos = [
    ["texto", "texto"],
    [new Error("Não foi possível conectar."), "Não foi possível conectar."],
    [{ message: "num objeto" }, "num objeto"],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
  ];
  for (const [falha, texto] of casos) assert.equal(motivoDoErro(falha), texto, String(falha));
});

test("fora do aplicativo: nada novo, nenhum comando, versão dev, log só no console", async () => {
  const { lado, chamadas, console } = montar({ emAplicativo: false, respostas: { "plugin:updater|check": { id: 1 } } });
  assert.equal(await lado.verificarAtualizacao(), null);
  await lado.reiniciarApp();
  assert.equal(await lado.versaoInstalada(), "dev");
  await lado.registrarNoLog("[atualizacao] falha ao verificar: x");
  assert.deepEqual(chamadas, []);
  assert.deepEqual(console, ["[atualizacao] falha ao verificar: x"]);
});

test("verificar: null sem versão nova; a oferta com notas e data só quando não vazias", async () => {
  const casos = [
    ["sem versão nova", null, null],
    [
      "oferta completa",
      { id: 3, versao: "0.2.0", versaoAtual: "0.1.12", notas: "Chamadas em espera.", data: "2026-12-01T12:00:00Z" },
      { versao: "0.2.0", versaoAtual: "0.1.12", notas: "Chamadas em espera.", data: "2026-12-01T12:00:00Z", bruta: { id: 3 } },
    ],
    [
      "notas e data vazias ficam de fora",
      { id: 4, versao: "0.2.0", versaoAtual: "0.1.12", notas: "", data: "" },
      { versao: "0.2.0", versaoAtual: "0.1.12", bruta: { id: 4 } },
    ],
  ];
  for (const [caso, oferta, esperado] of casos) {
    const { lado, chamadas } = montar({ respostas: { "plugin:updater|check": oferta } });
    assert.deepEqual(await lado.verificarAtualizacao(), esperado, caso);
    assert.deepEqual(chamadas, [{ cmd: "plugin:updater|check", args: {} }], caso);
  }
  const { lado } = montar({ respostas: { "plugin:updater|check": async () => { throw new Error("Sem rede."); } } });
  await assert.rejects(lado.verificarAtualizacao(), { message: "Sem rede." });
});

test("baixar e instalar: cada evento da oferta dá o progresso; os de outra oferta não", async () => {
  let concluir;
  const falsa = montar({
    respostas: { "plugin:updater|download_and_install": () => new Promise((r, f) => (concluir = { r, f })) },
  });
  const vistos = [];
  const feito = falsa.lado.baixarEInstalar({ versao: "0.2.0", bruta: { id: 9 } }, (p) => vistos.push(p));
  assert.deepEqual(falsa.chamadas, [{ cmd: "plugin:updater|download_and_install", args: { id: 9 } }]);
  falsa.emitir("atualizacao", { id: 9, event: "Started", data: { contentLength: 1000 } });
  falsa.emitir("atualizacao", { id: 8, event: "Progress", data: { chunkLength: 999 } });
  falsa.emitir("atualizacao", { id: 9, event: "Progress", data: { chunkLength: 250 } });
  falsa.emitir("atualizacao", null);
  falsa.emitir("atualizacao", { id: 9, event: "Finished" });
  concluir.r(null);
  await feito;
  assert.deepEqual(vistos, [
    { baixado: 0, total: 1000, fracao: 0 },
    { baixado: 250, total: 1000, fracao: 0.25 },
    { baixado: 250, total: 1000, fracao: 0.25 },
  ]);
  // Terminado, ninguém mais ouve.
  assert.equal(falsa.ouvintes.get("atualizacao").size, 0);

  // A falha da casca chega como veio, e o ouvinte também sai.
  const outra = montar({ respostas: {} });
  await assert.rejects(outra.lado.baixarEInstalar({ bruta: { id: 1 } }, () => {}), {
    message: "plugin:updater|download_and_install: não suportado nesta plataforma",
  });
  assert.equal(outra.ouvintes.get("atualizacao").size, 0);
});

test("no aplicativo: versão da casca (dev numa falha), reinício pedido, log no núcleo sem propagar falha", async () => {
  const casos = [
    ["versão da casca", { "plugin:app|version": "0.1.12" }, "0.1.12"],
    ["casca falha", {}, "dev"],
    ["resposta vazia", { "plugin:app|version": "" }, "dev"],
  ];
  for (const [caso, respostas, versao] of casos) assert.equal(await montar({ respostas }).lado.versaoInstalada(), versao, caso);

  const { lado, chamadas, console } = montar({ respostas: { "plugin:process|restart": null } });
  await lado.reiniciarApp();
  // log_registrar sem resposta roteirizada falha: a falha é engolida, a linha do console fica.
  await lado.registrarNoLog("[atualizacao] falha ao instalar 0.2.0: Sem rede.");
  assert.deepEqual(chamadas, [
    { cmd: "plugin:process|restart", args: {} },
    { cmd: "log_registrar", args: { nivel: "erro", mensagem: "[atualizacao] falha ao instalar 0.2.0: Sem rede." } },
  ]);
  assert.deepEqual(console, ["[atualizacao] falha ao instalar 0.2.0: Sem rede."]);
});
