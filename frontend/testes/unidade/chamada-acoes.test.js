// Ações das telas de chamada contra um núcleo falso: o que é pedido, em que ordem, e o estado que fica.
import { test } from "node:test";
import assert from "node:assert/strict";
import { anunciarToque, buscarContatoAtual, criarAcoesChamada, levantarJanela } from "../../src/chamada/acoes.js";

/** Um núcleo falso: cada comando responde o valor da tabela, ou rejeita quando ele é um Error. */
function montar(respostas = {}, inicial = {}) {
  const eventos = [];
  const estado = {
    tocando: null, estadoChamada: { fase: "em_chamada", numero: "1001", desde_seg: 5 }, contatoChamada: { nome: "Ana" },
    dispositivos: { microfone: null, alto_falante: null }, erro: "erro antigo",
    mudo: false, emEspera: false, esperaEmVoo: false, tecladoAberto: true, transferenciaAberta: true, destino: "", encerrando: false,
    ...inicial,
  };
  const pendentes = [];
  const ctx = {
    ler: () => estado,
    definir: (parcial) => Object.assign(estado, parcial),
    elevarGeracao: () => eventos.push("geracao"),
    marcarAtendimento: (emVoo) => eventos.push(`atendimento(${emVoo})`),
    pararToque: () => eventos.push("pararToque"),
    atualizarHistorico: (indicador) => eventos.push(`historico(${indicador})`),
    invocar(cmd, args) {
      eventos.push(args === undefined ? cmd : `${cmd} ${JSON.stringify(args)}`);
      const r = respostas[cmd];
      if (r === "pendente") return new Promise((resolve) => pendentes.push(() => resolve(null)));
      return r instanceof Error ? Promise.reject(r) : Promise.resolve(r ?? null);
    },
  };
  return { acoes: criarAcoesChamada(ctx), estado, eventos, pendentes, ctx };
}

const TOCANDO = { origem: "2002", nome: "Baresip", contato: { id: 3, nome: "Bia", tipo: "ramal" } };

test("atender: para o toque, leva o contato, e a chamada sai da tela de chamada recebida mesmo na falha", async () => {
  const emChamada = { fase: "em_chamada", numero: "2002", desde_seg: 0 };
  const casos = [
    { nome: "sucesso", resposta: emChamada, estado: emChamada, erro: null },
    { nome: "falha", resposta: new Error("Nenhuma chamada tocando."), estado: { fase: "ociosa" }, erro: "Nenhuma chamada tocando." },
  ];
  for (const caso of casos) {
    const m = montar({ tui_atender: caso.resposta }, { tocando: TOCANDO, estadoChamada: { fase: "ociosa" }, contatoChamada: null });
    await m.acoes.atenderChamada();
    const atender = 'tui_atender {"dispositivos":{"microfone":null,"alto_falante":null}}';
    // a resposta sobe a geração de novo: a consulta que saiu durante o atendimento cai; a
    // consulta fica parada do pedido até a resposta, com ou sem falha
    const depois = caso.erro ? [] : ["geracao"];
    assert.deepEqual(
      m.eventos,
      ["geracao", "pararToque", "atendimento(true)", atender, ...depois, "atendimento(false)"],
      caso.nome,
    );
    assert.deepEqual(
      [m.estado.estadoChamada, m.estado.tocando, m.estado.contatoChamada, m.estado.erro],
      [caso.estado, null, TOCANDO.contato, caso.erro],
      caso.nome,
    );
  }
});

test("atender: uma consulta que responde \"ociosa\" durante o atendimento não leva o contato da chamada", async () => {
  const emChamada = { fase: "em_chamada", numero: "2002", desde_seg: 0 };
  let responder;
  const resposta = new Promise((r) => (responder = r));
  const m = montar({ tui_atender: resposta }, { tocando: TOCANDO, estadoChamada: { fase: "ociosa" }, contatoChamada: null });
  const atendendo = m.acoes.atenderChamada();
  // a consulta do estado que saiu depois da geração nova: o núcleo ainda não atendeu
  m.ctx.definir({ estadoChamada: { fase: "ociosa" }, contatoChamada: null });
  responder(emChamada);
  await atendendo;
  assert.deepEqual([m.estado.estadoChamada, m.estado.contatoChamada], [emChamada, TOCANDO.contato]);
});

