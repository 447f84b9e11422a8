import assert from "node:assert/strict";
import { test } from "node:test";
import { AVISO_NOTIFICACOES_NEGADAS, criarConfiguracao, nivelValido, semSinal } from "../../src/ajustes/configuracao.js";
import { assentar, criarNucleoFalso } from "./moldura-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

function armazenamentoFalso(inicial = {}) {
  const dados = new Map(Object.entries(inicial));
  return {
    dados,
    getItem: (k) => (dados.has(k) ? dados.get(k) : null),
    setItem: (k, v) => dados.set(k, String(v)),
    removeItem: (k) => dados.delete(k),
  };
}

function montar({ emAplicativo = true, guardado = {}, permissao = true } = {}) {
  const nucleo = criarNucleoFalso();
  const relogio = criarRelogio();
  const armazenamento = armazenamentoFalso(guardado);
  const sons = [];
  const ler = (chave) => armazenamento.getItem(chave) !== "false";
  const toques = {
    toqueSelecionado: () => ({ id: armazenamento.getItem("brivo-tui.toque") ?? "toque-classico" }),
    somHabilitado: () => ler("brivo-tui.som-habilitado"),
    tomChamandoHabilitado: () => ler("brivo-tui.tom-chamando"),
    notificacoesHabilitadas: () => ler("brivo-tui.notificacoes"),
    ouvirToque: (id) => sons.push(["ouvir", id]),
    pararToque: () => sons.push(["pararToque"]),
    pararChamando: () => sons.push(["pararChamando"]),
    garantirPermissaoNotificacoes: async () => {
      if (permissao instanceof Error) throw permissao;
      return permissao;
    },
  };
  const mudancas = [];
  const cfg = criarConfiguracao({
    invocar: nucleo.invocar,
    emAplicativo,
    armazenamento,
    repetir: relogio.repetir,
    agora: relogio.agora,
    toques,
    aoMudar: (e) => mudancas.push(e),
  });
  const ultimo = (cmd) => nucleo.de(cmd).at(-1);
  return { cfg, nucleo, relogio, armazenamento, sons, mudancas, ultimo };
}

const ENTRADAS = [
  { nome: "Microfone_virtual", padrao: true },
  { nome: "Monitor", padrao: false },
];
const SAIDAS = [{ nome: "Alto-falante_virtual", padrao: true }];

test("abrir o painel: dispositivos, início automático e o que vale depois de fechar", async () => {
  const casos = [
    {
      nome: "dentro do aplicativo, tudo responde",
      emAplicativo: true,
      dispositivos: { ok: [ENTRADAS, SAIDAS] },
      inicio: { ok: true },
      espera: { entradas: ENTRADAS, saidas: SAIDAS, avisoAudio: null, inicioAutomatico: true, avisoPreferencias: null },
    },
    {
      nome: "a lista falha: o texto do núcleo no aviso do áudio, listas vazias",
      emAplicativo: true,
      dispositivos: { erro: "Não foi possível falar com o servidor de som." },
      inicio: { erro: "Não foi possível consultar o início automático." },
      espera: {
        entradas: [],
        saidas: [],
        avisoAudio: "Não foi possível falar com o servidor de som.",
        inicioAutomatico: false,
        avisoPreferencias: "Não foi possível consultar o início automático.",
      },
    },
    {
      nome: "fora do aplicativo: o início automático vem do armazenamento",
      emAplicativo: false,
      guardado: { "brivo-tui.inicio-automatico": "true" },
      dispositivos: { erro: "Esta página só funciona dentro do Brivo Tui." },
      espera: { avisoAudio: "Esta página só funciona dentro do Brivo Tui.", inicioAutomatico: true },
    },
  ];
  for (const caso of casos) {
    const m = montar({ emAplicativo: caso.emAplicativo, guardado: caso.guardado });
    assert.equal(m.cfg.estado.carregandoDispositivos, true, caso.nome);
    m.cfg.abrir();
    const responder = (cmd, r) => ("ok" in r ? m.ultimo(cmd).responder(r.ok) : m.ultimo(cmd).falhar(r.erro));
    responder("tui_dispositivos", caso.dispositivos);
    if (caso.inicio) responder("inicio_automatico_habilitado", caso.inicio);
    else assert.equal(m.nucleo.de("inicio_automatico_habilitado").length, 0, caso.nome);
    await assentar();
    const e = m.cfg.estado;
    for (const [chave, valor] of Object.entries(caso.espera)) assert.deepEqual(e[chave], valor, `${caso.nome}: ${chave}`);
    assert.equal(e.carregandoDispositivos, false, caso.nome);
    assert.equal(e.carregandoInicio, false, caso.nome);
  }

  // Respostas que chegam depois de o painel fechar são descartadas.
  const m = montar();
  m.cfg.abrir();
  m.cfg.fechar();
  m.ultimo("tui_dispositivos").responder([ENTRADAS, SAIDAS]);
  m.ultimo("inicio_automatico_habilitado").responder(true);
  await assentar();
  assert.equal(m.mudancas.length, 0);
  assert.deepEqual(m.cfg.estado.entradas, []);
  assert.equal(m.nucleo.de("audio_teste_parar").length, 1);
});

