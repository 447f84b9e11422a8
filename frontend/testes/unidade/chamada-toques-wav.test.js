// Os quatro WAV de toque: a forma exata do arquivo, o nível e que o repositório guarda o que o
// gerador produz (quem muda o som roda o gerador e recomita os arquivos).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gerarWav, PASTA_PADRAO, TOQUES_GERADOS } from "../../scripts/gerar-toques.mjs";

const ESPERADOS = [
  { id: "toque-classico", amostras: 176400, bytes: 352844 },
  { id: "toque-digital", amostras: 165375, bytes: 330794 },
  { id: "toque-suave", amostras: 154350, bytes: 308744 },
  { id: "toque-retro", amostras: 132300, bytes: 264644 },
];

function pico(wav) {
  let maximo = 0;
  for (let i = 44; i < wav.length; i += 2) maximo = Math.max(maximo, Math.abs(wav.readInt16LE(i)));
  return maximo / 32768;
}

for (const { id, amostras, bytes } of ESPERADOS) {
  test(`${id}.wav: cabeçalho de 44 bytes, PCM 22.050 Hz mono 16 bits, ${amostras} amostras`, () => {
    const wav = readFileSync(join(PASTA_PADRAO, `${id}.wav`));
    assert.equal(wav.length, bytes);
    const campos = {
      riff: wav.toString("ascii", 0, 4),
      tamanhoRiff: wav.readUInt32LE(4),
      wave: wav.toString("ascii", 8, 12),
      fmt: wav.toString("ascii", 12, 16),
      tamanhoFmt: wav.readUInt32LE(16),
      formato: wav.readUInt16LE(20),
      canais: wav.readUInt16LE(22),
      taxa: wav.readUInt32LE(24),
      bytesPorSegundo: wav.readUInt32LE(28),
      alinhamento: wav.readUInt16LE(32),
      bits: wav.readUInt16LE(34),
      data: wav.toString("ascii", 36, 40),
      tamanhoData: wav.readUInt32LE(40),
    };
    assert.deepEqual(campos, {
      riff: "RIFF", tamanhoRiff: bytes - 8, wave: "WAVE", fmt: "fmt ", tamanhoFmt: 16, formato: 1, canais: 1,
      taxa: 22050, bytesPorSegundo: 44100, alinhamento: 2, bits: 16, data: "data", tamanhoData: amostras * 2,
    });
    const p = pico(wav);
    assert.ok(p >= 0.22 && p <= 0.36, `pico ${p}`);
  });
}

test("o clássico é o mais alto dos quatro", () => {
  const picos = ESPERADOS.map(({ id }) => pico(readFileSync(join(PASTA_PADRAO, `${id}.wav`))));
  assert.equal(Math.max(...picos), picos[0]);
});

test("os arquivos do repositório são os que o gerador produz", () => {
  for (const toque of TOQUES_GERADOS) {
    const gerado = gerarWav(toque);
    assert.ok(gerado.equals(readFileSync(join(PASTA_PADRAO, `${toque.id}.wav`))), toque.id);
  }
});
