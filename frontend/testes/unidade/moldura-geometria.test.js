import assert from "node:assert/strict";
import { test } from "node:test";
import { criarGeometria, geometriaDe, reterLarguraDoUsuario } from "../../src/moldura/geometria.js";
import { assentar } from "./moldura-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

function montar({ falharEm } = {}) {
  const relogio = criarRelogio();
  const ops = [];
  // As operações chegam com o nome inteiro ("window|set_size"); o teste anota só o da janela.
  const operar = async (operacao, args) => {
    const op = operacao.replace(/^window\|/, "");
    ops.push([op, args]);
    if (op === falharEm) throw new Error("janela recusou");
    if (op === "scale_factor") return 2;
    return null;
  };
  return { relogio, ops, operar, geometria: criarGeometria({ casca: operar, agora: relogio.agora }) };
}

test("geometria por estado", async () => {
  const casos = [
    ["deslogado", { logado: false, painel: null }, [
      ["set_min_size", { width: 380, height: 560 }],
      ["set_size", { width: 480, height: 600 }],
      ["set_resizable", { value: false }],
      ["center", {}],
    ]],
    ["deslogado com painel esquecido", { logado: false, painel: "ajustes" }, [
      ["set_min_size", { width: 380, height: 560 }],
      ["set_size", { width: 480, height: 600 }],
      ["set_resizable", { value: false }],
      ["center", {}],
    ]],
    ["logado sem painel", { logado: true, painel: null }, [
      ["set_min_size", { width: 380, height: 560 }],
      ["set_size", { width: 400, height: 720 }],
      ["set_resizable", { value: true }],
    ]],
    ["contato", { logado: true, painel: "contato" }, [
      ["set_min_size", { width: 700, height: 560 }],
      ["set_size", { width: 760, height: 720 }],
      ["set_resizable", { value: true }],
    ]],
    ["histórico", { logado: true, painel: "historico" }, [
      ["set_min_size", { width: 700, height: 560 }],
      ["set_size", { width: 760, height: 720 }],
      ["set_resizable", { value: true }],
    ]],
    ["ajustes", { logado: true, painel: "ajustes" }, [
      ["set_min_size", { width: 700, height: 560 }],
      ["set_size", { width: 880, height: 720 }],
      ["set_resizable", { value: true }],
    ]],
  ];
  for (const [nome, estado, esperado] of casos) {
    const { ops, geometria } = montar();
    await geometria.ajustarJanela(estado);
    assert.deepEqual(ops, esperado, nome);
  }
});

test("um passo que falha encerra o ajuste", async () => {
  const { ops, geometria } = montar({ falharEm: "set_min_size" });
  await geometria.ajustarJanela({ logado: false, painel: null });
  assert.deepEqual(ops.map(([op]) => op), ["set_min_size"]);
});

test("um ajuste novo faz o anterior parar no passo seguinte", async () => {
  const { ops, geometria } = montar();
  const deslogado = geometria.ajustarJanela({ logado: false, painel: null });
  const logado = geometria.ajustarJanela({ logado: true, painel: null });
  await Promise.all([deslogado, logado]);
  assert.deepEqual(ops, [
    ["set_min_size", { width: 380, height: 560 }],
    ["set_min_size", { width: 380, height: 560 }],
    ["set_size", { width: 400, height: 720 }],
    ["set_resizable", { value: true }],
  ]);
});

test("a largura do usuário vale entre painéis e some no logout", async () => {
  const { relogio, ops, geometria } = montar();
  await geometria.ajustarJanela({ logado: true, painel: null });
  relogio.andar(1_000);
  geometria.aoRedimensionar(950, relogio.agora());
  const larguras = [];
  for (const painel of ["historico", null, "ajustes", "contato", null]) {
    ops.length = 0;
    await geometria.ajustarJanela({ logado: true, painel });
    larguras.push(ops.find(([op]) => op === "set_size")[1].width);
    relogio.andar(1_000);
  }
  assert.deepEqual(larguras, [950, 950, 950, 950, 950]);

  await geometria.ajustarJanela({ logado: false, painel: null });
  assert.equal(geometria.larguraRetida, null);
  ops.length = 0;
  await geometria.ajustarJanela({ logado: true, painel: null });
  assert.deepEqual(ops.find(([op]) => op === "set_size")[1], { width: 400, height: 720 });
});

test("eventos de tamanho que não são do usuário", async () => {
  const casos = [
    // [descrição, ms depois do ajuste, largura lógica, largura retida esperada]
    ["599 ms depois do nosso ajuste", 599, 950, null],
    ["600 ms depois", 600, 950, 950],
    ["a 2 px da nossa largura", 5_000, 402, null],
    ["a 2 px, com fração", 5_000, 401.6, null],
    ["a 3 px", 5_000, 403, 403],
    ["fração arredonda", 5_000, 949.5, 950],
  ];
  for (const [nome, depois, largura, esperado] of casos) {
    const { relogio, geometria } = montar();
    await geometria.ajustarJanela({ logado: true, painel: null });
    relogio.andar(depois);
    geometria.aoRedimensionar(largura, relogio.agora());
    assert.equal(geometria.larguraRetida, esperado, nome);
  }
});

test("o evento da casca vem em pixels físicos e é dividido pela escala", async () => {
  const { relogio, operar, geometria } = montar();
  const ouvintes = {};
  const ouvir = (nome, fn) => {
    ouvintes[nome] = fn;
    return () => delete ouvintes[nome];
  };
  const parar = reterLarguraDoUsuario(geometria, { ouvir, casca: operar, agora: relogio.agora });
  await geometria.ajustarJanela({ logado: true, painel: null });
  relogio.andar(1_000);
  await ouvintes.resized({ janela: "main", largura: 1900, altura: 1440 });
  await assentar();
  assert.equal(geometria.larguraRetida, 950);
  parar();
  assert.equal(ouvintes.resized, undefined);
});

test("geometriaDe ignora a largura retida deslogado", () => {
  assert.equal(geometriaDe({ logado: false, painel: null, larguraRetida: 990 }).largura, 480);
  assert.equal(geometriaDe({ logado: true, painel: "contato", larguraRetida: 700 }).largura, 760);
});
