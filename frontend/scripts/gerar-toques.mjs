#!/usr/bin/env node
// Gera os quatro toques de chamada (WAV PCM, 22.050 Hz, mono, 16 bits) que a página leva em
// src/assets/toques/. O som sai só de contas determinísticas (sem aleatoriedade), então rodar de
// novo produz os mesmos bytes; o teste de unidade confere que os arquivos do repositório batem.
//
//   node scripts/gerar-toques.mjs [pasta-de-saida]

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const TAXA = 22050;

// Envelope de trapézio: sobe em `ataque` segundos, desce em `queda`, zero fora de [inicio, fim).
function janela(t, inicio, fim, ataque = 0.006, queda = 0.012) {
  if (t < inicio || t >= fim) return 0;
  return Math.min(1, (t - inicio) / ataque, (fim - t) / queda);
}

const seno = (f, t) => Math.sin(2 * Math.PI * f * t);

// Campainha tradicional: dois toques curtos do martelo (20 batidas por segundo) a cada 4 s.
function classico(t) {
  const c = t % 4;
  const env = janela(c, 0, 0.45) + janela(c, 0.65, 1.1);
  if (env === 0) return 0;
  const martelo = 0.55 + 0.45 * Math.sin(2 * Math.PI * 20 * t);
  return env * martelo * (seno(800, t) + 0.8 * seno(1000, t) + 0.25 * seno(2400, t));
}

// Bipes alternados (dó e mi agudos), dois grupos de quatro e uma pausa, a cada 2,5 s.
function digital(t) {
  const c = t % 2.5;
  let soma = 0;
  for (let i = 0; i < 8; i++) {
    const inicio = i * 0.15 + (i >= 4 ? 0.1 : 0);
    const env = janela(c, inicio, inicio + 0.1, 0.004, 0.008);
    if (env === 0) continue;
    const f = i % 2 === 0 ? 1046.5 : 1318.5;
    soma += env * (seno(f, t) + 0.3 * seno(3 * f, t));
  }
  return soma;
}

// Arpejo de sinos macios (dó, mi, sol) que somem devagar, a cada 3,5 s.
function suave(t) {
  const c = t % 3.5;
  let soma = 0;
  [523.25, 659.25, 783.99].forEach((f, i) => {
    const d = c - i * 0.35;
    if (d < 0 || d >= 1.8) return;
    const env = Math.min(1, d / 0.01) * Math.exp(-d / 0.6) * Math.min(1, (1.8 - d) / 0.05);
    soma += env * (seno(f, t) + 0.2 * seno(2 * f, t));
  });
  return soma;
}

// Campainha de telefone antigo: 1,5 s de batidas do badalo (12,5 por segundo) a cada 3 s.
function retro(t) {
  const c = t % 3;
  const env = janela(c, 0, 1.5, 0.01, 0.03);
  if (env === 0) return 0;
  const batida = (c * 12.5) % 1;
  const badalo = Math.exp(-batida * 4);
  return env * badalo * (seno(650, t) + 0.6 * seno(1300, t) + 0.3 * seno(1950, t));
}

/** Os toques: id (nome do arquivo), duração em segundos, pico como fração da escala cheia. */
export const TOQUES_GERADOS = [
  { id: "toque-classico", segundos: 8.0, pico: 0.35, som: classico },
  { id: "toque-digital", segundos: 7.5, pico: 0.3, som: digital },
  { id: "toque-suave", segundos: 7.0, pico: 0.24, som: suave },
  { id: "toque-retro", segundos: 6.0, pico: 0.31, som: retro },
];

/** O arquivo WAV inteiro: cabeçalho de 44 bytes ("fmt " de 16 bytes, depois "data"). */
export function gerarWav({ segundos, pico, som }) {
  const amostras = Math.round(segundos * TAXA);
  const bruto = new Float64Array(amostras);
  let maximo = 0;
  for (let i = 0; i < amostras; i++) {
    bruto[i] = som(i / TAXA);
    maximo = Math.max(maximo, Math.abs(bruto[i]));
  }
  const escala = maximo > 0 ? (pico * 32767) / maximo : 0;

  const wav = Buffer.alloc(44 + amostras * 2);
  wav.write("RIFF", 0, "ascii");
  wav.writeUInt32LE(36 + amostras * 2, 4);
  wav.write("WAVE", 8, "ascii");
  wav.write("fmt ", 12, "ascii");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(TAXA, 24);
  wav.writeUInt32LE(TAXA * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "ascii");
  wav.writeUInt32LE(amostras * 2, 40);
  for (let i = 0; i < amostras; i++) wav.writeInt16LE(Math.round(bruto[i] * escala), 44 + i * 2);
  return wav;
}

export const PASTA_PADRAO = resolve(dirname(fileURLToPath(import.meta.url)), "../src/assets/toques");

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const pasta = resolve(process.argv[2] ?? PASTA_PADRAO);
  mkdirSync(pasta, { recursive: true });
  for (const toque of TOQUES_GERADOS) {
    const caminho = join(pasta, `${toque.id}.wav`);
    writeFileSync(caminho, gerarWav(toque));
    console.log(caminho);
  }
}
