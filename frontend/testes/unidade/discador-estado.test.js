import { test } from "node:test";
import assert from "node:assert/strict";
import { acaoDaTecla, alvoEditavel, derivar, estadoInicial, reduzir, situacaoBandeja } from "../../src/discador/estado.js";

const aplicar = (estado, ...acoes) => acoes.reduce(reduzir, estado);
const com = (mudancas) => ({ ...estadoInicial(), ...mudancas });

const ENCERRADA = { fase: "encerrada", motivo: "A linha está ocupada.", duracao_seg: 0 };
const EM_CHAMADA = { fase: "em_chamada", numero: "2002", desde_seg: 3 };
const CONTATO = { tipo: "cliente", id: 7, nome: "Ana Souza", numero: "1140028922" };

test("resposta da sondagem: ociosa não apaga o aviso de fim; outra fase o substitui", () => {
  const casos = [
    ["ociosa depois de encerrada", ENCERRADA, { fase: "ociosa" }, ENCERRADA],
    ["nova chamada depois de encerrada", ENCERRADA, { fase: "chamando", numero: "1" }, { fase: "chamando", numero: "1" }],
    ["encerrada depois de em_chamada", EM_CHAMADA, ENCERRADA, ENCERRADA],
    ["tocando vira estado (mostrado como teclado)", { fase: "ociosa" }, { fase: "tocando", numero: "9" }, { fase: "tocando", numero: "9" }],
    ["resposta ilegível não muda nada", EM_CHAMADA, "lixo", EM_CHAMADA],
  ];
  for (const [nome, antes, resposta, depois] of casos) {
    const e = reduzir(com({ chamada: antes }), { tipo: "resposta_estado", resposta });
    assert.deepEqual(e.chamada, depois, nome);
  }
});

test("ociosa ou encerrada esquecem o contato da chamada; a mesma resposta não cria outro estado", () => {
  const emCurso = com({ chamada: EM_CHAMADA, contatoChamada: CONTATO });
  for (const resposta of [{ fase: "ociosa" }, ENCERRADA]) {
    assert.equal(reduzir(emCurso, { tipo: "resposta_estado", resposta }).contatoChamada, null);
  }
  assert.equal(reduzir(emCurso, { tipo: "resposta_estado", resposta: { ...EM_CHAMADA, desde_seg: 4 } }).contatoChamada, CONTATO);
  assert.equal(reduzir(emCurso, { tipo: "resposta_estado", resposta: { ...EM_CHAMADA } }), emCurso);
});

test("edições do número: quem tira o aviso de fim e quem o deixa", () => {
  const base = com({ chamada: ENCERRADA, numero: "1234", contato: CONTATO });
  const casos = [
    ["tecla", { tipo: "tecla", tecla: "5" }, "12345", "ociosa"],
    ["Backspace", { tipo: "retroceder" }, "123", "ociosa"],
    ["edição do campo", { tipo: "editar", texto: "(11) 4002-8922" }, "1140028922", "ociosa"],
    ["botão Apagar", { tipo: "apagar" }, "123", "encerrada"],
    ["número pendente", { tipo: "numero_pendente", numero: "+55 11 4002-8922" }, "+55 11 4002-8922", "encerrada"],
    ["linha do histórico", { tipo: "escolher_historico", numero: "2002" }, "2002", "encerrada"],
  ];
  for (const [nome, acao, numero, fase] of casos) {
    const e = reduzir(base, acao);
    assert.equal(e.numero, numero, nome);
    assert.equal(e.chamada.fase, fase, nome);
    assert.equal(e.contato, null, `${nome}: o contato identificado sai`);
  }
});

test("número pendente: vazio não muda nada; um número fecha a busca e não disca", () => {
  const buscando = com({ buscaAberta: true, numero: "12" });
  assert.equal(reduzir(buscando, { tipo: "numero_pendente", numero: "" }), buscando);
  assert.equal(reduzir(buscando, { tipo: "numero_pendente", numero: null }), buscando);
  const e = reduzir(buscando, { tipo: "numero_pendente", numero: "2002" });
  assert.deepEqual([e.numero, e.buscaAberta, e.discando, e.geracao], ["2002", false, false, 0]);
});

