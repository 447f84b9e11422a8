// Leitor mínimo de PNG para as capturas do Chromium (8 bits por canal, RGB ou RGBA, sem
// entrelaçamento): devolve largura, altura e os pixels em RGBA.
import { inflateSync } from "node:zlib";

export function lerPng(buffer) {
  const assinatura = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!assinatura.every((b, i) => buffer[i] === b)) throw new Error("não é PNG");
  let pos = 8;
  let largura = 0;
  let altura = 0;
  let tipo = 0;
  const dados = [];
  while (pos < buffer.length) {
    const tamanho = buffer.readUInt32BE(pos);
    const nome = buffer.toString("latin1", pos + 4, pos + 8);
    const corpo = buffer.subarray(pos + 8, pos + 8 + tamanho);
    if (nome === "IHDR") {
      largura = corpo.readUInt32BE(0);
      altura = corpo.readUInt32BE(4);
      if (corpo[8] !== 8 || corpo[12] !== 0) throw new Error("PNG fora do formato esperado");
      tipo = corpo[9];
    } else if (nome === "IDAT") {
      dados.push(corpo);
    } else if (nome === "IEND") {
      break;
    }
    pos += 12 + tamanho;
  }
  const canais = { 2: 3, 6: 4 }[tipo];
  if (!canais) throw new Error(`tipo de cor ${tipo} não tratado`);
  const bruto = inflateSync(Buffer.concat(dados));
  const linha = largura * canais;
  const saida = Buffer.alloc(largura * altura * 4);
  let anterior = Buffer.alloc(linha);
  for (let y = 0; y < altura; y++) {
    const filtro = bruto[y * (linha + 1)];
    const atual = Buffer.from(bruto.subarray(y * (linha + 1) + 1, (y + 1) * (linha + 1)));
    for (let x = 0; x < linha; x++) {
      const a = x >= canais ? atual[x - canais] : 0;
      const b = anterior[x];
      const c = x >= canais ? anterior[x - canais] : 0;
      let soma = 0;
      if (filtro === 1) soma = a;
      else if (filtro === 2) soma = b;
      else if (filtro === 3) soma = (a + b) >> 1;
      else if (filtro === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        soma = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      atual[x] = (atual[x] + soma) & 0xff;
    }
    for (let x = 0; x < largura; x++) {
      saida[(y * largura + x) * 4] = atual[x * canais];
      saida[(y * largura + x) * 4 + 1] = atual[x * canais + 1];
      saida[(y * largura + x) * 4 + 2] = atual[x * canais + 2];
      saida[(y * largura + x) * 4 + 3] = canais === 4 ? atual[x * canais + 3] : 255;
    }
    anterior = atual;
  }
  return { largura, altura, pixels: saida };
}
