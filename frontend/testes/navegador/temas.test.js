// Temas, ícones e animação no Chromium, sob a política de conteúdo da casca: cada variável de
// cor nos dois temas pelo valor computado, a troca de tema sem recarregar, o tema aplicado
// antes do primeiro quadro, as regras de largura, os dois conjuntos de ícones na cor do texto
// ao redor e a animação tocando sem eval.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import preact from "@preact/preset-vite";
import { CORES } from "../cores-dos-temas.js";
import { lerPng } from "./temas/png.js";

const FRONTEND = fileURLToPath(new URL("../../", import.meta.url));
const TEMPO = 15_000;
const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".json": "application/json", ".wav": "audio/wav" };

let pasta;
let servidor;
let endereco;
let navegador;

/** A mesma política que a casca manda: só a própria origem, os scripts inline pelo hash. */
function politica(indice) {
  const hashes = [...indice.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`,
  );
  return `default-src 'self'; script-src 'self' ${hashes.join(" ")}; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; media-src 'self' blob:`;
}

before(async () => {
  pasta = mkdtempSync(join(tmpdir(), "brivo-temas-"));
  await build({
    configFile: false,
    root: FRONTEND,
    logLevel: "warn",
    plugins: [preact()],
    base: "/",
    build: {
      outDir: pasta,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      target: "es2020",
      rollupOptions: {
        input: { index: join(FRONTEND, "index.html"), vitrine: join(FRONTEND, "testes/navegador/temas/vitrine.html") },
      },
    },
  });
  const csp = politica(readFileSync(join(pasta, "index.html"), "utf8"));
  servidor = http.createServer((req, res) => {
    let caminho = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (caminho === "/") caminho = "/index.html";
    let arquivo = normalize(join(pasta, caminho));
    if (!arquivo.startsWith(pasta) || !existsSync(arquivo)) arquivo = join(pasta, "index.html");
    res.writeHead(200, { "content-type": MIME[extname(arquivo)] ?? "application/octet-stream", "content-security-policy": csp });
    res.end(readFileSync(arquivo));
  });
  await new Promise((pronto) => servidor.listen(0, "127.0.0.1", pronto));
  endereco = `http://127.0.0.1:${servidor.address().port}`;
  navegador = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await navegador?.close();
  await new Promise((fim) => (servidor ? servidor.close(fim) : fim()));
  if (pasta) rmSync(pasta, { recursive: true, force: true });
});