test("recusar: tira a chamada e o contato e atualiza o histórico sem indicador, com ou sem falha", async () => {
  // a falha de antes (de outra chamada) sai; só a do próprio recusar fica
  for (const [resposta, erro] of [[null, null], [new Error("falhou"), "falhou"]]) {
    const m = montar({ tui_recusar: resposta }, { tocando: TOCANDO, estadoChamada: { fase: "ociosa" } });
    await m.acoes.recusarChamada();
    assert.deepEqual(m.eventos, ["pararToque", "tui_recusar", "historico(false)"]);
    assert.deepEqual([m.estado.tocando, m.estado.contatoChamada, m.estado.erro], [null, null, erro]);
  }
});

test("encerrar: geração antes do pedido, estado ocioso e controles em repouso já, 'encerrando' até a resposta", async () => {
  for (const [resposta, historico, erro] of [[null, true, null], [new Error("A central não confirmou o cancelamento da chamada."), false, "A central não confirmou o cancelamento da chamada."]]) {
    const m = montar({ tui_desligar: "pendente" }, { mudo: true, emEspera: true, esperaEmVoo: true });
    const feito = m.acoes.encerrarChamada();
    assert.deepEqual(m.eventos, ["geracao", "tui_desligar"]);
    assert.deepEqual(
      [m.estado.encerrando, m.estado.estadoChamada, m.estado.contatoChamada, m.estado.erro],
      [true, { fase: "ociosa" }, null, null],
    );
    assert.deepEqual([m.estado.mudo, m.estado.emEspera, m.estado.esperaEmVoo, m.estado.tecladoAberto, m.estado.transferenciaAberta], [false, false, false, false, false]);
    // a resposta: sucesso ou falha
    const m2 = montar({ tui_desligar: resposta });
    await m2.acoes.encerrarChamada();
    assert.equal(m2.estado.encerrando, false);
    assert.equal(m2.estado.erro, erro);
    assert.equal(m2.eventos.includes("historico(false)"), historico);
    m.pendentes.forEach((f) => f());
    await feito;
    assert.equal(m.estado.encerrando, false);
  }
});

test("mudo: pede o contrário, guarda a resposta; a falha vira erro sem limpar o anterior", async () => {
  const m = montar({ tui_mudo: true });
  await m.acoes.alternarMudo();
  assert.deepEqual([m.eventos, m.estado.mudo, m.estado.erro], [['tui_mudo {"mudo":true}'], true, "erro antigo"]);
  const f = montar({ tui_mudo: new Error("x") }, { mudo: true });
  await f.acoes.alternarMudo();
  assert.deepEqual([f.eventos, f.estado.mudo, f.estado.erro], [['tui_mudo {"mudo":false}'], true, "x"]);
});

test("espera: um pedido por vez; a resposta vale; a falha mantém o estado", async () => {
  const m = montar({ tui_espera: "pendente" });
  const primeiro = m.acoes.alternarEspera();
  assert.equal(m.estado.esperaEmVoo, true);
  assert.equal(m.estado.erro, null);
  await m.acoes.alternarEspera(); // clique com um pedido em voo: nada
  assert.deepEqual(m.eventos, ['tui_espera {"emEspera":true}']);
  m.pendentes.forEach((f) => f());
  await primeiro;
  assert.equal(m.estado.esperaEmVoo, false);

  const casos = [
    [false, true, true, null],
    [true, false, false, null],
    [false, new Error("A central recusou a alteração da espera com o código 488."), false, "A central recusou a alteração da espera com o código 488."],
  ];
  for (const [antes, resposta, depois, erro] of casos) {
    const c = montar({ tui_espera: resposta }, { emEspera: antes });
    await c.acoes.alternarEspera();
    assert.deepEqual([c.estado.emEspera, c.estado.esperaEmVoo, c.estado.erro], [depois, false, erro]);
  }
});

