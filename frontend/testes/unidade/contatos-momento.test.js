// O leitor de datas ISO 8601 do painel e o momento da chamada como a lista o mostra.
process.env.TZ = "America/Sao_Paulo";

import { test } from "node:test";
import assert from "node:assert/strict";
import { formatarMomento, lerIso8601 } from "../../src/contatos/momento.js";

const utc = (...campos) => Date.UTC(...campos);

test("lerIso8601: datas e horas com e sem fuso", () => {
  const casos = [
    ["2026-03-02T14:05:00-03:00", utc(2026, 2, 2, 17, 5)],
    ["2026-03-02T17:05:00Z", utc(2026, 2, 2, 17, 5)],
    ["2026-03-02t17:05z", utc(2026, 2, 2, 17, 5)],
    ["2026-03-02 17:05:00+00:00", utc(2026, 2, 2, 17, 5)],
    ["2026-03-02T20:35:07+0330", utc(2026, 2, 2, 17, 5, 7)],
    ["2026-03-02T19:05+02", utc(2026, 2, 2, 17, 5)],
    ["2026-03-02T17:05:00.5Z", utc(2026, 2, 2, 17, 5, 0, 500)],
    ["2026-03-02T17:05:00,123456Z", utc(2026, 2, 2, 17, 5, 0, 123)],
    ["2026-01-01T00:30:00+01:00", utc(2025, 11, 31, 23, 30)],
    ["2024-02-29T12:00:00Z", utc(2024, 1, 29, 12)],
    ["2016-12-31T23:59:60Z", utc(2016, 11, 31, 23, 59, 59)],
    // Sem fuso: a hora local (São Paulo, -03:00).
    ["2026-03-02T14:05:00", utc(2026, 2, 2, 17, 5)],
    ["  2026-03-02T14:05:00-03:00 ", utc(2026, 2, 2, 17, 5)],
  ];
  for (const [texto, esperado] of casos) assert.equal(lerIso8601(texto), esperado, texto);
});

test("lerIso8601: o que não é uma data e hora válida dá null (sem corrigir campos)", () => {
  const casos = [
    "", "ontem", "2026-03-02", "2026-03-02T14", "14:05", "2026-3-2T14:05", "20260302T140500Z",
    "2026-13-02T14:05Z", "2026-00-10T14:05Z", "2026-04-31T14:05Z", "2025-02-29T14:05Z", "2026-03-00T14:05Z",
    "2026-03-02T24:00Z", "2026-03-02T14:60Z", "2026-03-02T14:05:61Z", "2026-03-02T14:05+24:00", "2026-03-02T14:05+03:60",
    "2026-03-02T14:05:00Zlixo", "Mon, 02 Mar 2026 14:05:00 GMT", "0099-03-02T14:05Z", "+02026-03-02T14:05Z",
    null, undefined, 1772470500000,
  ];
  for (const texto of casos) assert.equal(lerIso8601(texto), null, String(texto));
});

test("formatarMomento: hora de hoje, Ontem, dia/mês, ou nada", () => {
  // Agora: 02/03/2026 00:10 em São Paulo (03:10 UTC).
  const agora = utc(2026, 2, 2, 3, 10);
  const casos = [
    ["2026-03-02T00:05:00-03:00", "00:05"],
    ["2026-03-02T02:05:00Z", "Ontem"], // 01/03 23:05 em São Paulo
    ["2026-03-01T00:00:00-03:00", "Ontem"],
    ["2026-02-28T23:59:00-03:00", "28/02"],
    ["2026-03-02T23:50:00-03:00", "23:50"],
    ["2026-03-03T00:00:00-03:00", "03/03"],
    ["2025-03-02T12:00:00-03:00", "02/03"],
    ["2026-03-02T08:07:00+05:00", "00:07"], // 03:07 UTC
    ["data ruim", ""],
    [null, ""],
  ];
  for (const [texto, esperado] of casos) assert.equal(formatarMomento(texto, agora), esperado, String(texto));
  // A virada do ano: 1º de janeiro, ontem é 31 de dezembro.
  const anoNovo = utc(2027, 0, 1, 12);
  assert.equal(formatarMomento("2026-12-31T22:00:00-03:00", anoNovo), "Ontem");
  assert.equal(formatarMomento("2026-12-30T22:00:00-03:00", anoNovo), "30/12");
});
