// Gera src/assets/telefone-tocando.json: a animação do telefone tocando no formato JSON do
// tocador de animações vetoriais. Monofone e ondas são desenhados aqui, em coordenadas de
// 512 × 512, com traço preto (a página pinta a cor por CSS). Rodar de frontend/:
//   node scripts/gerar-animacao-telefone.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const QUADROS = 90; // 1,5 s a 60 quadros por segundo
const PRETO = [0, 0, 0, 1];

// O monofone deitado, conchas para baixo, no quadrado de 24 unidades do ícone "desligar",
// ampliado 16 vezes e centrado em (256, 300).
const MONOFONE = [
  ["M", 3.5, 14.2],
  ["C", 3.5, 13.2, 3.9, 12.3, 4.7, 11.7],
  ["C", 7, 9.9, 9.4, 9, 12, 9],
  ["C", 14.6, 9, 17, 9.9, 19.3, 11.7],
  ["C", 20.1, 12.3, 20.5, 13.2, 20.5, 14.2],
  ["L", 20.5, 15.5],
  ["C", 20.5, 16.3, 19.8, 17, 19, 17],
  ["L", 16.3, 17],
  ["C", 15.5, 17, 14.8, 16.3, 14.8, 15.5],
  ["L", 14.8, 13.9],
  ["C", 13.9, 13.5, 13, 13.4, 12, 13.4],
  ["C", 11, 13.4, 10.1, 13.5, 9.2, 13.9],
  ["L", 9.2, 15.5],
  ["C", 9.2, 16.3, 8.5, 17, 7.7, 17],
  ["L", 5, 17],
  ["C", 4.2, 17, 3.5, 16.3, 3.5, 15.5],
];

const escala = (x, y) => [round((x - 12) * 16 + 256), round((y - 13) * 16 + 300)];
const round = (n) => Math.round(n * 100) / 100;
const menos = (a, b) => [round(a[0] - b[0]), round(a[1] - b[1])];

/** Caminho fechado (M, C, L) para vértices com tangentes relativas, como o formato pede. */
function forma(comandos) {
  const v = [];
  const i = [];
  const o = [];
  for (const [cmd, ...n] of comandos) {
    if (cmd === "M" || cmd === "L") {
      v.push(escala(n[0], n[1]));
      i.push([0, 0]);
      o.push([0, 0]);
    } else {
      const anterior = v[v.length - 1];
      const c1 = escala(n[0], n[1]);
      const c2 = escala(n[2], n[3]);
      const fim = escala(n[4], n[5]);
      o[o.length - 1] = menos(c1, anterior);
      v.push(fim);
      i.push(menos(c2, fim));
      o.push([0, 0]);
    }
  }
  return { i, o, v, c: true };
}

/** Arco aberto de um só trecho cúbico (até 90°), centro (cx, cy), ângulos em graus. */
function arco(cx, cy, raio, de, ate) {
  const a0 = (de * Math.PI) / 180;
  const a1 = (ate * Math.PI) / 180;
  const k = (4 / 3) * Math.tan((a1 - a0) / 4) * raio;
  const p0 = [round(cx + raio * Math.cos(a0)), round(cy + raio * Math.sin(a0))];
  const p1 = [round(cx + raio * Math.cos(a1)), round(cy + raio * Math.sin(a1))];
  const t0 = [round(-Math.sin(a0) * k), round(Math.cos(a0) * k)];
  const t1 = [round(Math.sin(a1) * k), round(-Math.cos(a1) * k)];
  return { i: [[0, 0], t1], o: [t0, [0, 0]], v: [p0, p1], c: false };
}

const fixo = (k) => ({ a: 0, k });

// Saída e chegada de cada quadro-chave; y acima de 1 passa do alvo e volta (efeito elástico).
function quadros(lista, dims) {
  const sai = { x: Array(dims).fill(0.33), y: Array(dims).fill(0) };
  const chega = { x: Array(dims).fill(0.4), y: Array(dims).fill(1) };
  return {
    a: 1,
    k: lista.map(([t, s], n) => (n === lista.length - 1 ? { t, s } : { t, s, i: chega, o: sai })),
  };
}

