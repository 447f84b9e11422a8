import assert from "node:assert/strict";
import { test } from "node:test";
import { criarVigia } from "../../src/moldura/vigia.js";
import { criarRelogio } from "./relogio-falso.js";

function montar() {
  // O vigia compara com a hora do relógio de parede: começa numa data de verdade, não no zero.
  const relogio = criarRelogio(1_700_000_000_000);
  const online = new Set();
  const estado = { travado: false, reconexoes: [] };
  const vigia = criarVigia({
    agora: relogio.agora,
    repetir: relogio.repetir,
    ouvirOnline: (fn) => {
      online.add(fn);
      return () => online.delete(fn);
    },
    travado: () => estado.travado,
    reconectar: () => estado.reconexoes.push(relogio.agora()),
  });
  const voltarRede = () => [...online].forEach((fn) => fn());
  return { relogio, vigia, estado, voltarRede, online };
}

const MIN = 60_000;

test("o vigia, passo a passo", () => {
  // Cada caso é um roteiro; o valor é quantas reconexões automáticas saíram.
  const casos = [
    ["acordado e com rede: nada", ({ vigia, relogio }) => {
      vigia.armar();
      relogio.andar(30 * MIN);
    }, 0],
    ["dormiu 10 min: o primeiro tique depois reconecta uma vez", ({ vigia, relogio }) => {
      vigia.armar();
      relogio.andar(MIN);
      relogio.saltar(10 * MIN);
      relogio.andar(0);
      relogio.andar(5 * MIN);
    }, 1],
    ["dois sonos seguidos: um por despertar", ({ vigia, relogio }) => {
      vigia.armar();
      relogio.saltar(10 * MIN);
      relogio.andar(0);
      relogio.saltar(4 * MIN);
      relogio.andar(0);
    }, 2],
    ["'online' dentro de 60 s da reconexão: nada", ({ vigia, relogio, voltarRede }) => {
      vigia.armar();
      relogio.saltar(10 * MIN);
      relogio.andar(0);
      relogio.andar(59_999);
      voltarRede();
    }, 1],
    ["'online' depois de 60 s: reconecta", ({ vigia, relogio, voltarRede }) => {
      vigia.armar();
      relogio.saltar(10 * MIN);
      relogio.andar(0);
      relogio.andar(MIN);
      voltarRede();
    }, 2],
    ["tique a 180 s exatos não é sono", ({ vigia, relogio }) => {
      vigia.armar();
      relogio.saltar(3 * MIN - MIN);
      relogio.andar(MIN);
    }, 0],
    ["com conexão em voo: nada", ({ vigia, voltarRede, estado }) => {
      vigia.armar();
      estado.travado = true;
      voltarRede();
    }, 0],
    ["desarmado: 'online' não faz nada", ({ vigia, voltarRede }) => {
      vigia.armar();
      vigia.desarmar();
      voltarRede();
    }, 0],
    ["o espaço de 60 s sobrevive ao desarme", ({ vigia, voltarRede, relogio }) => {
      vigia.armar();
      voltarRede();
      vigia.desarmar();
      relogio.andar(30_000);
      vigia.armar();
      voltarRede();
    }, 1],
    ["rearmar começa o relógio de novo", ({ vigia, relogio }) => {
      vigia.armar();
      relogio.andar(2 * MIN);
      vigia.desarmar();
      relogio.saltar(10 * MIN);
      vigia.armar();
      relogio.andar(MIN);
    }, 0],
  ];
  for (const [nome, roteiro, esperado] of casos) {
    const montado = montar();
    roteiro(montado);
    assert.equal(montado.estado.reconexoes.length, esperado, nome);
  }
});

test("desarmar para o tique e o ouvinte", () => {
  const { vigia, relogio, online } = montar();
  vigia.armar();
  vigia.armar();
  assert.equal(relogio.pendentes(), 1);
  assert.equal(online.size, 1);
  vigia.desarmar();
  assert.equal(relogio.pendentes(), 0);
  assert.equal(online.size, 0);
  assert.equal(vigia.armado, false);
});