test("fechar: o teste do microfone para no núcleo; o som só para se a prévia daqui ainda pode tocar", () => {
  // [dentro do aplicativo, ms entre "Ouvir" e fechar (null: sem prévia), paradas no núcleo, som parado]
  const casos = [
    [true, null, 1, false],
    [false, null, 0, false],
    [true, 0, 1, true],
    [true, 4_199, 1, true],
    // A prévia já acabou: o som que toca agora é o de uma chamada chegando (a lateral vai ao contato).
    [true, 4_200, 1, false],
  ];
  for (const [emAplicativo, depois, paradas, somParado] of casos) {
    const m = montar({ emAplicativo });
    if (depois !== null) {
      m.cfg.ouvirToque();
      m.relogio.andar(depois);
    }
    m.sons.length = 0;
    m.cfg.fechar();
    assert.equal(m.nucleo.de("audio_teste_parar").length, paradas, String([emAplicativo, depois]));
    assert.deepEqual(m.sons, somParado ? [["pararToque"]] : [], String([emAplicativo, depois]));
  }
});

test("escolher dispositivos guarda na hora; um nome que sumiu da lista continua escolhido e vai ao núcleo", async () => {
  const m = montar({ guardado: { "brivo-tui.microfone": "Headset USB" } });
  m.cfg.abrir();
  m.ultimo("tui_dispositivos").responder([ENTRADAS, SAIDAS]);
  await assentar();
  assert.equal(m.cfg.estado.microfone, "Headset USB");
  m.cfg.iniciarTesteMic();
  assert.deepEqual(m.ultimo("audio_teste_microfone").args, { nome: "Headset USB" });

  const tabela = [
    ["escolherMicrofone", "Monitor", "brivo-tui.microfone", "microfone"],
    ["escolherMicrofone", "", "brivo-tui.microfone", "microfone"],
    ["escolherAltoFalante", "Alto-falante_virtual", "brivo-tui.altofalante", "altoFalante"],
    ["escolherAltoFalante", "", "brivo-tui.altofalante", "altoFalante"],
  ];
  for (const [acao, nome, chave, campo] of tabela) {
    m.cfg[acao](nome);
    assert.equal(m.armazenamento.getItem(chave), nome, `${acao}(${nome})`);
    assert.equal(m.cfg.estado[campo], nome);
  }
  // O padrão do sistema vai ao núcleo como null.
  m.cfg.testarSaida();
  assert.deepEqual(m.ultimo("audio_testar_saida").args, { nome: null });
});

