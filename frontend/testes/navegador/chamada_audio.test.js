// O mudo da tela de chamada no som de verdade: um tom tocado no microfone virtual (o microfone
// do núcleo nos testes) chega ao baresip do outro lado; com o controle de mudo ligado o que ele
// recebe é silêncio, e desligado o tom volta. O baresip grava o que decodifica (sndfile).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { it } from "node:test";

import { Baresip, Kamailio, PainelFalso, perfilPara, usarPagina } from "./apoio/index.js";

const suite = usarPagina();

const TAXA = 8000; // o que o baresip grava (G.711)
const TOM_HZ = 1000;
const UM_SEGUNDO = TAXA;
const BLOCO = TAXA / 50; // 20 ms

async function ate(condicao, descricao, prazoMs = 15_000) {
  const fim = Date.now() + prazoMs;
  for (;;) {
    const valor = await condicao();
    if (valor) return valor;
    if (Date.now() > fim) throw new Error(`não chegou no prazo: ${descricao}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Um tom a meia escala tocado em mic_virtual até a função devolvida ser chamada. */
function tocarNoMicrofone(segundos) {
  const amostras = Buffer.alloc(TAXA * segundos * 2);
  for (let i = 0; i < TAXA * segundos; i++)
    amostras.writeInt16LE(Math.round(16_000 * Math.sin((2 * Math.PI * TOM_HZ * i) / TAXA)), i * 2);
  const filho = spawn("pacat", ["--playback", "--raw", "--format=s16le", `--rate=${TAXA}`, "--channels=1", "-d", "mic_virtual"], {
    stdio: ["pipe", "ignore", "ignore"],
  });
  filho.stdin.on("error", () => {});
  filho.stdin.end(amostras);
  return async () => {
    if (filho.exitCode !== null || filho.signalCode !== null) return;
    const saiu = new Promise((r) => filho.once("exit", r));
    filho.kill();
    await saiu;
  };
}

/** As amostras (-1 a 1) do WAV que o baresip está gravando: tudo depois do cabeçalho "data". */
function amostrasDe(arquivo) {
  const b = readFileSync(arquivo);
  const d = b.indexOf("data");
  const inicio = d < 0 ? 0 : d + 8;
  const n = Math.floor((b.length - inicio) / 2);
  const x = new Float64Array(n);
  for (let i = 0; i < n; i++) x[i] = b.readInt16LE(inicio + i * 2) / 32768;
  return x;
}

const rms = (x) => Math.sqrt(x.reduce((s, v) => s + v * v, 0) / Math.max(1, x.length));

/** Fração da energia de `x` em `hz` (Goertzel): perto de 1 para um tom puro nela. */
function fracaoEm(x, hz) {
  const c = 2 * Math.cos((2 * Math.PI * hz) / TAXA);
  let s1 = 0, s2 = 0, total = 0;
  for (const v of x) {
    const s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += v * v;
  }
  return total > 0 ? (2 * (s1 * s1 + s2 * s2 - c * s1 * s2)) / (x.length * total) : 0;
}

/** Os blocos de 20 ms de `x`. */
function blocos(x) {
  const r = [];
  for (let i = 0; i + BLOCO <= x.length; i += BLOCO) r.push(x.subarray(i, i + BLOCO));
  return r;
}

/** O último segundo gravado é o tom: a maioria dos blocos com som e dominados por ele. */
function tomNoFim(x) {
  if (x.length < UM_SEGUNDO) return false;
  const comTom = blocos(x.subarray(x.length - UM_SEGUNDO)).filter((b) => rms(b) > 0.05 && fracaoEm(b, TOM_HZ) > 0.8);
  return comTom.length >= 40; // de 50: o jitter da máquina carregada faz faltas
}

// Silêncio: o G.711 de amostras zeradas decodifica em 0 (µ-law) ou ±8/32768 (A-law).
const SILENCIO = 0.005;
const silencioso = (x) => blocos(x).every((b) => rms(b) < SILENCIO);

it("mudo: o baresip recebe silêncio enquanto o controle está ligado, e o tom de novo depois", async (t) => {
  const [painel, kam] = await Promise.all([PainelFalso.iniciar(t), Kamailio.iniciar(t, { chamadas: true })]);
  await painel.definirPerfil("joana", perfilPara(kam, { base: painel.perfilPadrao }));
  const baresip = await Baresip.iniciar(t, { conta: kam.conta("7002", { answermode: "auto" }) });
  await ate(async () => (await baresip.log()).includes("200 OK"), "o baresip registrar");
  const s = await suite.abrir(t, { entrar: { painel }, largura: 400, altura: 720 });
  const pagina = s.pagina;
  await pagina.locator(".sf-discador").waitFor();
  await ate(async () => (await s.driver.pedir("sip_estado")).estado === "registrado", "o ramal registrar");

  const pararTom = tocarNoMicrofone(120);
  t.after(pararTom);
  await pagina.locator(".sf-visor__numero").fill("7002");
  await pagina.getByTitle("Ligar").click();
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();

  const gravacao = await ate(() => baresip.gravacao(), "o baresip começar a gravar");
  const gravado = () => amostrasDe(gravacao);
  await ate(() => tomNoFim(gravado()), "o tom do microfone chegar ao baresip");

  // Mudo: o que chega passa a ser silêncio (depois do que já estava no caminho), e continua
  // silêncio enquanto o controle está ligado: três segundos seguidos, bloco a bloco.
  await pagina.locator(".sf-controle", { hasText: "Silenciar" }).click();
  await pagina.locator(".sf-controle.ativo", { hasText: "Ativar" }).waitFor();
  const calou = await ate(() => {
    const x = gravado();
    return x.length >= UM_SEGUNDO && silencioso(x.subarray(x.length - UM_SEGUNDO / 2)) && x.length;
  }, "o baresip receber silêncio");
  await ate(() => gravado().length >= calou + 2.5 * UM_SEGUNDO, "mais 2,5 s de gravação no mudo");
  const noMudo = gravado().subarray(calou - UM_SEGUNDO / 2, calou + 2.5 * UM_SEGUNDO);
  assert.ok(silencioso(noMudo), `som no mudo: rms máximo ${Math.max(...blocos(noMudo).map(rms))}`);

  // Sem mudo: o tom volta.
  await pagina.locator(".sf-controle.ativo", { hasText: "Ativar" }).click();
  await pagina.locator(".sf-controle:not(.ativo)", { hasText: "Silenciar" }).waitFor();
  await ate(() => tomNoFim(gravado()), "o tom voltar ao baresip");

  await pagina.locator(".sf-encerrar").click();
  await pagina.locator(".sf-discador").waitFor();
});
