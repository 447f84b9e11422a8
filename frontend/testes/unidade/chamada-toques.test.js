// Lista de toques, toque em laço, prévia e tom de chamando, com áudio, síntese e relógio falsos.
import { test } from "node:test";
import assert from "node:assert/strict";
import { montarToques } from "../../src/toques/lista.js";
import { criarSons } from "../../src/toques/sons.js";
import { criarRelogio } from "./relogio-falso.js";

const proximoTurno = () => new Promise((r) => setImmediate(r));

function armazenamento(valores = {}) {
  return { getItem: (k) => (k in valores ? valores[k] : null) };
}

const TOQUES = montarToques({
  "../assets/toques/toque-classico.wav": "/a/classico.wav",
  "../assets/toques/toque-digital.wav": "/a/digital.wav",
});

function montar({ valores = {}, playRecusado = false, contextoFalha = null } = {}) {
  const audios = [];
  const relogio = criarRelogio();
  const carregamentos = [];
  const osciladores = [];
  const agenda = [];
  let contextos = 0;
  let ultimoContexto = null;
  const sons = criarSons({
    toques: TOQUES,
    armazenamento: armazenamento(valores),
    carregarUrl: (url) => new Promise((resolve) => carregamentos.push(() => resolve(`blob:${url}`))),
    criarAudio(url) {
      const a = {
        url, tocando: false, currentTime: 3, pausas: 0,
        play() {
          if (playRecusado) return Promise.reject(new Error("NotAllowedError"));
          a.tocando = true;
          return Promise.resolve();
        },
        pause() { a.tocando = false; a.pausas++; },
        removeAttribute(nome) { if (nome === "src") a.url = null; },
        load() { a.solto = a.url === null; },
      };
      audios.push(a);
      return a;
    },
    relogio,
    criarContextoAudio() {
      contextos++;
      const c = {
        currentTime: 10, destination: {}, state: "running",
        resume() { c.state = "running"; return Promise.resolve(); },
        suspend() { c.state = "suspended"; return Promise.resolve(); },
        createGain: () => ({
          gain: {
            value: 1,
            setValueAtTime: (v, t) => agenda.push(["set", v, t]),
            linearRampToValueAtTime: (v, t) => agenda.push(["rampa", v, t]),
          },
          connect() {}, disconnect() {},
        }),
        createOscillator() {
          if (contextoFalha === "oscilador") throw new Error("sem síntese");
          const o = { frequency: {}, ativo: false, connect() {}, disconnect() {}, start() { o.ativo = true; }, stop() { o.ativo = false; } };
          osciladores.push(o);
          return o;
        },
      };
      ultimoContexto = c;
      return c;
    },
  });
  const carregarTudo = async () => {
    for (let i = 0; i < 5; i++) {
      await proximoTurno();
      while (carregamentos.length) carregamentos.shift()();
    }
  };
  return { sons, audios, relogio, carregarTudo, osciladores, agenda, contextos: () => contextos, contexto: () => ultimoContexto };
}

test("lista: um item por WAV (qualquer caixa), conhecidos na ordem dos metadados, desconhecidos antes", () => {
  const lista = montarToques({
    "/t/toque-retro.wav": "u-retro",
    "/t/toque-suave.WAV": "u-suave",
    "/t/leia-me.txt": "u-txt",
    "/t/toque-classico.wav": "u-classico",
    "/t/zeta.wav": "u-zeta",
    "/t/alfa.Wav": "u-alfa",
    "/t/toque-digital.wav": "u-digital",
  });
  assert.deepEqual(lista.map((t) => [t.id, t.nome, t.url]), [
    ["alfa", "alfa", "u-alfa"],
    ["zeta", "zeta", "u-zeta"],
    ["toque-classico", "Clássico", "u-classico"],
    ["toque-digital", "Digital", "u-digital"],
    ["toque-suave", "Suave", "u-suave"],
    ["toque-retro", "Retrô", "u-retro"],
  ]);
  assert.equal(lista[0].descricao, "Toque personalizado");
  assert.equal(lista[2].descricao, "Campainha tradicional de telefone");
});

test("toque de chamada: qual toque, em laço a 0,82, pela URL blob:, conforme o interruptor", async () => {
  const casos = [
    { nome: "sem escolha: o primeiro", valores: {}, url: "blob:/a/classico.wav" },
    { nome: "escolha guardada", valores: { "brivo-tui.toque": "toque-digital" }, url: "blob:/a/digital.wav" },
    { nome: "escolha que não existe mais: o primeiro", valores: { "brivo-tui.toque": "sumiu" }, url: "blob:/a/classico.wav" },
    { nome: "som desligado", valores: { "brivo-tui.som-habilitado": "false" }, url: null },
    { nome: "só \"false\" desliga", valores: { "brivo-tui.som-habilitado": "0" }, url: "blob:/a/classico.wav" },
  ];
  for (const caso of casos) {
    const m = montar({ valores: caso.valores });
    m.sons.iniciarToque();
    await m.carregarTudo();
    if (caso.url === null) {
      assert.equal(m.audios.length, 0, caso.nome);
      continue;
    }
    assert.equal(m.audios.length, 1, caso.nome);
    assert.deepEqual([m.audios[0].url, m.audios[0].loop, m.audios[0].volume, m.audios[0].tocando], [caso.url, true, 0.82, true], caso.nome);
  }
});

