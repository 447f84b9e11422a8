import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { describe, test } from "node:test";

import { criarLoja } from "../../src/comum/loja.js";
import { criarOperacoesLogin, estadoInicialLogin } from "../../src/login/estado.js";
import { gerarImagemQr } from "../../src/login/imagemQr.js";
import { criarControleQr } from "../../src/login/qr.js";
import { CONTA, PENDENTE, assentar, nucleoFalso } from "./login-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

const API = "https://painel.padrao.test";
const GERADO = { codigo: "qr-1", expira_em: 120, conteudo: "BOQR1:qr-1" };

/** Tela no método QR com o núcleo falso; `status` é a lista de respostas de cada consulta. */
function montar({ gerar = () => GERADO, status = [], concluir } = {}) {
  const loja = criarLoja(estadoInicialLogin({ base_url: "", usuario: "", senha: "", tenant: "" }));
  const nucleo = nucleoFalso({
    painel_qr_gerar: gerar,
    painel_qr_status:
      status === null
        ? undefined
        : (_args, n) => {
            const r = status[Math.min(n, status.length) - 1];
            if (r instanceof Error) throw r;
            return r;
          },
  });
  const relogio = criarRelogio();
  const concluidas = [];
  const fim = concluir ?? (async (c) => concluidas.push(c));
  const ops = criarOperacoesLogin({ loja, invocar: nucleo.invocar, concluir: fim, apiPadrao: API });
  const controle = criarControleQr({
    loja,
    invocar: nucleo.invocar,
    gerarImagem: async (texto) => `data:image/png;base64,${texto}`,
    concluir: fim,
    apiPadrao: API,
    relogio,
  });
  return { loja, nucleo, relogio, ops, controle, concluidas, e: () => loja.estado() };
}

const st = (status, conta = null) => ({ status, conta });

describe("rodada do QR", () => {
  test("gera, mostra e consulta a cada 2 s com o código da sessão", async () => {
    const t = montar({ status: [st("pending")] });
    t.ops.trocarMetodo("qr");
    assert.equal(t.e().statusQr, "Gerando QR Code...");
    await assentar();
    assert.deepEqual(t.nucleo.de("painel_qr_gerar")[0].args, { baseUrl: API });
    assert.deepEqual([t.e().sessaoQr, t.e().imagemQr, t.e().statusQr], [GERADO, "data:image/png;base64,BOQR1:qr-1", "Leia com o app Brivo Orvento"]);
    await t.relogio.avancar(1999);
    assert.equal(t.nucleo.de("painel_qr_status").length, 0);
    await t.relogio.avancar(1);
    await t.relogio.avancar(4000);
    assert.deepEqual(t.nucleo.de("painel_qr_status").map((p) => p.args), Array(3).fill({ baseUrl: API, codigo: "qr-1" }));
  });

  // respostas das consultas -> linha de estado depois delas, consultas feitas em 10 s, consulta ainda armada
  const sequencias = [
    ["scanned muda a linha e segue", [st("pending"), st("scanned")], "QR lido. Confirme o acesso no celular", 5, true],
    ["expired para e oferece outro", [st("scanned"), st("expired")], "QR Code expirado", 2, false],
    ["denied para", [st("denied")], "Acesso recusado no celular", 1, false],
    ["status desconhecido não muda nada", [st("consumed"), st("pending")], "Leia com o app Brivo Orvento", 5, true],
    ["autenticado conclui e para", [st("pending"), st("autenticado", CONTA)], "Acesso autorizado", 2, false],
    ["autenticado sem conta é como outro status", [st("autenticado")], "Leia com o app Brivo Orvento", 5, true],
  ];
  for (const [nome, respostas, linha, consultas, armada] of sequencias) {
    test(nome, async () => {
      const t = montar({ status: respostas });
      t.ops.trocarMetodo("qr");
      await assentar();
      await t.relogio.avancar(10_000);
      assert.equal(t.e().statusQr, linha);
      assert.equal(t.nucleo.de("painel_qr_status").length, consultas);
      assert.equal(t.relogio.pendentes(), armada ? 1 : 0);
      assert.deepEqual(t.concluidas, linha === "Acesso autorizado" ? [CONTA] : []);
    });
  }

  test("consulta que falha mostra o texto e a consulta segue", async () => {
    const t = montar({ status: [new Error("A sessão do QR Code não está disponível."), st("pending")] });
    t.ops.trocarMetodo("qr");
    await assentar();
    await t.relogio.avancar(4000);
    assert.equal(t.e().aviso, "A sessão do QR Code não está disponível.");
    assert.equal(t.nucleo.de("painel_qr_status").length, 2);
    assert.equal(t.relogio.pendentes(), 1);
  });

  test("falha ao conectar depois de autorizado: aviso, e a consulta continua parada", async () => {
    const t = montar({
      status: [st("autenticado", CONTA)],
      concluir: async () => {
        throw new Error("Falha no registro");
      },
    });
    t.ops.trocarMetodo("qr");
    await assentar();
    await t.relogio.avancar(6000);
    assert.deepEqual([t.e().statusQr, t.e().aviso], ["Acesso autorizado", "Falha no registro"]);
    assert.equal(t.nucleo.de("painel_qr_status").length, 1);
  });

  test("falha ao gerar: linha própria, aviso; Gerar novo QR Code recomeça", async () => {
    let n = 0;
    const t = montar({
      gerar: () => {
        if (++n === 1) throw new Error("Não foi possível gerar o QR Code.");
        return { ...GERADO, codigo: "qr-2", conteudo: "BOQR1:qr-2" };
      },
      status: [st("pending")],
    });
    t.ops.trocarMetodo("qr");
    await assentar();
    assert.deepEqual([t.e().statusQr, t.e().aviso, t.relogio.pendentes()], ["Não foi possível gerar o QR Code", "Não foi possível gerar o QR Code.", 0]);
    t.ops.renovarQr();
    assert.deepEqual([t.e().statusQr, t.e().aviso], ["Gerando QR Code...", null]);
    await assentar();
    await t.relogio.avancar(2000);
    assert.deepEqual(t.nucleo.de("painel_qr_status").map((p) => p.args.codigo), ["qr-2"]);
  });
});

