// Notificação de chamada recebida: texto, corte, escape, permissão e interruptor, com a casca e a
// Notification da página falsas.
import { test } from "node:test";
import assert from "node:assert/strict";
import { criarNotificacoes, montarNotificacao } from "../../src/toques/notificacao.js";

test("título e corpo", () => {
  const casos = [
    [{ nome: "Ana Lima", numero: "(11) 4002-8922", tipo: "Responsável" }, "Nova chamada de Ana Lima", "Responsável \u2022 (11) 4002-8922"],
    [{ nome: "Número desconhecido", numero: "2002", tipo: null }, "Nova chamada de Número desconhecido", "2002"],
    [{ nome: "x".repeat(200), numero: "9".repeat(60), tipo: "" }, `Nova chamada de ${"x".repeat(79)}…`, `${"9".repeat(39)}…`],
    // corte por caractere, não por unidade UTF-16: o emoji não se parte
    [{ nome: "😀".repeat(100), numero: "1", tipo: null }, `Nova chamada de ${"😀".repeat(79)}…`, "1"],
  ];
  for (const [dados, titulo, corpo] of casos) assert.deepEqual(montarNotificacao(dados), { titulo, corpo });
});

function casca({ concedida = true, pedido = "granted", falha = null } = {}) {
  const chamadas = [];
  const f = async (op, args) => {
    chamadas.push([op, args]);
    if (falha === op) throw new Error("falhou");
    if (op === "notification|is_permission_granted") return concedida;
    if (op === "notification|request_permission") return pedido;
    return null;
  };
  f.chamadas = chamadas;
  return f;
}

const armazenamento = (valores = {}) => ({ getItem: (k) => valores[k] ?? null });

test("no aplicativo: pede a permissão só quando falta, notifica pela casca com o corpo escapado", async () => {
  const casos = [
    { nome: "já concedida", c: casca(), ops: ["notification|is_permission_granted", "notification|notify"] },
    { nome: "pedida e concedida", c: casca({ concedida: false }), ops: ["notification|is_permission_granted", "notification|request_permission", "notification|notify"] },
    { nome: "pedida e negada", c: casca({ concedida: false, pedido: "denied" }), ops: ["notification|is_permission_granted", "notification|request_permission"] },
    { nome: "consulta falha", c: casca({ falha: "notification|is_permission_granted" }), ops: ["notification|is_permission_granted"] },
  ];
  for (const { nome, c, ops } of casos) {
    const n = criarNotificacoes({ emAplicativo: true, casca: c, armazenamento: armazenamento() });
    await n.notificarNovaChamada({ nome: "<b>Eve</b>", numero: "1<2", tipo: "A&B" });
    assert.deepEqual(c.chamadas.map(([op]) => op), ops, nome);
    const notificada = c.chamadas.find(([op]) => op === "notification|notify");
    if (notificada) {
      assert.deepEqual(notificada[1], { title: "Nova chamada de <b>Eve</b>", body: "A&amp;B \u2022 1&lt;2" }, nome);
    }
  }
});

test("interruptor desligado: nem pergunta a permissão", async () => {
  const c = casca();
  const n = criarNotificacoes({ emAplicativo: true, casca: c, armazenamento: armazenamento({ "brivo-tui.notificacoes": "false" }) });
  await n.notificarNovaChamada({ nome: "A", numero: "1", tipo: null });
  assert.deepEqual(c.chamadas, []);
});

test("fora do aplicativo: a Notification da página, corpo em texto simples", async () => {
  const criadas = [];
  class Notificacao {
    static permission = "default";
    static pedidos = 0;
    static async requestPermission() {
      Notificacao.pedidos++;
      return "granted";
    }
    constructor(titulo, opcoes) {
      criadas.push([titulo, opcoes.body]);
    }
  }
  const n = criarNotificacoes({ emAplicativo: false, casca: casca(), Notificacao, armazenamento: armazenamento() });
  await n.notificarNovaChamada({ nome: "Bia", numero: "1<2", tipo: null });
  assert.deepEqual(criadas, [["Nova chamada de Bia", "1<2"]]);
  assert.equal(Notificacao.pedidos, 1);

  const semApi = criarNotificacoes({ emAplicativo: false, casca: casca(), Notificacao: undefined, armazenamento: armazenamento() });
  assert.equal(await semApi.garantirPermissaoNotificacoes(), false);
});
