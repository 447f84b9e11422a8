// A ponte da página (src/ponte.js) com um manipulador falso no lugar do WebKit: o que vai na
// mensagem, o que volta, e toda rejeição vira Error com o texto.
import assert from "node:assert/strict";
import { it } from "node:test";

const enviadas = [];
let responder = async () => null;
globalThis.window = {
  webkit: { messageHandlers: { brivo: { postMessage: (m) => (enviadas.push(m), responder(m)) } } },
};
const ponte = await import("../../src/ponte.js");
const { aplicativo, emSilencio } = await import("../../src/contrato.js");

it("leva {cmd, args} e devolve a resposta; operações da casca com o prefixo plugin:", async () => {
  enviadas.length = 0;
  responder = async (m) => ({ eco: m.cmd });
  assert.equal(ponte.emAplicativo, true);
  assert.deepEqual(await ponte.invocar("sip_estado"), { eco: "sip_estado" });
  assert.deepEqual(await ponte.casca("app|version"), { eco: "plugin:app|version" });
  assert.deepEqual(enviadas, [
    { cmd: "sip_estado", args: {} },
    { cmd: "plugin:app|version", args: {} },
  ]);
});

it("toda rejeição chega como Error com o texto", async () => {
  const casos = [
    ["Conecte o ramal antes de fazer uma chamada.", "Conecte o ramal antes de fazer uma chamada."],
    [new Error("nível desconhecido: xyz"), "nível desconhecido: xyz"],
    [{ message: "texto num objeto" }, "texto num objeto"],
    [42, "42"],
  ];
  for (const [motivo, texto] of casos) {
    responder = async () => {
      throw motivo;
    };
    await assert.rejects(ponte.invocar("tui_discar", { numero: "1" }), (e) => e instanceof Error && e.message === texto);
  }
});

it("operações da janela falham em silêncio", async () => {
  responder = async () => {
    throw new Error("Nenhum clique para arrastar a janela.");
  };
  assert.equal(await emSilencio(aplicativo.arrastarJanela()), undefined);
  assert.deepEqual(enviadas.at(-1), { cmd: "plugin:window|start_dragging", args: {} });
});

it("eventos da casca: cada ouvinte recebe a carga, um que falha não cala os outros, e sai quando pede", () => {
  const recebidos = [];
  const erroOriginal = console.error;
  console.error = () => {};
  try {
    const sair = ponte.ouvir("resized", (c) => recebidos.push(["a", c]));
    ponte.ouvir("resized", () => {
      throw new Error("falhou");
    });
    ponte.ouvir("resized", (c) => recebidos.push(["c", c]));
    window.brivoEvento("resized", { largura: 480 });
    sair();
    window.brivoEvento("resized", { largura: 400 });
    window.brivoEvento("created", { janela: "diagnostico" });
  } finally {
    console.error = erroOriginal;
  }
  assert.deepEqual(recebidos, [
    ["a", { largura: 480 }],
    ["c", { largura: 480 }],
    ["c", { largura: 400 }],
  ]);
});

it("fora do aplicativo todo comando falha com o mesmo texto", async () => {
  const manipulador = window.webkit;
  delete window.webkit;
  try {
    await assert.rejects(ponte.invocar("sip_estado"), { message: ponte.FORA_DO_APLICATIVO });
  } finally {
    window.webkit = manipulador;
  }
});