test("teste do microfone: trocar de microfone reinicia; o nível chega a cada 120 ms e 'sem sinal' abaixo de 3", async () => {
  const m = montar();
  m.cfg.abrir();
  m.cfg.iniciarTesteMic();
  assert.deepEqual(m.ultimo("audio_teste_microfone").args, { nome: null });
  m.ultimo("audio_teste_microfone").responder(null);
  m.cfg.escolherMicrofone("Monitor");
  assert.deepEqual(
    m.nucleo.de("audio_teste_microfone").map((c) => c.args.nome),
    [null, "Monitor"],
    "a troca reinicia sem Parar",
  );
  assert.equal(m.nucleo.de("audio_teste_parar").length, 0);

  // Sondagem: um pedido por tique; respostas fora de ordem não voltam o medidor atrás.
  m.relogio.andar(119);
  assert.equal(m.nucleo.de("audio_teste_nivel").length, 0);
  m.relogio.andar(1 + 120 * 2);
  const [a, b, c] = m.nucleo.de("audio_teste_nivel");
  assert.ok(a && b && c);
  b.responder(40);
  await assentar();
  assert.equal(m.cfg.estado.nivel, 40);
  a.responder(90); // mais velha que a aplicada
  c.responder("alto"); // não é número
  await assentar();
  assert.equal(m.cfg.estado.nivel, 40);

  const medidor = [
    [0, true], [1, true], [2, true], [3, false], [100, false],
  ];
  for (const [nivel, aviso] of medidor) {
    m.relogio.andar(120);
    m.ultimo("audio_teste_nivel").responder(nivel);
    await assentar();
    assert.equal(m.cfg.estado.nivel, nivel);
    assert.equal(semSinal(m.cfg.estado), aviso, `nível ${nivel}`);
  }

  // Parar: nível 0, nada de "sem sinal", a sondagem acaba e uma resposta atrasada não volta.
  m.relogio.andar(120);
  const atrasada = m.ultimo("audio_teste_nivel");
  const parando = m.cfg.pararTesteMic();
  m.ultimo("audio_teste_parar").falhar("falhou"); // ignorada
  await parando;
  atrasada.responder(70);
  await assentar();
  assert.equal(m.cfg.estado.testandoMic, false);
  assert.equal(m.cfg.estado.nivel, 0);
  assert.equal(semSinal(m.cfg.estado), false);
  assert.equal(m.cfg.estado.avisoAudio, null);
  const pedidos = m.nucleo.de("audio_teste_nivel").length;
  m.relogio.andar(1200);
  assert.equal(m.nucleo.de("audio_teste_nivel").length, pedidos);
  assert.equal(m.relogio.pendentes(), 0);

  // Uma resposta da rodada anterior não entra na seguinte.
  m.cfg.iniciarTesteMic();
  atrasada.responder(55);
  await assentar();
  assert.equal(m.cfg.estado.nivel, 0);
});

test("teste do microfone: falhas, respostas velhas e o microfone que abre depois de parar", async () => {
  const casos = [
    ["a falha vira aviso e para o teste", async (m) => {
      m.cfg.iniciarTesteMic();
      m.ultimo("audio_teste_microfone").falhar("Nenhum microfone disponível.");
      await assentar();
      return { testandoMic: false, avisoAudio: "Nenhum microfone disponível.", sondagens: 0, paradas: 0 };
    }],
    ["a falha do microfone trocado não derruba o teste do novo", async (m) => {
      m.cfg.iniciarTesteMic();
      const velho = m.ultimo("audio_teste_microfone");
      m.cfg.escolherMicrofone("Monitor");
      velho.falhar("Não foi possível abrir o microfone: ocupado");
      m.ultimo("audio_teste_microfone").responder(null);
      await assentar();
      return { testandoMic: true, avisoAudio: null, sondagens: 1, paradas: 0 };
    }],
    ["Testar limpa o aviso anterior", async (m) => {
      m.cfg.iniciarTesteMic();
      m.ultimo("audio_teste_microfone").falhar("Nenhum microfone disponível.");
      await assentar();
      m.cfg.iniciarTesteMic();
      return { testandoMic: true, avisoAudio: null, sondagens: 1, paradas: 0 };
    }],
    ["o microfone abre depois do Parar: o núcleo recebe outro Parar", async (m) => {
      m.cfg.iniciarTesteMic();
      const parando = m.cfg.pararTesteMic();
      m.ultimo("audio_teste_parar").responder(null);
      await parando;
      m.ultimo("audio_teste_microfone").responder(null);
      await assentar();
      return { testandoMic: false, avisoAudio: null, sondagens: 0, paradas: 2 };
    }],
    ["o microfone abre depois de o painel fechar: o núcleo recebe outro Parar", async (m) => {
      m.cfg.iniciarTesteMic();
      m.cfg.fechar();
      m.ultimo("audio_teste_microfone").responder(null);
      await assentar();
      return { testandoMic: true, avisoAudio: null, sondagens: 0, paradas: 2 };
    }],
  ];
  for (const [nome, roteiro] of casos) {
    const m = montar();
    const espera = await roteiro(m);
    assert.equal(m.cfg.estado.testandoMic, espera.testandoMic, nome);
    assert.equal(m.cfg.estado.avisoAudio, espera.avisoAudio, nome);
    assert.equal(m.relogio.pendentes(), espera.sondagens, nome);
    assert.equal(m.nucleo.de("audio_teste_parar").length, espera.paradas, nome);
  }

  // Fora do aplicativo não há sondagem do nível.
  const fora = montar({ emAplicativo: false });
  fora.cfg.iniciarTesteMic();
  assert.equal(fora.relogio.pendentes(), 0);
  assert.equal(fora.nucleo.de("audio_teste_microfone").length, 1);
});

