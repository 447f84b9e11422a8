// As regras do diálogo de atualização com um lado falso (cada pedido fica pendente até o teste
// responder) e o relógio falso: verificação silenciosa ou à mão, de um voo só, nenhuma durante
// o download, as linhas de log, o que se dispensa, e a agenda de 6 horas.
import assert from "node:assert/strict";
import { test } from "node:test";
import { MOTIVO_NAO_CONFIGURADA } from "../../src/atualizador/atualizacao.js";
import { INTERVALO_VERIFICACAO, agendarVerificacoes, criarAtualizador } from "../../src/atualizador/estado.js";
import { assentar } from "./moldura-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

const OFERTA = { versao: "0.2.0", versaoAtual: "0.1.12", notas: "Novidades.", bruta: { id: 1 } };

/** Um lado falso: verificações e downloads ficam pendentes em filas; o log anota as linhas. */
function montar() {
  const verificacoes = [];
  const downloads = [];
  const log = [];
  const reinicios = [];
  const estados = [];
  const pendente = (fila, extra = {}) =>
    new Promise((responder, falhar) => fila.push({ responder, falhar, ...extra }));
  const d = criarAtualizador({
    verificarAtualizacao: () => pendente(verificacoes),
    baixarEInstalar: (atualizacao, aoProgredir) => pendente(downloads, { atualizacao, aoProgredir }),
    reiniciarApp: async () => {
      reinicios.push(1);
      if (reinicios.falha) throw new Error(reinicios.falha);
    },
    registrarNoLog: (t) => log.push(t),
    aoMudar: (e) => estados.push(e.estado),
  });
  return { d, verificacoes, downloads, log, reinicios, estados };
}

/** Leva o diálogo a um estado pelo caminho de verdade. */
async function levarA(m, estado) {
  const verificar = async (silenciosa, resposta) => {
    const feito = m.d.procurarAtualizacao(silenciosa);
    const v = m.verificacoes.at(-1);
    if (resposta instanceof Error) v.falhar(resposta);
    else v.responder(resposta);
    await feito;
  };
  switch (estado) {
    case "disponivel":
      return verificar(true, OFERTA);
    case "atualizado":
      return verificar(false, null);
    case "erro-verificar":
      return verificar(false, new Error("Sem rede."));
    case "baixando":
      await verificar(true, OFERTA);
      m.d.instalarAtualizacao();
      return;
    case "erro-baixar": {
      await levarA(m, "baixando");
      m.downloads.at(-1).falhar(new Error("A assinatura não confere."));
      return assentar();
    }
    case "pronta":
      await levarA(m, "baixando");
      m.downloads.at(-1).responder(null);
      return assentar();
  }
}

test("uma verificação: o estado e o log depois de cada resposta", async () => {
  // [caso, silenciosa, resposta (Error = falha), estado, falha, log]
  const FALHA = "[atualizacao] falha ao verificar: Não foi possível conectar ao servidor de atualizações.";
  const casos = [
    ["silenciosa acha versão nova", true, OFERTA, "disponivel", null, []],
    ["à mão acha versão nova", false, OFERTA, "disponivel", null, []],
    ["silenciosa sem versão nova: nada aparece", true, null, "oculto", null, []],
    ["à mão sem versão nova: Tudo em dia", false, null, "atualizado", null, []],
    ["silenciosa que falha: só a linha de log", true, new Error("Não foi possível conectar ao servidor de atualizações."), "oculto", null, [FALHA]],
    ["à mão que falha: a caixa de erro e a linha de log", false, new Error("Não foi possível conectar ao servidor de atualizações."), "erro", { etapa: "verificar", motivo: FALHA }, [FALHA]],
    ["falha que não é um Error", false, "texto solto", "erro", { etapa: "verificar", motivo: "[atualizacao] falha ao verificar: texto solto" }, ["[atualizacao] falha ao verificar: texto solto"]],
    ["silenciosa num build sem atualização: nada, nem no log", true, new Error(MOTIVO_NAO_CONFIGURADA), "oculto", null, []],
    ["à mão num build sem atualização: diz isso, sem falha", false, new Error(MOTIVO_NAO_CONFIGURADA), "nao_configurada", null, []],
  ];
  for (const [caso, silenciosa, resposta, estado, falha, log] of casos) {
    const m = montar();
    const feito = m.d.procurarAtualizacao(silenciosa);
    assert.equal(m.d.verificando, true, caso);
    if (resposta instanceof Error || typeof resposta === "string") m.verificacoes[0].falhar(resposta);
    else m.verificacoes[0].responder(resposta);
    await feito;
    assert.equal(m.d.verificando, false, caso);
    assert.equal(m.d.estado.estado, estado, caso);
    assert.deepEqual(m.d.estado.falha, falha, caso);
    assert.deepEqual(m.d.estado.atualizacao, resposta === OFERTA ? OFERTA : null, caso);
    assert.deepEqual(m.log, log, caso);
  }
});