test("discar: sobe a geração, zera a chamada, leva o contato identificado; a resposta ou o erro fecham", () => {
  const e = reduzir(com({ numero: " 2002 ", contato: CONTATO, erro: "antigo", chamada: ENCERRADA }), { tipo: "discar_inicio" });
  assert.deepEqual([e.geracao, e.erro, e.chamada.fase, e.contatoChamada, e.discando], [1, null, "ociosa", CONTATO, true]);
  assert.equal(derivar(e).podeDiscar, false);
  const ok = reduzir(e, { tipo: "discar_fim", resposta: { fase: "chamando", numero: "2002" } });
  assert.deepEqual([ok.discando, ok.chamada.fase, derivar(ok).vista, ok.geracao], [false, "chamando", "chamada", 2]);
  const falhou = reduzir(e, { tipo: "discar_fim", erro: "O ramal foi desconectado da central." });
  assert.deepEqual([falhou.discando, falhou.chamada.fase, falhou.erro], [false, "ociosa", "O ramal foi desconectado da central."]);
});

test("podeDiscar: número em branco, discagem ou desligamento em voo desabilitam", () => {
  const casos = [
    [{ numero: "" }, false],
    [{ numero: "   " }, false],
    [{ numero: "2002", discando: true }, false],
    [{ numero: "2002" }, true],
  ];
  for (const [mudancas, esperado] of casos) assert.equal(derivar(com(mudancas)).podeDiscar, esperado, JSON.stringify(mudancas));
  assert.equal(derivar(com({ numero: "2002" }), { desligando: true }).podeDiscar, false, "desligamento em voo");
});

test("vista da coluna e número da linha", () => {
  const TOCANDO = { origem: "3003", nome: "Beto", contato: null };
  const casos = [
    ["toque sem linha ocupada", { tocando: TOCANDO }, "entrante", "3003", true],
    ["toque durante chamada: a linha ocupada vence", { tocando: TOCANDO, chamada: EM_CHAMADA }, "chamada", "2002", true],
    ["chamando", { chamada: { fase: "chamando", numero: "2002" } }, "chamada", "2002", true],
    ["busca aberta", { buscaAberta: true }, "busca", "", false],
    ["tocando do núcleo é como ociosa", { chamada: { fase: "tocando", numero: "9" } }, "teclado", "9", false],
    ["encerrada", { chamada: ENCERRADA }, "teclado", "", false],
  ];
  for (const [nome, mudancas, vista, numeroLinha, linhaAtiva] of casos) {
    const d = derivar(com(mudancas));
    assert.deepEqual([d.vista, d.numeroLinha, d.linhaAtiva], [vista, numeroLinha, linhaAtiva], nome);
  }
});

test("chamada que toca: o contato dela vira o da chamada, salvo com a linha ocupada", () => {
  const resposta = { origem: "3003", nome: null, contato: CONTATO };
  const livre = reduzir(estadoInicial(), { tipo: "resposta_tocando", resposta });
  assert.equal(livre.contatoChamada, CONTATO);
  const discando = reduzir(com({ chamada: { fase: "chamando", numero: "2002" } }), { tipo: "resposta_tocando", resposta });
  assert.equal(discando.contatoChamada, null);
  assert.equal(reduzir(livre, { tipo: "resposta_tocando", resposta: null }).tocando, null);
  // A mesma chamada de novo não troca o estado.
  assert.equal(reduzir(livre, { tipo: "resposta_tocando", resposta: { ...resposta } }), livre);
});

test("telas de chamada: largar a chamada que toca sobe a geração do toque; elevar sobe a da chamada", () => {
  const tocando = reduzir(estadoInicial(), { tipo: "resposta_tocando", resposta: { origem: "3003", nome: "Beto", contato: null } });
  const largada = reduzir(tocando, { tipo: "definir_tocando", valor: null });
  assert.deepEqual([largada.tocando, largada.geracaoToque], [null, tocando.geracaoToque + 1]);
  assert.equal(reduzir(tocando, { tipo: "elevar_geracao" }).geracao, tocando.geracao + 1);
  const atendida = reduzir(largada, { tipo: "definir_estado_chamada", valor: { ...EM_CHAMADA, numero: "3003" } });
  assert.deepEqual([atendida.chamada.fase, derivar(atendida).vista], ["em_chamada", "chamada"]);
  assert.equal(reduzir(atendida, { tipo: "definir_erro", valor: "Nenhuma chamada tocando." }).erro, "Nenhuma chamada tocando.");
  assert.equal(reduzir(atendida, { tipo: "definir_contato_chamada", valor: CONTATO }).contatoChamada, CONTATO);
});