test("teste da saída: tocando enquanto o núcleo não responde, o aviso segue a resposta", async () => {
  const m = montar({ guardado: { "brivo-tui.altofalante": "Alto-falante_virtual" } });
  for (const [resposta, aviso] of [
    [{ erro: "Nenhuma saída de áudio disponível." }, "Nenhuma saída de áudio disponível."],
    [{ ok: null }, null],
  ]) {
    const tocando = m.cfg.testarSaida();
    assert.equal(m.cfg.estado.tocandoSaida, true);
    m.cfg.testarSaida(); // desabilitado enquanto toca
    assert.equal(m.nucleo.de("audio_testar_saida").length, aviso === null ? 2 : 1);
    const pedido = m.ultimo("audio_testar_saida");
    assert.deepEqual(pedido.args, { nome: "Alto-falante_virtual" });
    if ("ok" in resposta) pedido.responder(resposta.ok);
    else pedido.falhar(resposta.erro);
    await tocando;
    assert.equal(m.cfg.estado.tocandoSaida, false);
    assert.equal(m.cfg.estado.avisoAudio, aviso);
  }
});

test("toque e interruptores de som: guardados na hora, e o que cada um para", () => {
  const m = montar({ guardado: { "brivo-tui.tom-chamando": "false" } });
  assert.equal(m.cfg.estado.toque, "toque-classico");
  assert.equal(m.cfg.estado.chamandoLigado, false);
  m.cfg.escolherToque("toque-retro");
  m.cfg.ouvirToque();
  assert.equal(m.armazenamento.getItem("brivo-tui.toque"), "toque-retro");
  assert.deepEqual(m.sons, [["ouvir", "toque-retro"]]);

  const passos = [
    ["definirChamando", true, { "brivo-tui.tom-chamando": "true" }, []],
    ["definirChamando", false, { "brivo-tui.tom-chamando": "false" }, [["pararChamando"]]],
    ["definirChamando", true, { "brivo-tui.tom-chamando": "true" }, []],
    ["definirSom", false, { "brivo-tui.som-habilitado": "false" }, [["pararToque"]]],
    // Som desligado: "Tom ao discar" fica desabilitado e o valor guardado não muda.
    ["definirChamando", false, { "brivo-tui.tom-chamando": "true" }, []],
    ["definirSom", true, { "brivo-tui.som-habilitado": "true" }, []],
  ];
  for (const [acao, valor, guardado, sons] of passos) {
    m.sons.length = 0;
    m.cfg[acao](valor);
    for (const [chave, texto] of Object.entries(guardado)) assert.equal(m.armazenamento.getItem(chave), texto, `${acao}(${valor})`);
    assert.deepEqual(m.sons, sons, `${acao}(${valor})`);
  }
  assert.equal(m.cfg.estado.chamandoLigado, true);
  assert.equal(m.cfg.estado.somLigado, true);
});