function transformacao({ ancora, posicao = ancora, opacidade = fixo(100), rotacao = fixo(0), escalaK = fixo([100, 100, 100]) }) {
  return { o: opacidade, r: rotacao, p: posicao, a: fixo([...ancora, 0]), s: escalaK };
}

function camada(ind, nome, ks, caminho, largura) {
  return {
    ddd: 0,
    ind,
    ty: 4,
    nm: nome,
    sr: 1,
    ks,
    ao: 0,
    shapes: [
      {
        ty: "gr",
        nm: nome,
        it: [
          { ty: "sh", nm: "traçado", ks: fixo(caminho) },
          { ty: "st", nm: "traço", c: fixo(PRETO), o: fixo(100), w: fixo(largura), lc: 2, lj: 2, ml: 4 },
          { ty: "tr", p: fixo([0, 0]), a: fixo([0, 0]), s: fixo([100, 100]), r: fixo(0), o: fixo(100), sk: fixo(0), sa: fixo(0) },
        ],
      },
    ],
    ip: 0,
    op: QUADROS,
    st: 0,
    bm: 0,
  };
}

// O monofone balança como uma campainha: cada batida menor que a anterior, depois descansa.
const balanco = quadros(
  [[0, [0]], [4, [-14]], [9, [12]], [14, [-10]], [19, [8]], [24, [-5]], [29, [3]], [34, [-1]], [38, [0]], [QUADROS, [0]]],
  1,
);
const salto = quadros([[0, [256, 320, 0]], [6, [256, 304, 0]], [30, [256, 320, 0]], [QUADROS, [256, 320, 0]]], 3);

// As ondas saem do alto do monofone, duas de cada lado, cada uma com um eco que se expande.
const CENTRO_ONDAS = [256, 262];
function onda(ind, nome, raio, de, ate, atraso, eco) {
  const [cx, cy] = CENTRO_ONDAS;
  const opacidade = eco
    ? quadros([[0, [0]], [atraso + 6, [0]], [atraso + 10, [55]], [atraso + 34, [0]], [QUADROS, [0]]], 1)
    : quadros([[0, [0]], [atraso, [0]], [atraso + 6, [100]], [atraso + 30, [100]], [atraso + 42, [0]], [QUADROS, [0]]], 1);
  const s = (v) => [v, v, 100];
  const escalaK = eco
    ? quadros([[0, s(100)], [atraso + 6, s(100)], [atraso + 34, s(128)], [QUADROS, s(128)]], 3)
    : quadros([[0, s(70)], [atraso, s(70)], [atraso + 8, s(112)], [atraso + 14, s(96)], [atraso + 20, s(100)], [QUADROS, s(100)]], 3);
  const ks = transformacao({ ancora: [cx, cy], posicao: fixo([cx, cy, 0]), opacidade, escalaK });
  return camada(ind, nome, ks, arco(cx, cy, raio, de, ate), 32);
}

const monofone = camada(
  1,
  "monofone",
  transformacao({ ancora: [256, 320], posicao: salto, rotacao: balanco }),
  forma(MONOFONE),
  34,
);

const animacao = {
  v: "5.12.1",
  fr: 60,
  ip: 0,
  op: QUADROS,
  w: 512,
  h: 512,
  nm: "telefone-tocando",
  ddd: 0,
  assets: [],
  layers: [
    monofone,
    onda(2, "onda direita perto", 150, -62, -22, 2, false),
    onda(3, "onda direita longe", 205, -64, -20, 8, false),
    onda(4, "onda esquerda perto", 150, -118, -158, 2, false),
    onda(5, "onda esquerda longe", 205, -116, -160, 8, false),
    onda(6, "eco direita perto", 150, -62, -22, 2, true),
    onda(7, "eco direita longe", 205, -64, -20, 8, true),
    onda(8, "eco esquerda perto", 150, -118, -158, 2, true),
    onda(9, "eco esquerda longe", 205, -116, -160, 8, true),
  ],
  markers: [],
};

const destino = fileURLToPath(new URL("../src/assets/telefone-tocando.json", import.meta.url));
writeFileSync(destino, JSON.stringify(animacao) + "\n");
console.log(`escrito ${destino}`);