describe("a rodada para de vez", () => {
  // Cada linha: como a rodada é parada enquanto uma consulta está no ar.
  // Cada linha: como a rodada é parada enquanto uma consulta está no ar, e se outra começa.
  const paradas = [
    ["trocar de aba", (t) => t.ops.trocarMetodo("senha"), false],
    ["pedir um código novo", (t) => t.ops.renovarQr(), true],
    ["segundo fator pendente", (t) => t.loja.mudar({ tempToken2fa: "tmp" }), false],
    ["entrar na conta", (t) => t.controle.definirLogado(true), false],
    ["outro endereço do painel", (t) => t.ops.setPainel({ base_url: "https://outro.test" }), true],
  ];
  for (const [nome, parar, recomeca] of paradas) {
    test(`${nome}: o temporizador cai na hora e a resposta atrasada é descartada`, async () => {
      // só a primeira geração responde: a rodada nova fica gerando enquanto a atrasada chega
      const t = montar({ status: null, gerar: (_a, n) => (n === 1 ? GERADO : PENDENTE) });
      t.ops.trocarMetodo("qr");
      await assentar();
      await t.relogio.avancar(2000);
      const [atrasada] = t.nucleo.de("painel_qr_status");
      parar(t);
      assert.equal(t.relogio.pendentes(), 0); // sem esperar um quadro
      atrasada.resolver(st("expired"));
      await assentar();
      await t.relogio.avancar(1000);
      assert.equal(t.e().statusQr, recomeca ? "Gerando QR Code..." : "Leia com o app Brivo Orvento");
      assert.equal(t.nucleo.de("painel_qr_status").length, 1);
      assert.equal(t.nucleo.de("painel_qr_gerar").length, recomeca ? 2 : 1);
    });
  }

  test("resposta de geração que chega depois da troca de aba não muda nada", async () => {
    const t = montar({ gerar: undefined });
    t.ops.trocarMetodo("qr");
    await assentar();
    t.ops.trocarMetodo("codigo");
    const antes = t.e();
    t.nucleo.de("painel_qr_gerar")[0].resolver(GERADO);
    await assentar();
    await t.relogio.avancar(10_000);
    assert.equal(t.e(), antes);
    assert.equal(t.nucleo.de("painel_qr_status").length, 0);
    assert.equal(t.relogio.pendentes(), 0);
  });

  test("falha de geração atrasada depois da troca de aba não vira aviso", async () => {
    const t = montar({ gerar: undefined });
    t.ops.trocarMetodo("qr");
    await assentar();
    t.ops.trocarMetodo("senha");
    t.nucleo.de("painel_qr_gerar")[0].rejeitar(new Error("A API não respondeu a tempo. Verifique a conexão."));
    await assentar();
    assert.equal(t.e().aviso, null);
  });

  test("respostas fora de ordem: a de uma consulta mais antiga não desfaz a mais nova", async () => {
    const t = montar({ status: null });
    t.ops.trocarMetodo("qr");
    await assentar();
    await t.relogio.avancar(4000);
    const [primeira, segunda] = t.nucleo.de("painel_qr_status");
    segunda.resolver(st("scanned"));
    await assentar();
    primeira.rejeitar(new Error("A API não respondeu a tempo. Verifique a conexão."));
    await assentar();
    assert.deepEqual([t.e().statusQr, t.e().aviso], ["QR lido. Confirme o acesso no celular", null]);
  });

  test("depois de expired, uma consulta que já estava no ar e volta scanned é descartada", async () => {
    const t = montar({ status: null });
    t.ops.trocarMetodo("qr");
    await assentar();
    await t.relogio.avancar(4000);
    const [primeira, segunda] = t.nucleo.de("painel_qr_status");
    primeira.resolver(st("expired"));
    await assentar();
    segunda.resolver(st("scanned"));
    await assentar();
    assert.equal(t.e().statusQr, "QR Code expirado");
  });
});

describe("imagem do QR", () => {
  test("PNG de 210 px, margem de 1 módulo clara, módulos escuros #09283d sobre #ffffff", async () => {
    const url = await gerarImagemQr("BOQR1:qr-1");
    assert.match(url, /^data:image\/png;base64,/);
    const require = createRequire(import.meta.url);
    const { PNG } = require("pngjs");
    const png = PNG.sync.read(Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
    assert.deepEqual([png.width, png.height], [210, 210]);
    const cor = (x, y) => {
      const i = (y * png.width + x) * 4;
      return "#" + [0, 1, 2].map((k) => png.data[i + k].toString(16).padStart(2, "0")).join("");
    };
    const modulo = 210 / (21 + 2); // versão 1 com margem de 1 módulo de cada lado
    assert.equal(cor(2, 2), "#ffffff"); // margem
    assert.equal(cor(Math.ceil(modulo) + 2, Math.ceil(modulo) + 2), "#09283d"); // canto do localizador
    assert.equal(cor(Math.floor(modulo * 2.5), Math.floor(modulo * 2.5)), "#ffffff"); // anel claro do localizador
  });
});