test("parar antes do arquivo chegar: nada toca depois", async () => {
  const m = montar();
  m.sons.iniciarToque();
  m.sons.pararToque();
  await m.carregarTudo();
  assert.equal(m.audios.length, 0);
});

test("parar um toque: pausa e volta ao início; começar outro para o anterior", async () => {
  const m = montar();
  m.sons.iniciarToque();
  await m.carregarTudo();
  m.sons.ouvirToque("toque-digital");
  await m.carregarTudo();
  assert.deepEqual([m.audios[0].tocando, m.audios[0].currentTime, m.audios[0].solto], [false, 0, true]);
  assert.deepEqual([m.audios[1].url, m.audios[1].loop, m.audios[1].volume, m.audios[1].tocando], ["blob:/a/digital.wav", false, 0.75, true]);
});

test("prévia: toca com o som desligado, para 4,2 s depois do próprio início, e a nova substitui a antiga", async () => {
  const m = montar({ valores: { "brivo-tui.som-habilitado": "false" } });
  m.sons.ouvirToque("toque-classico");
  await m.carregarTudo();
  m.relogio.andar(3000);
  m.sons.ouvirToque("toque-digital");
  await m.carregarTudo();
  assert.equal(m.audios[0].tocando, false);
  m.relogio.andar(4199);
  assert.equal(m.audios[1].tocando, true, "a espera da primeira não para a segunda");
  m.relogio.andar(1);
  assert.equal(m.audios[1].tocando, false);
  assert.equal(m.relogio.pendentes(), 0);
});

test("prévia trocada antes do play responder: o play antigo não arma espera que pararia a nova", async () => {
  const m = montar();
  m.sons.ouvirToque("toque-classico");
  m.sons.ouvirToque("toque-digital");
  await m.carregarTudo();
  assert.equal(m.relogio.pendentes(), 1);
});

test("prévia de id desconhecido não faz nada; play recusado é ignorado e a espera vale igual", async () => {
  const m = montar({ playRecusado: true });
  m.sons.ouvirToque("nao-existe");
  await m.carregarTudo();
  assert.equal(m.audios.length, 0);
  m.sons.ouvirToque("toque-classico");
  await m.carregarTudo();
  assert.equal(m.relogio.pendentes(), 1);
});

test("tom de chamando: interruptores", async () => {
  const casos = [
    [{}, true],
    [{ "brivo-tui.tom-chamando": "false" }, false],
    [{ "brivo-tui.som-habilitado": "false" }, false],
    [{ "brivo-tui.som-habilitado": "false", "brivo-tui.tom-chamando": "true" }, false],
  ];
  for (const [valores, soa] of casos) {
    const m = montar({ valores });
    m.sons.iniciarChamando();
    assert.equal(m.osciladores.length > 0, soa, JSON.stringify(valores));
  }
});

test("tom de chamando: 425 Hz, 1 s com rampas de 20 ms a cada 5 s; duas vezes seguidas deixam um oscilador e um ciclo", () => {
  const m = montar();
  m.sons.iniciarChamando();
  m.sons.iniciarChamando();
  assert.deepEqual(m.osciladores.map((o) => [o.ativo, o.type, o.frequency.value]), [[false, "sine", 425], [true, "sine", 425]]);
  assert.equal(m.relogio.pendentes(), 1);
  assert.equal(m.contextos(), 1, "o contexto fica para a vida da página");
  m.agenda.length = 0;
  m.relogio.andar(5000);
  assert.deepEqual(m.agenda, [["set", 0, 10], ["rampa", 0.09, 10.02], ["set", 0.09, 10.98], ["rampa", 0, 11]]);
  m.sons.pararChamando();
  assert.equal(m.osciladores[1].ativo, false);
  assert.equal(m.relogio.pendentes(), 0);
});

test("tom de chamando: o contexto fica suspenso entre um tom e outro e volta a rodar no seguinte", () => {
  const m = montar();
  m.sons.iniciarChamando();
  assert.equal(m.contexto().state, "running");
  m.sons.pararChamando();
  assert.equal(m.contexto().state, "suspended");
  m.sons.iniciarChamando();
  assert.deepEqual([m.contextos(), m.contexto().state, m.osciladores.at(-1).ativo], [1, "running", true]);
  // a síntese que falha no meio também não deixa o contexto rodando
  const f = montar({ contextoFalha: "oscilador" });
  f.sons.iniciarChamando();
  assert.equal(f.contexto().state, "suspended");
});

test("tom de chamando: falha da síntese para tudo, sem ciclo pendente", () => {
  const m = montar({ contextoFalha: "oscilador" });
  m.sons.iniciarChamando();
  assert.equal(m.relogio.pendentes(), 0);
});
