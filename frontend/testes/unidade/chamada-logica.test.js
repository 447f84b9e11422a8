// Regras puras das telas de chamada: chave do toque, nome de quem liga, anúncio e textos da tela.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chaveToque, dadosNotificacao, decidirAnuncio, linhaOcupada, nomeChamador, numeroLinha, textosTelaChamada,
} from "../../src/chamada/logica.js";

const formatarNumero = (t) => `fmt(${t})`;
const formatarDuracao = (s) => `dur(${s})`;

test("chave do toque e nome de quem liga", () => {
  const casos = [
    [null, "", "Número desconhecido"],
    [{ origem: "2002", nome: null, contato: null }, "2002:externo:", "Número desconhecido"],
    [{ origem: "2002", nome: "Baresip", contato: null }, "2002:externo:", "Baresip"],
    [{ origem: "2002", nome: "  ", contato: { id: 7, nome: "", tipo: "" } }, "2002:externo:7", "Número desconhecido"],
    [{ origem: "2002", nome: "SIP", contato: { id: 0, nome: "Ana", tipo: "responsavel" } }, "2002:responsavel:0", "Ana"],
    [{ origem: "desconhecido", nome: null, contato: { nome: "Bia" } }, "desconhecido:externo:", "Bia"],
  ];
  for (const [tocando, chave, nome] of casos) {
    assert.equal(chaveToque(tocando), chave, JSON.stringify(tocando));
    assert.equal(nomeChamador(tocando), nome, JSON.stringify(tocando));
  }
});

test("linha ocupada e número da linha", () => {
  const tocando = { origem: "2002" };
  const casos = [
    [{ fase: "ociosa" }, null, false, ""],
    [{ fase: "ociosa" }, tocando, false, "2002"],
    [{ fase: "tocando", numero: "9" }, null, false, "9"],
    [{ fase: "chamando", numero: "1001" }, tocando, true, "1001"],
    [{ fase: "em_chamada", numero: "1001", desde_seg: 3 }, null, true, "1001"],
    [{ fase: "encerrada", motivo: "x", duracao_seg: 0 }, null, false, ""],
  ];
  for (const [estado, t, ocupada, numero] of casos) {
    assert.equal(linhaOcupada(estado), ocupada, estado.fase);
    assert.equal(numeroLinha(estado, t), numero, estado.fase);
  }
});

test("anúncio: a mesma chamada em muitas consultas anuncia uma vez; outra depois de parar anuncia de novo", () => {
  let ultima = null;
  const sequencia = ["2002:externo:", "2002:externo:", "2002:externo:", "", "2002:externo:", "3003:ramal:4"];
  const feitos = sequencia.map((chave) => {
    const r = decidirAnuncio(chave, ultima);
    ultima = r.ultima;
    return r.acoes.join(",");
  });
  assert.deepEqual(feitos, [
    "iniciarToque,notificar,bandeja,levantarJanela",
    "iniciarToque",
    "iniciarToque",
    "pararToque",
    "iniciarToque,notificar,bandeja,levantarJanela",
    "iniciarToque,notificar,bandeja,levantarJanela",
  ]);
});

test("dados da notificação: rótulo do tipo, o próprio tipo sem rótulo, null sem contato", () => {
  const fmt = { formatarNumero };
  assert.deepEqual(dadosNotificacao({ origem: "11", nome: null, contato: null }, fmt), { nome: "Número desconhecido", numero: "fmt(11)", tipo: null });
  assert.deepEqual(dadosNotificacao({ origem: "11", contato: { nome: "Ana", tipo: "responsavel" } }, fmt), { nome: "Ana", numero: "fmt(11)", tipo: "Responsável" });
  assert.deepEqual(dadosNotificacao({ origem: "11", contato: { nome: "Ana", tipo: "vizinho" } }, fmt), { nome: "Ana", numero: "fmt(11)", tipo: "vizinho" });
});

test("textos da tela de chamada", () => {
  const base = { mudo: false, emEspera: false, esperaEmVoo: false, contatoChamada: null, numero: "1001" };
  const casos = [
    {
      nome: "chamando: só o cancelar",
      entrada: { ...base, estadoChamada: { fase: "chamando", numero: "1001" } },
      esperado: { estado: "Chamando", titulo: "fmt(1001)", subtitulo: null, duracao: "Aguardando atendimento", mostrarControles: false, aviso: null, encerrar: { dica: "Cancelar a chamada", legenda: "Cancelar" } },
    },
    {
      nome: "em chamada com contato",
      entrada: { ...base, contatoChamada: { nome: "Ana" }, estadoChamada: { fase: "em_chamada", numero: "1001", desde_seg: 75 } },
      esperado: { estado: "Em chamada", titulo: "Ana", subtitulo: "fmt(1001)", duracao: "dur(75)", mostrarControles: true, aviso: null, encerrar: { dica: "Encerrar", legenda: "Encerrar" } },
    },
    {
      nome: "em chamada sem áudio: o aviso do núcleo",
      entrada: { ...base, estadoChamada: { fase: "em_chamada", numero: "1001", desde_seg: 40, aviso: "Sem áudio: o servidor de som parou." } },
      esperado: { estado: "Em chamada", duracao: "dur(40)", mostrarControles: true, aviso: "Sem áudio: o servidor de som parou." },
    },
    {
      nome: "aviso vazio ou de outro tipo não aparece",
      entrada: { ...base, estadoChamada: { fase: "em_chamada", numero: "1001", desde_seg: 1, aviso: " " } },
      esperado: { aviso: null },
    },
    {
      nome: "aviso que não é texto não aparece",
      entrada: { ...base, estadoChamada: { fase: "em_chamada", numero: "1001", desde_seg: 1, aviso: { x: 1 } } },
      esperado: { aviso: null },
    },
    {
      nome: "em espera",
      entrada: { ...base, emEspera: true, estadoChamada: { fase: "em_chamada", numero: "1001", desde_seg: 0 } },
      esperado: { estado: "Em espera" },
    },
  ];
  for (const { nome, entrada, esperado } of casos) {
    const t = textosTelaChamada(entrada, { formatarNumero, formatarDuracao });
    for (const [chave, valor] of Object.entries(esperado)) assert.deepEqual(t[chave], valor, `${nome}: ${chave}`);
  }
});

test("controles de mudo e espera", () => {
  const em = { fase: "em_chamada", numero: "1", desde_seg: 1 };
  const casos = [
    [{ mudo: false, emEspera: false, esperaEmVoo: false }, ["microfone", "Silenciar", false], ["pausa", "Espera", false, false]],
    [{ mudo: true, emEspera: false, esperaEmVoo: true }, ["microfoneOff", "Ativar", true], ["pausa", "Aguarde", false, true]],
    [{ mudo: false, emEspera: true, esperaEmVoo: false }, ["microfone", "Silenciar", false], ["play", "Retomar", true, false]],
    [{ mudo: false, emEspera: true, esperaEmVoo: true }, ["microfone", "Silenciar", false], ["play", "Aguarde", true, true]],
  ];
  for (const [estado, mudo, espera] of casos) {
    const t = textosTelaChamada({ ...estado, estadoChamada: em, contatoChamada: null, numero: "1" }, { formatarNumero, formatarDuracao });
    assert.deepEqual([t.mudo.icone, t.mudo.rotulo, t.mudo.ativo], mudo, JSON.stringify(estado));
    assert.deepEqual([t.espera.icone, t.espera.rotulo, t.espera.ativo, t.espera.desabilitado], espera, JSON.stringify(estado));
  }
});
