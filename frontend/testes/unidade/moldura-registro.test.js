import assert from "node:assert/strict";
import { test } from "node:test";
import {
  guardarFormularioPainel,
  guardarTransporteLocal,
  lerFormularioPainel,
  lerTransporteLocal,
} from "../../src/moldura/armazenamento.js";
import { iniciaArrasto } from "../../src/moldura/arraste.js";
import { CHAVE_PAINEL, CHAVE_TRANSPORTE } from "../../src/moldura/constantes.js";
import {
  avatarSeguro,
  comTransporteLocal,
  descreverRegistro,
  iniciais,
  mostraFalha,
  nomeExibido,
  numeroRamal,
  textoFalha,
} from "../../src/moldura/registro.js";

function armazenamentoFalso(inicial = {}) {
  const dados = new Map(Object.entries(inicial));
  return {
    dados,
    getItem: (k) => (dados.has(k) ? dados.get(k) : null),
    setItem: (k, v) => dados.set(k, String(v)),
    removeItem: (k) => dados.delete(k),
  };
}

test("descreverRegistro", () => {
  const casos = [
    [{ estado: "registrado", expira_seg: 300 }, "Ramal 1001 · disponível"],
    [{ estado: "conectando" }, "Conectando à central..."],
    [{ estado: "falha", motivo: "Error: Informe o endereço da central.", respondeu: false }, "Error: Informe o endereço da central."],
    [{ estado: "desconectado" }, "Desconectado da central"],
    [undefined, "Desconectado da central"],
  ];
  for (const [estado, texto] of casos) assert.equal(descreverRegistro(estado, "1001"), texto);
});

test("iniciais", () => {
  const casos = [
    ["  ana   maria  souza ", "AM"],
    ["beatriz", "B"],
    ["", "BT"],
    ["   ", "BT"],
    [null, "BT"],
    ["élio ñuñez", "ÉÑ"],
  ];
  for (const [nome, esperado] of casos) assert.equal(iniciais(nome), esperado, JSON.stringify(nome));
});

test("ramal e nome mostrados", () => {
  assert.equal(numeroRamal({ usuario: "" }), "204");
  assert.equal(numeroRamal({ usuario: "1001" }), "1001");
  const casos = [
    [{ nome: "  Ana Souza " }, "ana@x", "1001", "Ana Souza"],
    [{ nome: "   " }, " ana@x ", "1001", "ana@x"],
    [null, "", "204", "Ramal 204"],
    [{ nome: "" }, "  ", "204", "Ramal 204"],
  ];
  for (const [perfil, usuario, ramal, esperado] of casos) assert.equal(nomeExibido(perfil, usuario, ramal), esperado);
});

test("a foto só de http(s) ou data:image", () => {
  const casos = [
    ["https://painel.test/a.png", "https://painel.test/a.png"],
    ["http://painel.test/a.png", "http://painel.test/a.png"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>", null],
    ["//painel.test/a.png", null],
    [null, null],
  ];
  for (const [url, esperado] of casos) assert.equal(avatarSeguro(url), esperado, url);
});

test("faixa de falha", () => {
  const conta = { servidor: "pbx.test" };
  const casos = [
    [true, conta, { estado: "falha", motivo: "m" }, true],
    [true, conta, { estado: "desconectado" }, true],
    [true, conta, { estado: "conectando" }, false],
    [true, conta, { estado: "registrado", expira_seg: 60 }, false],
    [true, { servidor: "" }, { estado: "desconectado" }, false],
    [false, conta, { estado: "falha", motivo: "m" }, false],
  ];
  for (const [logado, c, estado, esperado] of casos) assert.equal(mostraFalha(logado, c, estado), esperado, JSON.stringify([logado, c, estado]));
  assert.equal(textoFalha({ estado: "falha", motivo: "Transport layer error: x: y" }), "Transport layer error: x: y");
  assert.equal(textoFalha({ estado: "desconectado" }), "O ramal está desconectado da central. Você não recebe chamadas assim.");
});

test("transporte local por cima da conta, sem tocar na porta", () => {
  const conta = { servidor: "pbx.test", porta: 5060, transporte: "udp" };
  assert.equal(comTransporteLocal(conta, ""), conta);
  assert.deepEqual(comTransporteLocal(conta, "tls"), { servidor: "pbx.test", porta: 5060, transporte: "tls" });
  assert.equal(conta.transporte, "udp");
});

test("transporte guardado", () => {
  const casos = [
    [{}, ""],
    [{ [CHAVE_TRANSPORTE]: "tcp" }, "tcp"],
    [{ [CHAVE_TRANSPORTE]: "TCP" }, ""],
    [{ [CHAVE_TRANSPORTE]: "sctp" }, ""],
  ];
  for (const [inicial, esperado] of casos) assert.equal(lerTransporteLocal(armazenamentoFalso(inicial)), esperado);
  const a = armazenamentoFalso();
  guardarTransporteLocal(a, "tls");
  assert.equal(a.getItem(CHAVE_TRANSPORTE), "tls");
  guardarTransporteLocal(a, "");
  assert.equal(a.dados.has(CHAVE_TRANSPORTE), false);
  assert.equal(lerTransporteLocal(null), "");
});

test("formulário do painel guardado", () => {
  const inicial = { base_url: "https://padrao.test", usuario: "", senha: "", tenant: "" };
  const casos = [
    ["sem chave", {}, inicial, true],
    ["mesclado, senha esvaziada", { [CHAVE_PAINEL]: '{"usuario":"ana","senha":"vazou","tenant":"t1"}' }, { ...inicial, usuario: "ana", tenant: "t1" }, true],
    ["base_url vazia guardada vale", { [CHAVE_PAINEL]: '{"base_url":""}' }, { ...inicial, base_url: "" }, true],
    ["JSON inválido apaga a chave", { [CHAVE_PAINEL]: "{nao é json" }, inicial, false],
  ];
  for (const [nome, guardado, esperado, chaveFica] of casos) {
    const a = armazenamentoFalso(guardado);
    assert.deepEqual(lerFormularioPainel(a, inicial), esperado, nome);
    assert.equal(a.dados.has(CHAVE_PAINEL), chaveFica && CHAVE_PAINEL in guardado, nome);
  }
  const a = armazenamentoFalso();
  guardarFormularioPainel(a, { base_url: "https://p.test", usuario: "ana", senha: "segredo", tenant: null, extra: 1 });
  assert.deepEqual(JSON.parse(a.getItem(CHAVE_PAINEL)), { base_url: "https://p.test", usuario: "ana", senha: "", tenant: "" });
});

test("arrastar pelo cabeçalho", () => {
  const alvo = (dentroDeControle) => ({ closest: () => (dentroDeControle ? {} : null) });
  const casos = [
    ["clique simples no fundo", { button: 0, detail: 1, target: alvo(false) }, true],
    ["botão secundário", { button: 2, detail: 1, target: alvo(false) }, false],
    ["duplo clique", { button: 0, detail: 2, target: alvo(false) }, false],
    ["dentro de um botão", { button: 0, detail: 1, target: alvo(true) }, false],
  ];
  for (const [nome, evento, esperado] of casos) assert.equal(iniciaArrasto(evento), esperado, nome);
});