test("notificações: ligar pede a permissão; negada, o interruptor fica desligado e guarda false", async () => {
  const casos = [
    [true, true, "true", null],
    [false, false, "false", AVISO_NOTIFICACOES_NEGADAS],
    [new Error("portal indisponível"), false, "false", AVISO_NOTIFICACOES_NEGADAS],
  ];
  for (const [permissao, ligado, guardado, aviso] of casos) {
    const m = montar({ permissao, guardado: { "brivo-tui.notificacoes": "false" } });
    await m.cfg.definirNotificacoes(true);
    assert.equal(m.cfg.estado.notificacoesLigadas, ligado, String(permissao));
    assert.equal(m.armazenamento.getItem("brivo-tui.notificacoes"), guardado);
    assert.equal(m.cfg.estado.avisoPreferencias, aviso);
    await m.cfg.definirNotificacoes(false);
    assert.equal(m.cfg.estado.avisoPreferencias, null);
    assert.equal(m.armazenamento.getItem("brivo-tui.notificacoes"), "false");
  }
  // Desligada enquanto a permissão ainda não respondeu: a resposta velha não liga de volta.
  const m = montar();
  const ligando = m.cfg.definirNotificacoes(true);
  await m.cfg.definirNotificacoes(false);
  await ligando;
  assert.equal(m.cfg.estado.notificacoesLigadas, false);
  assert.equal(m.armazenamento.getItem("brivo-tui.notificacoes"), "false");
});

test("início automático: dentro do aplicativo pelo núcleo, fora pelo armazenamento, a falha volta o interruptor", async () => {
  const carregado = async (opcoes) => {
    const m = montar(opcoes);
    m.cfg.abrir();
    if (opcoes?.emAplicativo !== false) m.ultimo("inicio_automatico_habilitado").responder(false);
    await assentar();
    return m;
  };

  // Desabilitado enquanto carrega.
  const cedo = montar();
  cedo.cfg.abrir();
  await cedo.cfg.definirInicioAutomatico(true);
  assert.equal(cedo.nucleo.de("definir_inicio_automatico").length, 0);

  const casos = [
    ["liga", [{ ok: null }, { ok: true }], true, null],
    ["o núcleo diz que não ligou", [{ ok: null }, { ok: false }], false, null],
    ["falha ao gravar", [{ erro: "Não foi possível ligar o início automático: sem permissão." }], false,
      "Não foi possível ligar o início automático: sem permissão."],
    ["falha ao consultar depois", [{ ok: null }, { erro: "Não foi possível consultar." }], false, "Não foi possível consultar."],
  ];
  for (const [nome, respostas, final, aviso] of casos) {
    const m = await carregado();
    const mudando = m.cfg.definirInicioAutomatico(true);
    assert.equal(m.cfg.estado.inicioAutomatico, true, `${nome}: mostra na hora`);
    const cmds = ["definir_inicio_automatico", "inicio_automatico_habilitado"];
    for (const [i, r] of respostas.entries()) {
      await assentar();
      const pedido = m.ultimo(cmds[i]);
      if (i === 0) assert.deepEqual(pedido.args, { habilitado: true });
      if ("ok" in r) pedido.responder(r.ok);
      else pedido.falhar(r.erro);
    }
    await mudando;
    assert.equal(m.cfg.estado.inicioAutomatico, final, nome);
    assert.equal(m.cfg.estado.avisoPreferencias, aviso, nome);
  }

  // Liga e desliga depressa: só a resposta da última mudança conta.
  const m = await carregado();
  const ligando = m.cfg.definirInicioAutomatico(true);
  const desligando = m.cfg.definirInicioAutomatico(false);
  const [liga, desliga] = m.nucleo.de("definir_inicio_automatico");
  desliga.responder(null);
  await assentar();
  m.ultimo("inicio_automatico_habilitado").responder(false);
  liga.falhar("atrasada");
  await Promise.all([ligando, desligando]);
  assert.equal(m.cfg.estado.inicioAutomatico, false);
  assert.equal(m.cfg.estado.avisoPreferencias, null);

  const fora = await carregado({ emAplicativo: false });
  await fora.cfg.definirInicioAutomatico(true);
  assert.equal(fora.armazenamento.getItem("brivo-tui.inicio-automatico"), "true");
  await fora.cfg.definirInicioAutomatico(false);
  assert.equal(fora.armazenamento.getItem("brivo-tui.inicio-automatico"), "false");
  assert.equal(fora.nucleo.chamadas.filter((c) => c.cmd.includes("inicio")).length, 0);
});

test("nivelValido", () => {
  for (const [valor, esperado] of [[0, 0], [42.4, 42], [140, 100], [-3, 0], ["50", null], [NaN, null], [null, null]])
    assert.equal(nivelValido(valor), esperado, String(valor));
});
