import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

// A ponte instala em window a função que a casca chama com os eventos; sem janela no node, uma falsa.
globalThis.window = {};
const { aplicarPreferencia, observarTemaDoSistema, preferenciaSalva, temaPreferido } = await import("../../src/tema.js");

const CHAVE = "brivo-tui.tema";

function ambiente({ guardado, escuro = false, semConsultas = false, armazenamentoQuebrado = false } = {}) {
  const dados = new Map(guardado === undefined ? [] : [[CHAVE, guardado]]);
  const ouvintes = new Set();
  const consulta = {
    get matches() {
      return escuro;
    },
    addEventListener: (_, fn) => ouvintes.add(fn),
    removeEventListener: (_, fn) => ouvintes.delete(fn),
  };
  const atributos = {};
  const quebrar = () => {
    throw new Error("SecurityError");
  };
  globalThis.localStorage = armazenamentoQuebrado
    ? { getItem: quebrar, setItem: quebrar, removeItem: quebrar }
    : { getItem: (k) => dados.get(k) ?? null, setItem: (k, v) => dados.set(k, v), removeItem: (k) => dados.delete(k) };
  globalThis.matchMedia = semConsultas ? undefined : () => consulta;
  globalThis.document = { documentElement: { setAttribute: (k, v) => (atributos[k] = v) } };
  return {
    dados,
    atributos,
    mudarSistema(novo) {
      escuro = novo;
      for (const fn of ouvintes) fn({ matches: novo });
    },
    ouvintes,
  };
}

afterEach(() => {
  delete globalThis.localStorage;
  delete globalThis.matchMedia;
  delete globalThis.document;
});

test("tema preferido e preferência salva", () => {
  const casos = [
    [{ guardado: "claro", escuro: true }, "claro", "claro"],
    [{ guardado: "escuro" }, "escuro", "escuro"],
    [{ escuro: true }, "escuro", "sistema"],
    [{}, "claro", "sistema"],
    [{ guardado: "azul", escuro: true }, "escuro", "sistema"],
    [{ semConsultas: true }, "claro", "sistema"],
    [{ armazenamentoQuebrado: true, escuro: true }, "escuro", "sistema"],
  ];
  for (const [opcoes, tema, preferencia] of casos) {
    ambiente(opcoes);
    assert.equal(temaPreferido(), tema, JSON.stringify(opcoes));
    assert.equal(preferenciaSalva(), preferencia, JSON.stringify(opcoes));
  }
});

test("aplicarPreferencia guarda, ou apaga e segue o sistema", () => {
  const a = ambiente({ guardado: "claro", escuro: true });
  assert.equal(aplicarPreferencia("sistema"), "escuro");
  assert.equal(a.dados.has(CHAVE), false);
  assert.equal(a.atributos["data-tema"], "escuro");
  assert.equal(aplicarPreferencia("claro"), "claro");
  assert.equal(a.dados.get(CHAVE), "claro");
  assert.equal(a.atributos["data-tema"], "claro");
});

test("o sistema só manda enquanto nenhum tema está guardado", () => {
  const a = ambiente();
  const vistos = [];
  const parar = observarTemaDoSistema((t) => vistos.push(t));
  a.mudarSistema(true);
  a.dados.set(CHAVE, "claro");
  a.mudarSistema(false);
  a.dados.delete(CHAVE);
  globalThis.window.brivoEvento("tema-sistema", { escuro: false });
  parar();
  a.mudarSistema(true);
  globalThis.window.brivoEvento("tema-sistema", { escuro: true });
  assert.deepEqual(vistos, ["escuro", "claro"]);
  assert.equal(a.ouvintes.size, 0);
});

test("sem consultas de mídia, observar não faz nada e devolve quem para", () => {
  ambiente({ semConsultas: true });
  const parar = observarTemaDoSistema(() => assert.fail("não deveria chamar"));
  parar();
});