test("verificações de um voo só; nenhuma durante o download", async () => {
  const m = montar();
  m.d.procurarAtualizacao(true);
  m.d.procurarAtualizacao(false);
  m.d.procurarAtualizacao(true);
  assert.equal(m.verificacoes.length, 1, "as pedidas em voo são descartadas, não enfileiradas");
  m.verificacoes[0].responder(OFERTA);
  await assentar();
  m.d.procurarAtualizacao(false);
  assert.equal(m.verificacoes.length, 2, "depois da resposta, uma nova sai");
  m.verificacoes[1].responder(OFERTA);
  await assentar();

  m.d.instalarAtualizacao();
  assert.equal(m.d.estado.estado, "baixando");
  m.d.procurarAtualizacao(true);
  m.d.procurarAtualizacao(false);
  assert.equal(m.verificacoes.length, 2, "nenhuma durante o download");
  m.d.instalarAtualizacao();
  assert.equal(m.downloads.length, 1, "um segundo clique não baixa de novo");
  m.d.dispensarAtualizacao();
  assert.equal(m.d.estado.estado, "baixando", "o download não se dispensa");
});

test("uma verificação em voo quando o download começa não desfaz o download", async () => {
  for (const [caso, resposta] of [["acha versão", OFERTA], ["falha", new Error("Sem rede.")], ["nada novo", null]]) {
    const m = montar();
    await levarA(m, "disponivel");
    const feito = m.d.procurarAtualizacao(false);
    m.d.instalarAtualizacao();
    if (resposta instanceof Error) m.verificacoes[1].falhar(resposta);
    else m.verificacoes[1].responder(resposta);
    await feito;
    assert.equal(m.d.estado.estado, "baixando", caso);
    m.downloads[0].responder(null);
    await assentar();
    assert.equal(m.d.estado.estado, "pronta", caso);
    assert.equal(m.log.length, resposta instanceof Error ? 1 : 0, caso);
  }
});

