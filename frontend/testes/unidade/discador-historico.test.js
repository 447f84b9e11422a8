import { test } from "node:test";
import assert from "node:assert/strict";
import { criarHistorico, PERIODO_HISTORICO_MS } from "../../src/discador/historico.js";
import { adiada } from "./discador-apoio.js";
import { criarRelogio, esvaziarFila } from "./relogio-falso.js";

function montar() {
  const relogio = criarRelogio();
  const pedidos = [];
  const acoes = [];
  const historico = criarHistorico({
    relogio,
    pedir: () => {
      const p = adiada();
      pedidos.push(p);
      return p.promessa;
    },
    despachar: (acao) => acoes.push(acao),
  });
  return { relogio, pedidos, acoes, historico };
}

test("histórico: carrega ao mostrar com indicador e a cada 20 s sem", async () => {
  const { relogio, pedidos, acoes, historico } = montar();
  historico.iniciar();
  assert.deepEqual(acoes, [{ tipo: "historico_inicio", comIndicador: true }]);
  await relogio.avancar(PERIODO_HISTORICO_MS - 1);
  assert.equal(pedidos.length, 1);
  await relogio.avancar(1);
  assert.equal(pedidos.length, 2);
  assert.deepEqual(acoes.at(-1), { tipo: "historico_inicio", comIndicador: false });
  historico.parar();
  await relogio.avancar(PERIODO_HISTORICO_MS * 2);
  assert.equal(pedidos.length, 2);
});

test("histórico: uma carga velha que responde depois de uma nova cai, sucesso ou falha", async () => {
  const { pedidos, acoes, historico } = montar();
  historico.atualizar(false);
  historico.atualizar(false);
  historico.atualizar(false);
  await esvaziarFila();
  pedidos[1].resolver([{ id: 2 }]);
  await esvaziarFila();
  pedidos[0].resolver([{ id: 1 }]);
  pedidos[2].rejeitar(new Error("A API respondeu 500."));
  await esvaziarFila();
  const respostas = acoes.filter((a) => a.tipo !== "historico_inicio");
  assert.deepEqual(respostas, [
    { tipo: "historico_resposta", lista: [{ id: 2 }] },
    { tipo: "historico_falha", erro: "A API respondeu 500." },
  ]);
});
