import assert from "node:assert/strict";
import { test } from "node:test";
import { ACOMPANHAMENTO_MS, criarConexao, reconectarSip } from "../../src/moldura/conexao.js";
import { assentar, criarNucleoFalso } from "./moldura-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

const CONTA = { servidor: "pbx.test", porta: 5060, usuario: "1001", senha: "x", dominio: "", expira: 300, transporte: "udp" };
const REGISTRADO = { estado: "registrado", expira_seg: 300 };

function montar() {
  const nucleo = criarNucleoFalso();
  const relogio = criarRelogio();
  const estados = [];
  const conectando = [];
  const conexao = criarConexao({
    invocar: nucleo.invocar,
    definirRegistro: (e) => estados.push(e),
    definirConectando: (c) => conectando.push(c),
    depois: relogio.depois,
  });
  return { nucleo, relogio, estados, conectando, conexao, ultimo: () => estados.at(-1) };
}

test("conectar é de um voo só", async () => {
  const { nucleo, conexao, conectando, ultimo } = montar();
  const primeira = conexao.conectarSip(CONTA);
  const segunda = conexao.conectarSip(CONTA);
  assert.equal(await segunda, null);
  assert.equal(nucleo.de("sip_conectar").length, 1);
  assert.deepEqual(ultimo(), { estado: "conectando" });
  nucleo.de("sip_conectar")[0].responder({ estado: "conectando" });
  assert.deepEqual(await primeira, { estado: "conectando" });
  assert.deepEqual(conectando, [true, false]);
  assert.equal(conexao.conectando, false);
});

test("respostas da sondagem", async () => {
  const casos = [
    {
      nome: "'registrado' durante a conexão é descartado",
      roteiro: async ({ conexao, nucleo }) => {
        conexao.conectarSip(CONTA);
        const s = conexao.sondar();
        nucleo.de("sip_estado")[0].responder(REGISTRADO);
        await s;
      },
      esperado: { estado: "conectando" },
    },
    {
      nome: "enviada durante a conexão e respondida depois dela é descartada",
      roteiro: async ({ conexao, nucleo }) => {
        const c = conexao.conectarSip(CONTA);
        const s = conexao.sondar();
        nucleo.de("sip_conectar")[0].falhar("Error: Informe o endereço da central.");
        await c.catch((e) => conexao.aplicarFalha(e));
        nucleo.de("sip_estado")[0].responder({ estado: "conectando" });
        await s;
      },
      esperado: { estado: "falha", motivo: "Error: Informe o endereço da central." },
    },
    {
      nome: "a primeira sondagem depois da conexão vale",
      roteiro: async ({ conexao, nucleo }) => {
        const c = conexao.conectarSip(CONTA);
        nucleo.de("sip_conectar")[0].responder({ estado: "conectando" });
        conexao.aplicarResposta(await c);
        const s = conexao.sondar();
        nucleo.de("sip_estado")[0].responder(REGISTRADO);
        await s;
      },
      esperado: REGISTRADO,
    },
    {
      nome: "uma resposta velha que chega depois de uma nova é descartada",
      roteiro: async ({ conexao, nucleo }) => {
        const velha = conexao.sondar();
        const nova = conexao.sondar();
        nucleo.de("sip_estado")[1].responder(REGISTRADO);
        await nova;
        nucleo.de("sip_estado")[0].responder({ estado: "desconectado" });
        await velha;
      },
      esperado: REGISTRADO,
    },
    {
      nome: "falha da sondagem é ignorada",
      roteiro: async ({ conexao, nucleo }) => {
        const s = conexao.sondar();
        nucleo.de("sip_estado")[0].falhar("qualquer");
        await s;
      },
      esperado: undefined,
    },
  ];
  for (const caso of casos) {
    const montado = montar();
    await caso.roteiro(montado);
    await assentar();
    assert.deepEqual(montado.ultimo(), caso.esperado, caso.nome);
  }
});

