import { test } from "node:test";
import assert from "node:assert/strict";
import { criarSondagem } from "../../src/discador/sondagem.js";
import { criarIdentificador, ESPERA_IDENTIFICACAO_MS } from "../../src/discador/identificacao.js";
import { adiada } from "./discador-apoio.js";
import { criarRelogio, esvaziarFila } from "./relogio-falso.js";

// Uma sondagem cujos pedidos ficam pendentes até o teste respondê-los, na ordem que quiser.
function montar(opcoes = {}) {
  const relogio = criarRelogio();
  const pedidos = [];
  const aplicadas = [];
  const sondagem = criarSondagem({
    periodo: opcoes.periodo ?? 500,
    relogio,
    pedir: () => {
      const p = adiada();
      pedidos.push(p);
      return p.promessa;
    },
    aplicar: (r) => aplicadas.push(r),
    ...opcoes,
  });
  sondagem.iniciar();
  return { relogio, pedidos, aplicadas, sondagem };
}

test("períodos das sondagens: o primeiro pedido sai um período depois do início", async () => {
  for (const periodo of [500, 700, 900, 20000]) {
    const { relogio, pedidos } = montar({ periodo });
    await relogio.avancar(periodo - 1);
    assert.equal(pedidos.length, 0, `${periodo}: nada antes do primeiro período`);
    await relogio.avancar(1);
    assert.equal(pedidos.length, 1, `${periodo}: um pedido no primeiro período`);
    await relogio.avancar(periodo * 3);
    assert.equal(pedidos.length, 4, `${periodo}: um por período`);
  }
});

test("exclusiva: um pedido em voo faz os tiques seguintes passarem em branco", async () => {
  const { relogio, pedidos, aplicadas } = montar({ exclusiva: true });
  await relogio.avancar(1500);
  assert.equal(pedidos.length, 1);
  pedidos[0].resolver("a");
  await esvaziarFila();
  await relogio.avancar(500);
  assert.equal(pedidos.length, 2);
  assert.deepEqual(aplicadas, ["a"]);
  pedidos[1].rejeitar(new Error("falhou")); // falha ignorada, a sondagem segue
  await esvaziarFila();
  await relogio.avancar(500);
  assert.equal(pedidos.length, 3);
});

test("não exclusiva: uma resposta velha que chega depois de uma nova cai", async () => {
  const { relogio, pedidos, aplicadas } = montar({ periodo: 700 });
  await relogio.avancar(1400);
  assert.equal(pedidos.length, 2);
  pedidos[1].resolver(null); // a chamada parou de tocar
  await esvaziarFila();
  pedidos[0].resolver({ origem: "3003" }); // resposta velha: ainda tocava
  await esvaziarFila();
  assert.deepEqual(aplicadas, [null]);
});

test("geração do usuário: resposta pedida antes de discar ou desligar cai", async () => {
  let geracao = 0;
  const { relogio, pedidos, aplicadas } = montar({ exclusiva: true, geracao: () => geracao });
  await relogio.avancar(500);
  geracao += 1; // o usuário discou com o pedido em voo
  pedidos[0].resolver({ fase: "ociosa" });
  await esvaziarFila();
  assert.deepEqual(aplicadas, []);
  await relogio.avancar(500);
  pedidos[1].resolver({ fase: "chamando", numero: "2002" });
  await esvaziarFila();
  assert.deepEqual(aplicadas, [{ fase: "chamando", numero: "2002" }]);
});

test("suspensa: nenhum pedido sai enquanto a ação do usuário voa, e a sondagem volta depois", async () => {
  let discando = false;
  const { relogio, pedidos, aplicadas } = montar({ exclusiva: true, suspensa: () => discando });
  discando = true;
  await relogio.avancar(1500);
  assert.equal(pedidos.length, 0, "o fim entregue uma vez não vai para uma consulta que cairia");
  discando = false;
  await relogio.avancar(500);
  assert.equal(pedidos.length, 1);
  pedidos[0].resolver({ fase: "encerrada", motivo: "Número não encontrado na central.", duracao_seg: 0 });
  await esvaziarFila();
  assert.equal(aplicadas.length, 1);
});

test("número pendente: resposta vazia não derruba um número que ainda está em voo", async () => {
  const { relogio, pedidos, aplicadas } = montar({ periodo: 900, semNovidade: (r) => r == null || r === "" });
  await relogio.avancar(2700);
  pedidos[1].resolver(null);
  await esvaziarFila();
  pedidos[0].resolver("2002"); // o núcleo já entregou este número: perdê-lo seria perder o link
  await esvaziarFila();
  pedidos[2].resolver("3003");
  await esvaziarFila();
  assert.deepEqual(aplicadas, ["2002", "3003"]);
  // Dois números fora de ordem: o mais novo vale.
  await relogio.avancar(1800);
  pedidos[4].resolver("5005");
  await esvaziarFila();
  pedidos[3].resolver("4004");
  await esvaziarFila();
  assert.deepEqual(aplicadas, ["2002", "3003", "5005"]);
});