test("dígito: um pedido por tecla; a falha vira erro", async () => {
  const m = montar({ tui_dtmf: new Error("A central não negociou envio de dígitos nesta chamada.") });
  await m.acoes.enviarDigito("#");
  assert.deepEqual([m.eventos, m.estado.erro], [['tui_dtmf {"digito":"#"}'], "A central não negociou envio de dígitos nesta chamada."]);
});

test("transferir: vazio não pede; sucesso fecha o formulário e deixa ocioso; falha mantém o texto", async () => {
  const vazio = montar({}, { destino: "   " });
  await vazio.acoes.transferirChamada();
  assert.deepEqual(vazio.eventos, []);

  // a falha de uma tentativa anterior ("erro antigo") sai com a transferência que deu certo
  const ok = montar({ tui_transferir: null }, { destino: " 2001 " });
  await ok.acoes.transferirChamada();
  assert.deepEqual(ok.eventos, ['tui_transferir {"destino":"2001"}', "geracao"]);
  assert.deepEqual(
    [ok.estado.transferenciaAberta, ok.estado.destino, ok.estado.estadoChamada, ok.estado.contatoChamada, ok.estado.erro],
    [false, "", { fase: "ociosa" }, null, null],
  );

  const falha = montar({ tui_transferir: new Error("A central recusou a transferência: 403") }, { destino: "2001" });
  await falha.acoes.transferirChamada();
  assert.deepEqual(
    [falha.estado.transferenciaAberta, falha.estado.destino, falha.estado.estadoChamada.fase, falha.estado.erro],
    [true, "2001", "em_chamada", "A central recusou a transferência: 403"],
  );
});

test("contato da chamada em curso: vale só se nada mudou; falha e null são ignorados", async () => {
  const casos = [
    [{ nome: "Ana" }, true, { nome: "Ana" }],
    [{ nome: "Ana" }, false, null],
    [null, true, null],
    [new Error("x"), true, null],
  ];
  for (const [resposta, valida, contato] of casos) {
    const m = montar({ tui_contato_atual: resposta }, { contatoChamada: null });
    await buscarContatoAtual(m.ctx, () => valida);
    assert.deepEqual(m.estado.contatoChamada, contato);
  }
});

test("anúncio: notificação, bandeja 'tocando' e janela uma vez por chamada; 'Número desconhecido' sem nome", async () => {
  const feitos = [];
  const anuncio = {
    ultima: null,
    formatarNumero: (t) => `fmt(${t})`,
    iniciarToque: () => feitos.push("iniciarToque"),
    pararToque: () => feitos.push("pararToque"),
    notificarNovaChamada: (d) => feitos.push(`notificar ${JSON.stringify(d)}`),
    avisarBandeja: (s, d) => feitos.push(`bandeja ${s} ${d}`),
    levantarJanela: () => feitos.push("levantar"),
  };
  const anonimo = { origem: "2002", nome: null, contato: null };
  for (const t of [anonimo, anonimo, null, TOCANDO]) anunciarToque(anuncio, t);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(feitos, [
    "iniciarToque", "bandeja tocando Número desconhecido", "levantar",
    "iniciarToque",
    "pararToque",
    "iniciarToque", "bandeja tocando Bia", "levantar",
    'notificar {"nome":"Número desconhecido","numero":"fmt(2002)","tipo":null}',
    'notificar {"nome":"Bia","numero":"fmt(2002)","tipo":"Ramal interno"}',
  ]);
});

test("levantar a janela: mostrar, desminimizar, focar, parando na primeira falha", async () => {
  for (const [falha, esperado] of [[null, ["window|show", "window|unminimize", "window|set_focus"]], ["window|unminimize", ["window|show", "window|unminimize"]]]) {
    const feitos = [];
    await levantarJanela((op) => (feitos.push(op), op === falha ? Promise.reject(new Error("x")) : Promise.resolve(null)));
    assert.deepEqual(feitos, esperado);
  }
});