test("a falha e o aviso de fim de uma chamada não passam para a seguinte", () => {
  const FALHA = "Destino inválido (20 03): espaço no destino.";
  const TOCANDO = { origem: "3003", nome: "Beto", contato: null };
  const toca = (resposta) => ({ tipo: "resposta_tocando", resposta });
  const estado = (resposta) => ({ tipo: "resposta_estado", resposta });
  const casos = [
    // [nome, estado antes, ações, erro depois, fase depois]
    ["o outro lado desliga depois de uma transferência que falhou", { chamada: EM_CHAMADA, erro: FALHA }, [estado(ENCERRADA)], null, "encerrada"],
    ["a consulta responde ociosa com a chamada em curso", { chamada: EM_CHAMADA, erro: FALHA }, [estado({ fase: "ociosa" })], null, "ociosa"],
    ["a chamada segue: a falha fica na tela dela", { chamada: EM_CHAMADA, erro: FALHA }, [estado({ ...EM_CHAMADA, desde_seg: 9 })], FALHA, "em_chamada"],
    ["uma chamada nova toca depois do fim", { chamada: ENCERRADA, erro: FALHA }, [toca(TOCANDO)], null, "ociosa"],
    ["uma chamada nova toca e a consulta diz ociosa", { chamada: ENCERRADA, erro: FALHA }, [toca(TOCANDO), estado({ fase: "ociosa" })], null, "ociosa"],
    ["a mesma chamada, de novo na consulta: a falha do atender fica", { tocando: TOCANDO, erro: "falhou" }, [toca({ ...TOCANDO })], "falhou", "ociosa"],
    ["outra chamada na fila durante a conversa: a tela da chamada fica como está", { chamada: EM_CHAMADA, erro: FALHA }, [toca(TOCANDO)], FALHA, "em_chamada"],
    ["o fim do toque não apaga nada", { chamada: ENCERRADA, erro: FALHA }, [toca(null)], FALHA, "encerrada"],
  ];
  for (const [nome, antes, acoes, erro, fase] of casos) {
    const e = aplicar(com(antes), ...acoes);
    assert.deepEqual([e.erro, e.chamada.fase], [erro, fase], nome);
  }
});

test("painel lateral: a linha ativa abre o contato; alternar fecha ou volta ao contato", () => {
  const casos = [
    ["linha ativa abre contato", com({ painel: "historico" }), { tipo: "linha_ativa", ativa: true }, "contato"],
    ["linha inativa fecha contato", com({ painel: "contato" }), { tipo: "linha_ativa", ativa: false }, null],
    ["linha inativa mantém histórico", com({ painel: "historico" }), { tipo: "linha_ativa", ativa: false }, "historico"],
    ["alternar abre", com({}), { tipo: "alternar_painel", painel: "ajustes" }, "ajustes"],
    ["alternar o aberto fecha", com({ painel: "ajustes" }), { tipo: "alternar_painel", painel: "ajustes" }, null],
    ["alternar o aberto com linha ativa volta ao contato", com({ painel: "historico", chamada: EM_CHAMADA }), { tipo: "alternar_painel", painel: "historico" }, "contato"],
  ];
  for (const [nome, antes, acao, painel] of casos) assert.equal(reduzir(antes, acao).painel, painel, nome);
});

test("escolher um contato da busca: número e contato identificado, busca fechada", () => {
  const e = aplicar(com({ buscaAberta: true }), { tipo: "escolher_contato", contato: CONTATO });
  assert.deepEqual([e.numero, e.contato, e.buscaAberta], ["1140028922", CONTATO, false]);
  assert.equal(reduzir(com({}), { tipo: "escolher_contato", contato: { nome: "Sem número" } }).numero, "");
});

