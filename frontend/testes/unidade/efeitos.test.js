import assert from "node:assert/strict";
import { test } from "node:test";
import { agendadorDeEfeitos, PRAZO_DOS_EFEITOS } from "../../src/comum/efeitos.js";
import { criarRelogio } from "./relogio-falso.js";

function montar({ perdeOTimerDoQuadro = false } = {}) {
  const relogio = criarRelogio();
  const quadros = [];
  // O relógio que perde o timer pedido de dentro do quadro, como o WebKitGTK logo depois de recarregar.
  let dentroDoQuadro = false;
  const relogioDaPagina = {
    ...relogio,
    depois: (funcao, ms) => (perdeOTimerDoQuadro && dentroDoQuadro ? () => {} : relogio.depois(funcao, ms)),
  };
  const pintar = () => {
    dentroDoQuadro = true;
    for (const f of quadros.splice(0)) f();
    dentroDoQuadro = false;
  };
  let rodadas = 0;
  agendadorDeEfeitos(relogioDaPagina, (f) => quadros.push(f))(() => rodadas++);
  return { relogio, pintar, rodadas: () => rodadas };
}

test("os efeitos rodam uma vez depois do quadro, e o prazo não roda de novo", () => {
  const m = montar();
  m.relogio.andar(5);
  m.pintar();
  assert.equal(m.rodadas(), 0, "só depois do timer que o quadro pede");
  m.relogio.andar(0);
  assert.equal(m.rodadas(), 1);
  m.relogio.andar(PRAZO_DOS_EFEITOS * 2);
  assert.equal(m.rodadas(), 1);
  assert.equal(m.relogio.pendentes(), 0);
});

test("sem quadro, ou com o timer do quadro perdido, os efeitos rodam no prazo", () => {
  for (const caso of [{ pinta: false }, { pinta: true, perdeOTimerDoQuadro: true }]) {
    const m = montar(caso);
    if (caso.pinta) m.pintar();
    m.relogio.andar(PRAZO_DOS_EFEITOS - 1);
    assert.equal(m.rodadas(), 0, JSON.stringify(caso));
    m.relogio.andar(1);
    assert.equal(m.rodadas(), 1, JSON.stringify(caso));
    m.pintar();
    m.relogio.andar(PRAZO_DOS_EFEITOS);
    assert.equal(m.rodadas(), 1, JSON.stringify(caso));
  }
});
