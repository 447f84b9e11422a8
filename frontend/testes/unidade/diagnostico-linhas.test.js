import assert from "node:assert/strict";
import { test } from "node:test";

import { CHAVE_NIVEL, MAXIMO_NA_TELA } from "../../src/diagnostico/constantes.js";
import {
  acrescentarLinhas,
  classeNivel,
  filtrarLinhas,
  guardarNivel,
  hora,
  lerNivel,
  textoContagem,
  textoVazio,
} from "../../src/diagnostico/linhas.js";

// As horas locais dos casos são as de UTC.
process.env.TZ = "UTC";

const linha = (id, mensagem = `linha ${id}`, origem = "app_tui_lib", nivel = "INFO") => ({
  id,
  em: 1_700_000_000_000 + id,
  nivel,
  origem,
  mensagem,
});
const ids = (de, ate) => Array.from({ length: ate - de + 1 }, (_, i) => de + i);
const faixa = (de, ate) => ids(de, ate).map((id) => linha(id));

test("acrescentar o que chegou: só ids novos, cortado nas últimas 600", () => {
  const casos = [
    ["resposta vazia: nada muda", { linhas: faixa(1, 3), ultimoId: 3 }, [], ids(1, 3), 3],
    ["resposta nula: nada muda", { linhas: [], ultimoId: 0 }, null, [], 0],
    ["acrescenta no fim", { linhas: faixa(1, 3), ultimoId: 3 }, faixa(4, 5), ids(1, 5), 5],
    ["650 numa leitura: as 600 mais novas", { linhas: [], ultimoId: 0 }, faixa(1, 650), ids(51, 650), 650],
    ["590 na tela + 20 novas: as 600 últimas", { linhas: faixa(1, 590), ultimoId: 590 }, faixa(591, 610), ids(11, 610), 610],
    ["duas leituras em voo: o repetido não entra de novo", { linhas: faixa(1, 5), ultimoId: 5 }, faixa(3, 8), ids(1, 8), 8],
    ["só repetidas: nada muda", { linhas: faixa(1, 5), ultimoId: 5 }, faixa(2, 5), ids(1, 5), 5],
    ["depois de limpar (último id 0) ids altos entram", { linhas: [], ultimoId: 0 }, faixa(901, 902), [901, 902], 902],
  ];
  for (const [nome, antes, resposta, esperadas, ultimo] of casos) {
    const depois = acrescentarLinhas(antes, resposta);
    assert.deepEqual(depois.linhas.map((l) => l.id), esperadas, nome);
    assert.equal(depois.ultimoId, ultimo, nome);
    assert.ok(depois.linhas.length <= MAXIMO_NA_TELA, nome);
  }
  const antes = { linhas: faixa(1, 2), ultimoId: 2 };
  assert.equal(acrescentarLinhas(antes, []).linhas, antes.linhas, "sem novidade o array é o mesmo");
});

test("filtro e contagem", () => {
  const linhas = [
    linha(1, "[sip] REGISTER enviado", "app_tui_lib"),
    linha(2, "INVITE para 7002", "app_tui_lib::sip::chamada"),
    linha(3, "dispositivo padrão escolhido", "app_tui_lib::audio"),
    linha(4, "<b>não é marcação</b>", "app_tui_lib"),
  ];
  const casos = [
    ["vazio: todas", "", [1, 2, 3, 4], "4 linhas"],
    ["só brancos: todas, sem ' de '", "   \t ", [1, 2, 3, 4], "4 linhas"],
    ["'SIP' pega [sip] da mensagem e sip da origem", "SIP", [1, 2], "2 de 4 linhas"],
    ["brancos nas pontas não contam", "  invite ", [2], "1 de 4 linhas"],
    ["origem", "AUDIO", [3], "1 de 4 linhas"],
    ["nada bate", "xyz", [], "0 de 4 linhas"],
    ["texto com < e > é só texto", "<b>", [4], "1 de 4 linhas"],
  ];
  for (const [nome, filtro, esperadas, contagem] of casos) {
    const mostradas = filtrarLinhas(linhas, filtro);
    assert.deepEqual(mostradas.map((l) => l.id), esperadas, nome);
    assert.equal(textoContagem(mostradas.length, linhas.length, filtro), contagem, nome);
  }
  assert.equal(textoVazio(0), "Nada registrado ainda. Faça ou receba uma chamada.");
  assert.equal(textoVazio(3), "Nenhuma linha bate com o filtro.");
  // O núcleo de hoje responde o nível em minúsculas ("warn"); a classe é a mesma.
  assert.deepEqual(["WARN", "warn", "INFO", "ERROR", "TRACE"].map(classeNivel), [
    "sf-log__linha--warn",
    "sf-log__linha--warn",
    "sf-log__linha--info",
    "sf-log__linha--error",
    "sf-log__linha--trace",
  ]);
});

test("hora local de cada linha", () => {
  const casos = [
    [Date.UTC(2026, 11, 17, 9, 5, 7, 42), "09:05:07.042"],
    [Date.UTC(2026, 11, 17, 23, 59, 59, 999), "23:59:59.999"],
    [Date.UTC(2026, 11, 17, 0, 0, 0, 0), "00:00:00.000"],
    [NaN, ""],
    [Infinity, ""],
    [9e15, ""],
    ["1700000000000", ""],
    [null, ""],
  ];
  for (const [ms, esperado] of casos) assert.equal(hora(ms), esperado, String(ms));
});

test("nível guardado", () => {
  const armazenamento = (valor, { quebrado = false } = {}) => {
    const dados = new Map(valor === undefined ? [] : [[CHAVE_NIVEL, valor]]);
    return {
      dados,
      getItem: (k) => {
        if (quebrado) throw new Error("negado");
        return dados.has(k) ? dados.get(k) : null;
      },
      setItem: (k, v) => {
        if (quebrado) throw new Error("negado");
        dados.set(k, v);
      },
    };
  };
  const casos = [
    ["ausente", armazenamento(undefined), "normal"],
    ["tudo", armazenamento("tudo"), "tudo"],
    ["silencioso", armazenamento("silencioso"), "silencioso"],
    ["texto desconhecido", armazenamento("verboso"), "normal"],
    ["armazenamento que recusa", armazenamento("tudo", { quebrado: true }), "normal"],
    ["sem armazenamento", null, "normal"],
  ];
  for (const [nome, a, esperado] of casos) assert.equal(lerNivel(a), esperado, nome);

  const a = armazenamento(undefined);
  guardarNivel(a, "detalhado");
  assert.equal(a.dados.get("brivo-tui.log-nivel"), "detalhado");
  assert.doesNotThrow(() => guardarNivel(armazenamento(undefined, { quebrado: true }), "tudo"));
});