test("reconectarSip: conta, transporte e desfecho", async () => {
  const casos = [
    // [descrição, conta, transporte local, transporte escolhido, transporte enviado (null: nada enviado)]
    ["sem central, nada", { ...CONTA, servidor: "" }, "tcp", undefined, null],
    ["o escolhido vence o local", CONTA, "tcp", "tls", "tls"],
    ["sem escolha, o local", CONTA, "tcp", undefined, "tcp"],
    ["Do painel: o da conta", CONTA, "", "", "udp"],
  ];
  for (const [nome, conta, local, escolhido, enviado] of casos) {
    const { nucleo, conexao, ultimo } = montar();
    const r = reconectarSip(conexao, conta, local, escolhido);
    const pedidos = nucleo.de("sip_conectar");
    if (enviado === null) {
      await r;
      assert.equal(pedidos.length, 0, nome);
      continue;
    }
    assert.equal(pedidos[0].args.conta.transporte, enviado, nome);
    assert.equal(pedidos[0].args.conta.porta, conta.porta, nome);
    pedidos[0].responder(REGISTRADO);
    await r;
    assert.deepEqual(ultimo(), REGISTRADO, nome);
  }
});

test("reconectarSip que falha mostra o texto do núcleo, palavra por palavra", async () => {
  const { nucleo, conexao, ultimo } = montar();
  const r = reconectarSip(conexao, CONTA, "");
  nucleo.de("sip_conectar")[0].falhar("Transport layer error: tcp: Connection refused");
  await r;
  assert.deepEqual(ultimo(), { estado: "falha", motivo: "Transport layer error: tcp: Connection refused" });
});

test("dois cliques em Reconectar mandam um sip_conectar", async () => {
  const { nucleo, conexao } = montar();
  const a = reconectarSip(conexao, CONTA, "");
  const b = reconectarSip(conexao, CONTA, "");
  await b;
  nucleo.de("sip_conectar")[0].responder(REGISTRADO);
  await a;
  assert.equal(nucleo.de("sip_conectar").length, 1);
});

test("uma conexão que responde 'conectando' é acompanhada até o desfecho, sem esperar a sondagem regular", async () => {
  // [descrição, respostas de sip_estado em ordem, pedidos esperados, estado final]
  const casos = [
    ["registra no segundo pedido", [{ estado: "conectando" }, REGISTRADO], 2, REGISTRADO],
    ["falha no primeiro", [{ estado: "falha", motivo: "401" }], 1, { estado: "falha", motivo: "401" }],
    ["nunca sai de 'conectando': para depois do último intervalo", Array(9).fill({ estado: "conectando" }), ACOMPANHAMENTO_MS.length, { estado: "conectando" }],
  ];
  for (const [nome, respostas, pedidos, final] of casos) {
    const { nucleo, relogio, conexao, ultimo } = montar();
    const c = conexao.conectarSip(CONTA);
    nucleo.de("sip_conectar")[0].responder({ estado: "conectando" });
    conexao.aplicarResposta(await c);
    for (const [i, ms] of ACOMPANHAMENTO_MS.entries()) {
      relogio.andar(ms);
      await assentar();
      const pedido = nucleo.de("sip_estado")[i];
      if (!pedido) break;
      pedido.responder(respostas[i]);
      await assentar();
    }
    relogio.andar(10_000);
    assert.equal(nucleo.de("sip_estado").length, pedidos, nome);
    assert.deepEqual(ultimo(), final, nome);
    assert.equal(relogio.pendentes(), 0, nome);
  }
});

test("o acompanhamento para numa conexão nova, no logout e com uma resposta final", async () => {
  const casos = [
    ["logout", (conexao) => conexao.aplicarDesconectado()],
    ["conexão nova em voo", (conexao) => conexao.conectarSip(CONTA)],
  ];
  for (const [nome, interromper] of casos) {
    const { nucleo, relogio, conexao } = montar();
    const c = conexao.conectarSip(CONTA);
    nucleo.de("sip_conectar")[0].responder({ estado: "conectando" });
    conexao.aplicarResposta(await c);
    interromper(conexao);
    relogio.andar(10_000);
    await assentar();
    assert.equal(nucleo.de("sip_estado").length, 0, nome);
  }
  const { nucleo, relogio, conexao } = montar();
  conexao.aplicarResposta(REGISTRADO);
  relogio.andar(10_000);
  assert.equal(nucleo.de("sip_estado").length, 0, "registrado na resposta da conexão");
});