/** Uma página num contexto novo, que anota erros e violações da política. */
async function abrir({ largura = 400, altura = 720, esquema = "light", preparo } = {}) {
  const contexto = await navegador.newContext({ viewport: { width: largura, height: altura }, colorScheme: esquema });
  const pagina = await contexto.newPage();
  pagina.setDefaultTimeout(TEMPO);
  const falhas = [];
  pagina.on("pageerror", (e) => falhas.push(`erro: ${e.message}`));
  await pagina.addInitScript(() => {
    window.violacoes = [];
    document.addEventListener("securitypolicyviolation", (e) => window.violacoes.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (preparo) await preparo(pagina);
  return { pagina, contexto, falhas };
}

test("cada variável de cor tem o valor da tabela nos dois temas, trocados em tempo de execução", async () => {
  const { pagina, contexto, falhas } = await abrir();
  try {
    await pagina.goto(`${endereco}/index.html`);
    for (const tema of ["claro", "escuro", "claro"]) {
      const medido = await pagina.evaluate(
        ({ tema, cores }) => {
          document.documentElement.setAttribute("data-tema", tema);
          const propriedade = (v) => (v.startsWith("linear-gradient") ? "backgroundImage" : /\dpx/.test(v) ? "boxShadow" : "color");
          const computar = (valor, p) => {
            const sonda = document.createElement("div");
            sonda.style[p] = valor;
            document.body.append(sonda);
            const r = getComputedStyle(sonda)[p];
            sonda.remove();
            return r;
          };
          return {
            esquema: getComputedStyle(document.documentElement).colorScheme,
            fundo: [getComputedStyle(document.body).backgroundColor, computar("var(--fundo)", "backgroundColor")],
            texto: [getComputedStyle(document.body).color, computar("var(--texto)", "color")],
            linhas: cores.map(([nome, claro, escuro]) => {
              const p = propriedade(claro);
              return [nome, computar(`var(${nome})`, p), computar(tema === "claro" ? claro : escuro, p)];
            }),
          };
        },
        { tema, cores: CORES },
      );
      assert.equal(medido.esquema, tema === "claro" ? "light" : "dark", `color-scheme no tema ${tema}`);
      assert.equal(medido.fundo[0], medido.fundo[1], `fundo da página no tema ${tema}`);
      assert.equal(medido.texto[0], medido.texto[1], `texto da página no tema ${tema}`);
      for (const [nome, obtido, esperado] of medido.linhas) assert.equal(obtido, esperado, `${nome} no tema ${tema}`);
    }
    assert.deepEqual(falhas, []);
    assert.deepEqual(await pagina.evaluate(() => window.violacoes), []);
  } finally {
    await contexto.close();
  }
});

// Sem o módulo (os .js não carregam), só o script inline do index.html escolhe o tema: é o que
// o primeiro quadro mostra.
const PRIMEIRO_QUADRO = [
  { caso: "sistema escuro, nada guardado", esquema: "dark", guardado: undefined, tema: "escuro", fundo: "rgb(30, 30, 30)" },
  { caso: "sistema claro, nada guardado", esquema: "light", guardado: undefined, tema: "claro", fundo: "rgb(244, 247, 249)" },
  { caso: "sistema escuro, armazenamento indisponível", esquema: "dark", guardado: "indisponivel", tema: "claro", fundo: "rgb(244, 247, 249)" },
  { caso: "sistema escuro, claro guardado", esquema: "dark", guardado: "claro", tema: "claro", fundo: "rgb(244, 247, 249)" },
  { caso: "sistema claro, escuro guardado", esquema: "light", guardado: "escuro", tema: "escuro", fundo: "rgb(30, 30, 30)" },
];

test("o primeiro quadro já tem o tema certo", async () => {
  for (const linha of PRIMEIRO_QUADRO) {
    const { pagina, contexto } = await abrir({
      esquema: linha.esquema,
      preparo: async (p) => {
        await p.route("**/*.js", (rota) => rota.abort());
        await p.addInitScript((guardado) => {
          if (guardado === "indisponivel") {
            Object.defineProperty(window, "localStorage", {
              get() {
                throw new DOMException("armazenamento bloqueado", "SecurityError");
              },
            });
          } else if (guardado) {
            localStorage.setItem("brivo-tui.tema", guardado);
          }
        }, linha.guardado);
      },
    });
    try {
      await pagina.goto(`${endereco}/index.html`);
      const visto = await pagina.evaluate(() => ({
        tema: document.documentElement.getAttribute("data-tema"),
        fundo: getComputedStyle(document.body).backgroundColor,
        violacoes: window.violacoes,
      }));
      assert.deepEqual(visto, { tema: linha.tema, fundo: linha.fundo, violacoes: [] }, linha.caso);
    } finally {
      await contexto.close();
    }
  }
});

test("regras de largura: até 680 px o corpo rola, acima corta; o login estreita o recuo até 820 px", async () => {
  const { pagina, contexto } = await abrir({ largura: 400 });
  try {
    await pagina.goto(`${endereco}/index.html`);
    await pagina.evaluate(() => {
      const alto = document.createElement("div");
      alto.id = "alto";
      alto.style.height = "3000px";
      document.body.append(alto);
      const login = document.createElement("div");
      login.id = "login";
      login.className = "tela-login";
      document.body.append(login);
    });
    // O corpo transfere o seu overflow para a janela: quem rola (ou não) é o documento.
    const medir = async () => {
      await pagina.evaluate(() => window.scrollTo(0, 0));
      await pagina.mouse.move(100, 100);
      await pagina.mouse.wheel(0, 600);
      return pagina.evaluate(async () => {
        for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
        const p = getComputedStyle(document.getElementById("login"));
        return {
          overflow: getComputedStyle(document.body).overflowY,
          rolou: window.scrollY > 0,
          largura: document.body.getBoundingClientRect().width,
          recuo: [p.paddingTop, p.paddingRight, p.paddingBottom, p.paddingLeft].join(" "),
        };
      });
    };
    const casos = [
      [400, { overflow: "auto", rolou: true, recuo: "40px 42px 28px 42px" }],
      [760, { overflow: "hidden", rolou: false, recuo: "40px 42px 28px 42px" }],
      [900, { overflow: "hidden", rolou: false, recuo: "40px 46px 28px 46px" }],
      [360, { overflow: "auto", rolou: true, recuo: "40px 42px 28px 42px", largura: 380 }],
    ];
    for (const [largura, esperado] of casos) {
      await pagina.setViewportSize({ width: largura, height: 720 });
      const medido = await medir();
      for (const [chave, valor] of Object.entries(esperado)) assert.equal(medido[chave], valor, `${chave} a ${largura} px`);
    }
  } finally {
    await contexto.close();
  }
});

const NOMES_ASSET = ["chamada", "receber", "tocando", "enviar", "silencioso", "formando", "cancelar", "historico", "perdida", "teclado", "usuario"];
const NOMES_ICONE = [
  "ajustes", "apagar", "avancar", "atender", "atualizar", "busca", "minimizar", "cadeado", "check", "desligar",
  "dispositivos", "email", "entrada", "escudo", "fechar", "historico", "inicio", "lua", "microfone", "microfoneOff",
  "pausa", "perfil", "play", "qr", "sair", "saida", "sol", "telefone", "teclado", "transferir", "volume",
];

/** Parte da captura: a fração de pixels tingidos e se algum foge do tom do fundo ao da cor. */
function tinta(png, caixa, fundo, cor) {
  let tingidos = 0;
  let foraDoTom = 0;
  let total = 0;
  for (let y = Math.ceil(caixa.y); y < Math.floor(caixa.y + caixa.height); y++) {
    for (let x = Math.ceil(caixa.x); x < Math.floor(caixa.x + caixa.width); x++) {
      const i = (y * png.largura + x) * 4;
      const px = [png.pixels[i], png.pixels[i + 1], png.pixels[i + 2]];
      total += 1;
      // Cada pixel é uma mistura de fundo e cor: a mesma proporção nos três canais.
      const t = px.map((v, c) => (cor[c] === fundo[c] ? null : (v - fundo[c]) / (cor[c] - fundo[c]))).filter((v) => v !== null);
      if (Math.max(...t) - Math.min(...t) > 0.08) foraDoTom += 1;
      if (Math.min(...t) > 0.5) tingidos += 1;
    }
  }
  return { fracao: tingidos / total, foraDoTom };
}

test("os dois conjuntos de ícones tomam a cor do texto ao redor; a animação toca sem eval", async () => {
  const { pagina, contexto, falhas } = await abrir({ largura: 760, altura: 900 });
  try {
    await pagina.goto(`${endereco}/testes/navegador/temas/vitrine.html`);
    await pagina.waitForFunction(() => window.vitrinePronta === true);
    const lido = await pagina.evaluate(() => {
      const ler = (id) =>
        [...document.querySelectorAll(`#${id} [data-icone]`)].map((el) => {
          const s = getComputedStyle(el);
          const tracos = [...el.querySelectorAll("*")].map((f) => getComputedStyle(f).stroke);
          return {
            nome: el.dataset.icone,
            tipo: el.tagName.toLowerCase() === "svg" ? "icone" : "asset",
            cor: el.tagName.toLowerCase() === "svg" ? s.stroke : s.backgroundColor,
            preenchimento: s.fill,
            largura: s.strokeWidth,
            tracos: [...new Set(tracos)],
            mascara: (s.maskImage || s.webkitMaskImage || "").startsWith('url("data:image/svg+xml,'),
            oculto: el.getAttribute("aria-hidden"),
            lado: el.getBoundingClientRect().width,
          };
        });
      const dentro = (sel) => {
        const el = document.querySelector(sel);
        const s = getComputedStyle(el);
        return [getComputedStyle(el.parentElement).color, el.tagName.toLowerCase() === "svg" ? s.stroke : s.backgroundColor];
      };
      return {
        vermelho: ler("vermelho"),
        branco: ler("branco"),
        botoes: [".sf-recusar .asset-icon", ".sf-atender .asset-icon", ".sf-encerrar svg", ".botao-perigo-outline .asset-icon"].map(dentro),
        icones: document.querySelectorAll("svg.icone").length,
      };
    });
    for (const [id, cor] of [["vermelho", "rgb(255, 0, 0)"], ["branco", "rgb(255, 255, 255)"]]) {
      const itens = lido[id];
      assert.deepEqual(itens.filter((i) => i.tipo === "asset").map((i) => i.nome), NOMES_ASSET, id);
      assert.deepEqual(itens.filter((i) => i.tipo === "icone").map((i) => i.nome), NOMES_ICONE, id);
      for (const i of itens) {
        assert.equal(i.cor, cor, `${id}: ${i.tipo} ${i.nome}`);
        assert.equal(i.lado, 32, `${i.nome}: lado`);
        assert.equal(i.oculto, "true", `${i.nome}: escondido da tecnologia assistiva`);
        if (i.tipo === "icone") {
          assert.deepEqual([i.preenchimento, i.largura, i.tracos], ["none", "1.8px", [cor]], `${id}: Icone ${i.nome}`);
        } else {
          assert.ok(i.mascara, `${id}: AssetIcon ${i.nome} sem máscara`);
        }
      }
    }
    // Branco no botão vermelho, vermelho no botão de contorno vermelho: sempre a cor do botão.
    for (const [doBotao, doIcone] of lido.botoes) assert.equal(doIcone, doBotao);
    assert.equal(lido.botoes[0][0], "rgb(255, 255, 255)");
    assert.equal(lido.botoes[3][0], "rgb(193, 67, 67)");
    // 31 Icone em cada fundo e o do botão de encerrar; um nome fora do conjunto não desenha nada.
    assert.equal(lido.icones, NOMES_ICONE.length * 2 + 1);

    // Na captura, cada ícone pinta parte do seu quadrado, só em tons entre o fundo e a cor.
    const png = lerPng(await pagina.screenshot({ fullPage: true }));
    const caixas = await pagina.evaluate(() =>
      ["vermelho", "branco"].map((id) =>
        [...document.querySelectorAll(`#${id} [data-icone]`)].map((el) => {
          const r = el.getBoundingClientRect();
          return { nome: el.dataset.icone, x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height };
        }),
      ),
    );
    const fundos = [
      [[255, 255, 255], [255, 0, 0]],
      [[0, 0, 0], [255, 255, 255]],
    ];
    caixas.forEach((lista, n) => {
      for (const caixa of lista) {
        const { fracao, foraDoTom } = tinta(png, caixa, ...fundos[n]);
        assert.ok(fracao > 0.03 && fracao < 0.6, `${caixa.nome}: ${Math.round(fracao * 100)}% pintado`);
        assert.equal(foraDoTom, 0, `${caixa.nome}: pixels de outra cor`);
      }
    });

    const animacao = await pagina.evaluate(() => {
      const caixa = document.querySelector("#animacao .animacao-telefone");
      const s = getComputedStyle(caixa);
      return {
        rotulo: [caixa.getAttribute("role"), caixa.getAttribute("aria-label")],
        lado: [caixa.getBoundingClientRect().width, caixa.getBoundingClientRect().height],
        ponteiro: s.pointerEvents,
        tracos: [...new Set([...caixa.querySelectorAll("svg path")].map((p) => getComputedStyle(p).stroke))],
        caminhos: caixa.querySelectorAll("svg path").length,
      };
    });
    assert.deepEqual(animacao, {
      rotulo: ["img", "Telefone tocando"],
      lado: [104, 104],
      ponteiro: "none",
      tracos: ["rgb(22, 155, 98)"],
      caminhos: 9,
    });
    // Toca: o desenho muda de um quadro para outro.
    const quadro = () => pagina.evaluate(() => document.querySelector("#animacao svg").innerHTML);
    const primeiro = await quadro();
    await pagina.waitForFunction((antes) => document.querySelector("#animacao svg").innerHTML !== antes, primeiro);
    assert.deepEqual(falhas, []);
    assert.deepEqual(await pagina.evaluate(() => window.violacoes), []);
  } finally {
    await contexto.close();
  }
});
