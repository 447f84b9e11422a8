// O progresso do download montado dos eventos da casca, e a porcentagem que o diálogo mostra.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PROGRESSO_INICIAL, porcentagem, somarEvento } from "../../src/atualizador/progresso.js";

const inicio = (contentLength) => ({ id: 1, event: "Started", data: contentLength === undefined ? {} : { contentLength } });
const pedaco = (chunkLength) => ({ id: 1, event: "Progress", data: { chunkLength } });
const fim = { id: 1, event: "Finished" };

test("progresso depois de cada sequência de eventos", () => {
  // [caso, eventos, {baixado, total, fracao}, porcentagem]
  const casos = [
    ["nenhum evento", [], { baixado: 0, total: 0, fracao: 0 }, 0],
    ["1.000 anunciados, 250 recebidos", [inicio(1000), pedaco(100), pedaco(150)], { baixado: 250, total: 1000, fracao: 0.25 }, 25],
    ["arredonda para o inteiro mais próximo", [inicio(1000), pedaco(125)], { baixado: 125, total: 1000, fracao: 0.125 }, 13],
    ["tamanho não anunciado: total 0 até o fim", [inicio(), pedaco(400)], { baixado: 400, total: 0, fracao: 0 }, 0],
    ["Finished fecha o total não anunciado", [inicio(), pedaco(400), fim], { baixado: 400, total: 400, fracao: 1 }, 100],
    ["Finished não mexe num total anunciado", [inicio(1000), pedaco(400), fim], { baixado: 400, total: 1000, fracao: 0.4 }, 40],
    ["mais bytes que os anunciados ficam em 100 %", [inicio(1000), pedaco(800), pedaco(700)], { baixado: 1500, total: 1000, fracao: 1 }, 100],
    ["Finished sem bytes e sem tamanho: continua sem total", [inicio(), fim], { baixado: 0, total: 0, fracao: 0 }, 0],
    ["Progress antes de Started também soma", [pedaco(10), inicio(100)], { baixado: 10, total: 100, fracao: 0.1 }, 10],
    ["tamanho 0 anunciado vale como não anunciado", [inicio(0), pedaco(5)], { baixado: 5, total: 0, fracao: 0 }, 0],
    ["números que não são bytes contam 0", [inicio(-5), pedaco("9"), pedaco(2.5), pedaco(null), pedaco(3)], { baixado: 3, total: 0, fracao: 0 }, 0],
    ["tipo desconhecido não muda os números", [inicio(10), pedaco(5), { id: 1, event: "Outro", data: { chunkLength: 5 } }], { baixado: 5, total: 10, fracao: 0.5 }, 50],
  ];
  for (const [caso, eventos, esperado, pct] of casos) {
    const progresso = eventos.reduce(somarEvento, PROGRESSO_INICIAL);
    assert.deepEqual(progresso, esperado, caso);
    assert.equal(porcentagem(progresso), pct, caso);
  }
  assert.equal(porcentagem(null), 0, "sem progresso");
});