test("instalar: progresso, pronta, erro com a versão, e de novo", async () => {
  const m = montar();
  await levarA(m, "disponivel");
  m.d.instalarAtualizacao();
  assert.deepEqual(m.d.estado.progresso, { baixado: 0, total: 0, fracao: 0 });
  assert.equal(m.downloads[0].atualizacao, OFERTA);
  m.downloads[0].aoProgredir({ baixado: 250, total: 1000, fracao: 0.25 });
  assert.deepEqual(m.d.estado.progresso, { baixado: 250, total: 1000, fracao: 0.25 });
  m.downloads[0].falhar(new Error("A assinatura do pacote não confere."));
  await assentar();
  const linha = "[atualizacao] falha ao instalar 0.2.0: A assinatura do pacote não confere.";
  assert.deepEqual(m.log, [linha]);
  assert.equal(m.d.estado.estado, "erro");
  assert.deepEqual(m.d.estado.falha, { etapa: "baixar", motivo: linha });
  assert.equal(m.d.estado.atualizacao, OFERTA, "a oferta fica para Tentar novamente");

  m.d.instalarAtualizacao();
  assert.equal(m.d.estado.estado, "baixando");
  assert.equal(m.d.estado.falha, null);
  assert.deepEqual(m.d.estado.progresso, { baixado: 0, total: 0, fracao: 0 });
  m.downloads[1].responder(null);
  await assentar();
  assert.equal(m.d.estado.estado, "pronta");
  assert.deepEqual(m.estados, ["disponivel", "baixando", "baixando", "erro", "baixando", "pronta"]);

  // Sem oferta, instalar não faz nada.
  const vazio = montar();
  vazio.d.instalarAtualizacao();
  assert.equal(vazio.downloads.length, 0);
  assert.equal(vazio.d.estado.estado, "oculto");
});

test("dispensar: só os estados que se fecham voltam a oculto, sem oferta nem falha", async () => {
  const casos = [
    ["disponivel", "oculto"],
    ["atualizado", "oculto"],
    ["erro-verificar", "oculto"],
    ["erro-baixar", "oculto"],
    ["baixando", "baixando"],
  ];
  for (const [inicio, fim] of casos) {
    const m = montar();
    await levarA(m, inicio);
    m.d.dispensarAtualizacao();
    assert.equal(m.d.estado.estado, fim, inicio);
    if (fim === "oculto") assert.deepEqual(m.d.estado, { estado: "oculto", atualizacao: null, progresso: null, falha: null }, inicio);
  }
});

test("pronta: uma verificação posterior que acha versão mostra disponível; reiniciar pede a casca", async () => {
  const m = montar();
  await levarA(m, "pronta");
  await m.d.reiniciar();
  assert.equal(m.reinicios.length, 1);
  m.reinicios.falha = "Não foi possível localizar o executável do Brivo Tui para reiniciar.";
  await m.d.reiniciar();
  assert.deepEqual(m.log, ["[atualizacao] falha ao reiniciar: Não foi possível localizar o executável do Brivo Tui para reiniciar."]);
  assert.equal(m.d.estado.estado, "pronta");
  await levarA(m, "disponivel");
  assert.equal(m.d.estado.estado, "disponivel");
});

test("agenda: uma silenciosa na partida e outra a cada 6 horas, até parar", async () => {
  const relogio = criarRelogio();
  const pedidas = [];
  const parar = agendarVerificacoes((silenciosa) => pedidas.push([relogio.agora(), silenciosa]), relogio.repetir);
  const t0 = relogio.agora();
  assert.deepEqual(pedidas, [[t0, true]]);
  relogio.andar(INTERVALO_VERIFICACAO - 1);
  assert.equal(pedidas.length, 1);
  relogio.andar(1);
  relogio.andar(INTERVALO_VERIFICACAO);
  assert.deepEqual(pedidas, [[t0, true], [t0 + 21_600_000, true], [t0 + 43_200_000, true]]);
  parar();
  relogio.andar(3 * INTERVALO_VERIFICACAO);
  assert.equal(pedidas.length, 3);
  assert.equal(relogio.pendentes(), 0);
});

test("agenda com o diálogo: o tique das 6 horas durante uma verificação à mão não pede outra", async () => {
  const relogio = criarRelogio();
  const m = montar();
  agendarVerificacoes(m.d.procurarAtualizacao, relogio.repetir);
  m.verificacoes[0].responder(null);
  await assentar();
  m.d.procurarAtualizacao(false);
  relogio.andar(INTERVALO_VERIFICACAO);
  assert.equal(m.verificacoes.length, 2);
  m.verificacoes[1].responder(OFERTA);
  await assentar();
  relogio.andar(INTERVALO_VERIFICACAO);
  assert.equal(m.verificacoes.length, 3);
});