test("parar: nenhum tique depois, e respostas em voo caem", async () => {
  const { relogio, pedidos, aplicadas, sondagem } = montar();
  await relogio.avancar(500);
  sondagem.parar();
  pedidos[0].resolver("tarde");
  await relogio.avancar(5000);
  assert.deepEqual([pedidos.length, aplicadas.length, relogio.pendentes()], [1, 0, 0]);
});

test("invalidar: respostas em voo ficam velhas", async () => {
  const { relogio, pedidos, aplicadas, sondagem } = montar({ periodo: 700 });
  await relogio.avancar(700);
  sondagem.invalidar();
  pedidos[0].resolver({ origem: "3003" });
  await esvaziarFila();
  assert.deepEqual(aplicadas, []);
});

// --- identificação enquanto se digita ---

function identificador() {
  const relogio = criarRelogio();
  const consultas = [];
  const identificados = [];
  const id = criarIdentificador({
    relogio,
    consultar: (numero) => {
      const p = adiada();
      consultas.push({ numero, ...p });
      return p.promessa;
    },
    aoIdentificar: (c) => identificados.push(c),
  });
  return { relogio, consultas, identificados, id };
}

const livre = (numero) => ({ numero, buscaAberta: false, contato: null });

test("identificação: 450 ms depois da última mudança, só com 3 dígitos ou mais", async () => {
  const casos = [
    ["dois dígitos", "12", 0],
    ["três dígitos", "123", 1],
    ["* e # não contam", "1*#2", 0],
    ["formatado", "(11) 4", 1],
  ];
  for (const [nome, numero, esperado] of casos) {
    const { relogio, consultas, id } = identificador();
    id.atualizar(livre(numero));
    await relogio.avancar(ESPERA_IDENTIFICACAO_MS - 1);
    assert.equal(consultas.length, 0, `${nome}: nada antes de 450 ms`);
    await relogio.avancar(1);
    assert.equal(consultas.length, esperado, nome);
  }
});

test("identificação: busca aberta ou contato já identificado não consultam", async () => {
  for (const condicoes of [{ ...livre("1234"), buscaAberta: true }, { ...livre("1234"), contato: { nome: "A" } }]) {
    const { relogio, consultas, id } = identificador();
    id.atualizar(condicoes);
    await relogio.avancar(1000);
    assert.equal(consultas.length, 0);
  }
});

test("identificação: digitar reinicia o prazo; só o último número é consultado", async () => {
  const { relogio, consultas, id } = identificador();
  id.atualizar(livre("114"));
  await relogio.avancar(300);
  id.atualizar(livre("1140"));
  await relogio.avancar(300);
  assert.equal(consultas.length, 0);
  await relogio.avancar(150);
  assert.deepEqual(consultas.map((c) => c.numero), ["1140"]);
});

test("identificação: resposta que chega depois de outra mudança cai; null e falha não identificam", async () => {
  const { relogio, consultas, identificados, id } = identificador();
  id.atualizar(livre("1140028922"));
  await relogio.avancar(450);
  id.atualizar(livre("11400289221")); // mais um dígito com a consulta em voo
  consultas[0].resolver({ nome: "Velho" });
  await esvaziarFila();
  assert.deepEqual(identificados, []);
  await relogio.avancar(450);
  consultas[1].resolver(null);
  await esvaziarFila();
  id.atualizar(livre("114002892212"));
  await relogio.avancar(450);
  consultas[2].rejeitar(new Error("sem painel"));
  await esvaziarFila();
  id.atualizar(livre("1140028922"));
  await relogio.avancar(450);
  consultas[3].resolver({ nome: "Ana" });
  await esvaziarFila();
  assert.deepEqual(identificados, [{ nome: "Ana" }]);
});

test("identificação: parar cancela o prazo e a consulta em voo", async () => {
  const { relogio, consultas, identificados, id } = identificador();
  id.atualizar(livre("1234"));
  await relogio.avancar(450);
  id.atualizar(livre("12345"));
  id.parar();
  await relogio.avancar(1000);
  consultas[0].resolver({ nome: "A" });
  await esvaziarFila();
  assert.deepEqual([consultas.length, identificados.length, relogio.pendentes()], [1, 0, 0]);
});