test("dica da bandeja segue a chamada", () => {
  const casos = [
    ["em chamada com nome", com({ chamada: EM_CHAMADA, contatoChamada: CONTATO }), true, { situacao: "em_chamada", detalhe: "Ana Souza" }],
    ["chamando sem contato", com({ chamada: { fase: "chamando", numero: "2002" } }), true, { situacao: "em_chamada", detalhe: null }],
    ["contato sem nome", com({ chamada: EM_CHAMADA, contatoChamada: { nome: "" } }), true, { situacao: "em_chamada", detalhe: null }],
    ["tocando: nada daqui", com({ tocando: { origem: "3", nome: null, contato: null } }), true, null],
    ["livre e registrado", com({}), true, { situacao: "disponivel", detalhe: null }],
    ["livre sem registro", com({ chamada: ENCERRADA }), false, { situacao: "desconectado", detalhe: null }],
  ];
  for (const [nome, e, registrado, esperado] of casos) assert.deepEqual(situacaoBandeja(e, registrado), esperado, nome);
});

test("teclas da janela", () => {
  const livre = { buscaAberta: false, linhaAtiva: false };
  const casos = [
    ["dígito", { key: "7" }, livre, { tipo: "tecla", tecla: "7" }],
    ["asterisco", { key: "*" }, livre, { tipo: "tecla", tecla: "*" }],
    ["mais", { key: "+" }, livre, { tipo: "tecla", tecla: "+" }],
    ["Enter", { key: "Enter" }, livre, { tipo: "discar" }],
    ["Backspace", { key: "Backspace" }, livre, { tipo: "retroceder" }],
    ["letra", { key: "a" }, livre, null],
    ["F5", { key: "F5" }, livre, null],
    ["Ctrl+1", { key: "1", ctrlKey: true }, livre, null],
    ["Alt+1", { key: "1", altKey: true }, livre, null],
    ["Cmd+1", { key: "1", metaKey: true }, livre, null],
    ["foco num campo", { key: "1", editavel: true }, livre, null],
    ["busca aberta", { key: "1" }, { buscaAberta: true, linhaAtiva: false }, null],
    ["linha ativa", { key: "Enter" }, { buscaAberta: false, linhaAtiva: true }, null],
  ];
  for (const [nome, evento, contexto, esperado] of casos) assert.deepEqual(acaoDaTecla(evento, contexto), esperado, nome);
});

test("alvoEditavel: campos de texto, áreas e listas; botões e caixas não", () => {
  const casos = [
    [{ tagName: "INPUT", type: "tel" }, true],
    [{ tagName: "INPUT", type: "" }, true],
    [{ tagName: "input", type: "search" }, true],
    [{ tagName: "INPUT", type: "checkbox" }, false],
    [{ tagName: "TEXTAREA" }, true],
    [{ tagName: "SELECT" }, true],
    [{ tagName: "BUTTON" }, false],
    [{ tagName: "DIV", isContentEditable: true }, true],
    [null, false],
  ];
  for (const [alvo, esperado] of casos) assert.equal(alvoEditavel(alvo), esperado, JSON.stringify(alvo));
});

test("marcador de perdidas: some ao abrir o histórico e volta com uma perdida nova", () => {
  const linha = (direcao, status) => ({ id: 1, numero: "1", direcao, status, iniciadaEm: "2026-01-01T10:00:00Z" });
  const tres = [linha("entrada", "nao_atendida"), linha("entrada", "nao_atendida"), linha("entrada", "nao_atendida"), linha("entrada", "recusada"), linha("saida", "nao_atendida")];
  let e = reduzir(estadoInicial(), { tipo: "historico_resposta", lista: tres });
  assert.equal(derivar(e).marcador, 3);
  e = reduzir(e, { tipo: "alternar_painel", painel: "historico" });
  assert.equal(derivar(e).marcador, 0);
  e = reduzir(e, { tipo: "alternar_painel", painel: "historico" });
  assert.equal(derivar(e).marcador, 0);
  e = reduzir(e, { tipo: "historico_resposta", lista: [...tres, linha("entrada", "nao_atendida")] });
  assert.equal(derivar(e).marcador, 1);
});
