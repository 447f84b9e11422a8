// A busca de contatos: o prazo de 320 ms, o mínimo de duas letras e as respostas velhas que
// caem, num relógio manual.
import { test } from "node:test";
import assert from "node:assert/strict";
import { criarBusca, ESPERA_BUSCA_MS } from "../../src/contatos/busca.js";
import { adiada } from "./discador-apoio.js";
import { criarRelogio, esvaziarFila } from "./relogio-falso.js";

function montar() {
  const relogio = criarRelogio();
  const pedidos = [];
  const busca = criarBusca({
    relogio,
    buscar: (termo) => {
      const p = adiada();
      pedidos.push({ termo, ...p });
      return p.promessa;
    },
  });
  return { relogio, pedidos, busca };
}

const ANA = { tipo: "cliente", nome: "Ana", numero: "1140028922" };
const ANTONIO = { tipo: "lead", nome: "Antônio", numero: null };

test("busca: menos de duas letras sem os brancos não pede nada", async () => {
  // Texto digitado, pede?, o termo enviado.
  const casos = [
    ["", false],
    ["a", false],
    ["   a   ", false],
    ["é", false],
    ["  ", false],
    ["an", true, "an"],
    ["  an ", true, "an"],
    ["ân", true, "ân"],
    ["Ana Souza", true, "Ana Souza"],
  ];
  for (const [texto, pede, termo] of casos) {
    const { relogio, pedidos, busca } = montar();
    busca.definirAberta(true);
    busca.definirTexto(texto);
    assert.equal(busca.estado().procurando, pede, texto);
    await relogio.avancar(ESPERA_BUSCA_MS * 3);
    assert.deepEqual(pedidos.map((p) => p.termo), pede ? [termo] : [], JSON.stringify(texto));
  }
});

test("busca: o pedido sai 320 ms depois da última mudança, com a resposta trocando os resultados", async () => {
  const { relogio, pedidos, busca } = montar();
  busca.definirAberta(true);
  busca.definirTexto("a");
  busca.definirTexto("an");
  await relogio.avancar(ESPERA_BUSCA_MS - 1);
  busca.definirTexto("ana");
  await relogio.avancar(ESPERA_BUSCA_MS - 1);
  assert.equal(pedidos.length, 0);
  assert.equal(busca.estado().procurando, true);
  await relogio.avancar(1);
  assert.deepEqual(pedidos.map((p) => p.termo), ["ana"]);
  pedidos[0].resolver([ANA, null, "lixo", [ANA], ANTONIO]);
  await esvaziarFila();
  assert.deepEqual(busca.estado(), { texto: "ana", resultados: [ANA, ANTONIO], procurando: false });

  // Uma falha esvazia a lista, sem texto de erro.
  busca.definirTexto("anab");
  await relogio.avancar(ESPERA_BUSCA_MS);
  pedidos[1].rejeitar(new Error("A API respondeu 500."));
  await esvaziarFila();
  assert.deepEqual(busca.estado(), { texto: "anab", resultados: [], procurando: false });

  // Uma resposta que não é lista vale como nenhum contato.
  busca.definirTexto("anabe");
  await relogio.avancar(ESPERA_BUSCA_MS);
  pedidos[2].resolver({ contatos: [ANA] });
  await esvaziarFila();
  assert.deepEqual(busca.estado().resultados, []);
});

test("busca: a resposta de um pedido que já saiu só vale se o texto não mudou", async () => {
  // Depois do pedido de "ana": o que muda, e se a resposta atrasada dele ainda vale.
  const casos = [
    ["nada muda", () => {}, true],
    ["o texto muda", (b) => b.definirTexto("anab"), false],
    ["o texto fica curto", (b) => b.definirTexto("a"), false],
    ["um branco a mais (o pedido recomeça)", (b) => b.definirTexto("ana "), false],
    ["a busca fecha", (b) => b.definirAberta(false), false],
    ["fecha e abre de novo", (b) => (b.definirAberta(false), b.definirAberta(true)), false],
    ["escolher um resultado limpa", (b) => b.limpar(), false],
  ];
  for (const [nome, mudar, vale] of casos) {
    const { relogio, pedidos, busca } = montar();
    busca.definirAberta(true);
    busca.definirTexto("ana");
    await relogio.avancar(ESPERA_BUSCA_MS);
    mudar(busca);
    pedidos[0].resolver([ANA]);
    await esvaziarFila();
    assert.deepEqual(busca.estado().resultados, vale ? [ANA] : [], nome);
  }
});

test("busca: fechada, nada é pedido e os resultados se esvaziam; aberta de novo, busca o texto guardado", async () => {
  const { relogio, pedidos, busca } = montar();
  const vistos = [];
  const parar = busca.ouvir((e) => vistos.push(e.procurando));
  busca.definirTexto("ana");
  await relogio.avancar(ESPERA_BUSCA_MS * 2);
  assert.equal(pedidos.length, 0, "fechada");
  busca.definirAberta(true);
  await relogio.avancar(ESPERA_BUSCA_MS);
  pedidos[0].resolver([ANA]);
  await esvaziarFila();
  assert.deepEqual(busca.estado().resultados, [ANA]);

  // Uma mudança com prazo pendente e a vista que sai: o prazo cai junto.
  busca.definirTexto("anab");
  busca.definirAberta(false);
  await relogio.avancar(ESPERA_BUSCA_MS * 2);
  assert.equal(pedidos.length, 1);
  assert.equal(relogio.pendentes(), 0);
  assert.deepEqual(busca.estado(), { texto: "anab", resultados: [], procurando: false });
  busca.definirAberta(true);
  await relogio.avancar(ESPERA_BUSCA_MS);
  assert.deepEqual(pedidos.map((p) => p.termo), ["ana", "anab"]);

  // Limpar (fechar pelo botão) esvazia o texto.
  busca.limpar();
  assert.deepEqual(busca.estado(), { texto: "", resultados: [], procurando: false });
  parar();
  const n = vistos.length;
  busca.definirTexto("xy");
  assert.equal(vistos.length, n, "quem parou de ouvir não é avisado");
});
