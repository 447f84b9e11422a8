// O painel de chamadas: filtros, o que a lista mostra e a leitura de cada linha do histórico.
process.env.TZ = "America/Sao_Paulo";

import { test } from "node:test";
import assert from "node:assert/strict";
import { descreverChamada, filtrarHistorico, vistaDoHistorico } from "../../src/contatos/chamadas.js";

const linha = (id, direcao, status, extra = {}) => ({
  id,
  numero: "11987654321",
  direcao,
  contatoTipo: null,
  contatoNome: null,
  iniciadaEm: "2026-03-02T14:05:00-03:00",
  duracaoSeg: null,
  status,
  ...extra,
});

const HISTORICO = [
  linha(1, "entrada", "atendida"),
  linha(2, "saida", "atendida"),
  linha(3, "entrada", "nao_atendida"),
  linha(4, "saida", "falha"),
  linha(5, "entrada", "recusada"),
];

test("filtros: as linhas da direção escolhida, na ordem do painel", () => {
  const casos = [
    ["todos", [1, 2, 3, 4, 5]],
    ["entrada", [1, 3, 5]],
    ["saida", [2, 4]],
    ["outro", [1, 2, 3, 4, 5]],
  ];
  for (const [filtro, ids] of casos) assert.deepEqual(filtrarHistorico(HISTORICO, filtro).map((l) => l.id), ids, filtro);
  assert.deepEqual(filtrarHistorico(null, "todos"), []);
});

test("lista: carregando, erro, vazio ou linhas", () => {
  // historico, carregando, erro, filtro -> vista
  const casos = [
    [[], true, null, "todos", "carregando"],
    [[], true, "A API respondeu 500.", "todos", "carregando"],
    [HISTORICO, true, null, "todos", "linhas"],
    [[], false, "Entre no painel para carregar o histórico.", "todos", "erro"],
    // Uma falha com linhas carregadas antes não aparece: as linhas ficam.
    [HISTORICO, false, "A API respondeu 500.", "saida", "linhas"],
    [[linha(1, "entrada", "atendida")], false, "A API respondeu 500.", "saida", "vazio"],
    [[], false, null, "todos", "vazio"],
    [[linha(1, "entrada", "atendida")], false, null, "saida", "vazio"],
  ];
  for (const [historico, historicoCarregando, historicoErro, filtro, vista] of casos) {
    const filtradas = filtrarHistorico(historico, filtro);
    assert.equal(vistaDoHistorico({ historico, historicoCarregando, historicoErro }, filtradas), vista, JSON.stringify([historico.length, historicoCarregando, historicoErro, filtro]));
  }
});

test("linha: selo da direção, nome, linha de baixo, momento e duração", () => {
  const agora = Date.UTC(2026, 2, 2, 20, 0); // 02/03/2026 17:00 em São Paulo
  const casos = [
    [linha(1, "entrada", "atendida", { duracaoSeg: 75 }),
      ["sf-direcao", "receber"], "(11) 98765-4321", "Recebida", "14:05", "1:15"],
    [linha(2, "entrada", "nao_atendida"),
      ["sf-direcao sf-direcao--perdida", "perdida"], "(11) 98765-4321", "Recebida · Não atendida", "14:05", "0:00"],
    // Recusada pelo usuário: desenhada como perdida (o marcador não a conta: é do discador).
    [linha(3, "entrada", "recusada", { contatoNome: "Ana <b>Souza</b>", contatoTipo: "cliente", duracaoSeg: 0 }),
      ["sf-direcao sf-direcao--perdida", "perdida"], "Ana <b>Souza</b>", "Recebida · Não atendida · Cliente", "14:05", "0:00"],
    [linha(4, "saida", "nao_atendida", { contatoNome: "", contatoTipo: "tipo_novo", numero: "7002", iniciadaEm: "2026-03-01T09:00:00-03:00" }),
      ["sf-direcao sf-direcao--realizada", "enviar"], "7002", "Realizada · tipo_novo", "Ontem", "0:00"],
    [linha(5, "saida", "atendida", { contatoNome: "Beto", contatoTipo: "mae", duracaoSeg: 3725, iniciadaEm: "2026-02-27T09:00:00Z" }),
      ["sf-direcao sf-direcao--realizada", "enviar"], "Beto", "Realizada · Mãe de formando", "27/02", "62:05"],
    [linha(6, "entrada", "atendida", { iniciadaEm: "02/03/2026 14:05", duracaoSeg: 5 }),
      ["sf-direcao", "receber"], "(11) 98765-4321", "Recebida", "", "0:05"],
  ];
  for (const [l, [classe, icone], nome, detalhe, momento, duracao] of casos) {
    const d = descreverChamada(l, agora);
    assert.deepEqual(d, { direcao: { classe, icone }, nome, detalhe, momento, duracao, dica: `Discar para ${nome}` }, String(l.id));
  }
});
