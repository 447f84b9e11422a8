import { test } from "node:test";
import assert from "node:assert/strict";
import {
  contarDigitos,
  formatarDuracao,
  formatarEntrada,
  formatarNumero,
  iniciaisAvatar,
  limparEntradaTelefonica,
  rotuloTipo,
  urlFotoSegura,
} from "../../src/comum/numero.js";

test("formatarNumero: 11 e 10 dígitos formatados, o resto como veio", () => {
  const casos = [
    ["11987654321", "(11) 98765-4321"],
    ["1140028922", "(11) 4002-8922"],
    ["(11) 4002-8922", "(11) 4002-8922"],
    ["+55 11 4002-8922", "+55 11 4002-8922"], // 12 dígitos: o texto, não os dígitos
    ["4002-8922", "4002-8922"],
    ["1001", "1001"],
    ["", ""],
    [null, ""],
    ["desconhecido", "desconhecido"],
  ];
  for (const [entrada, esperado] of casos) assert.equal(formatarNumero(entrada), esperado, String(entrada));
});

test("formatarEntrada: formata só números de 10 ou 11 dígitos sem *, # ou +", () => {
  const casos = [
    ["1140028922", "(11) 4002-8922"],
    ["11987654321", "(11) 98765-4321"],
    ["114002892", "114002892"],
    ["114002892212", "114002892212"],
    ["1140028922#", "1140028922#"],
    ["+551140028922", "+551140028922"],
    ["*1140028922", "*1140028922"],
  ];
  for (const [entrada, esperado] of casos) assert.equal(formatarEntrada(entrada), esperado, entrada);
});

test("limparEntradaTelefonica: colar um número formatado deixa só dígitos, *, # e +", () => {
  const casos = [
    ["(11) 4002-8922", "1140028922"],
    ["+55 (11) 4002.8922", "+551140028922"],
    ["*21#", "*21#"],
    ["abc 12\tx3", "123"],
    ["١٢٣", ""], // dígitos não ASCII não passam
  ];
  for (const [entrada, esperado] of casos) assert.equal(limparEntradaTelefonica(entrada), esperado, entrada);
  // O campo mostra a entrada formatada; o texto que volta dela é limpo de novo sem perder nada.
  assert.equal(limparEntradaTelefonica(formatarEntrada("1140028922") + "5"), "11400289225");
});

test("contarDigitos: * e # não contam", () => {
  assert.equal(contarDigitos("12"), 2);
  assert.equal(contarDigitos("*1#2"), 2);
  assert.equal(contarDigitos("(11) 4"), 3);
});

test("formatarDuracao: minutos e segundos, sem horas", () => {
  const casos = [
    [0, "0:00"],
    [5, "0:05"],
    [75, "1:15"],
    [3600, "60:00"],
    [3725, "62:05"],
    [-3, "0:00"],
    [undefined, "0:00"],
  ];
  for (const [entrada, esperado] of casos) assert.equal(formatarDuracao(entrada), esperado, String(entrada));
});

test("rotuloTipo e iniciais do avatar", () => {
  assert.equal(rotuloTipo("responsavel_financeiro"), "Responsável financeiro");
  assert.equal(rotuloTipo("ramal"), "Ramal interno");
  assert.equal(rotuloTipo("desconhecido_do_painel"), "desconhecido_do_painel");
  assert.equal(rotuloTipo("toString"), "toString"); // nada herdado do protótipo
  assert.equal(iniciaisAvatar("  maria   da silva "), "MD");
  assert.equal(iniciaisAvatar("   "), "?");
});

test("urlFotoSegura: só http(s) e imagens embutidas", () => {
  const casos = [
    ["https://painel.exemplo/f.png", "https://painel.exemplo/f.png"],
    ["HTTP://x/y.jpg", "HTTP://x/y.jpg"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["javascript:alert(1)", null],
    ["data:text/html,<script>", null],
    ["file:///etc/passwd", null],
    ["//outro/host.png", null],
    [null, null],
  ];
  for (const [entrada, esperado] of casos) assert.equal(urlFotoSegura(entrada), esperado, String(entrada));
});
