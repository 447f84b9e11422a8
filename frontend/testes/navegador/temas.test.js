// Temas, ícones e animação no Chromium. Na página embutida, servida com a política de conteúdo
// da janela: cada variável de cor nos dois temas pelo valor computado, a troca de tema sem
// recarregar, o tema do primeiro quadro e as regras de largura. Numa vitrine de teste, servida
// com a mesma política: os dois conjuntos de ícones inteiros na cor do texto ao redor (também na
// captura) e a animação do telefone tocando, sem eval.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, it } from "node:test";

import preact from "@preact/preset-vite";
import { build } from "vite";

import { caminhos, PRAZO_PADRAO_MS, usarPagina } from "./apoio/index.js";
import { usarPaginaDeTeste } from "./apoio/pagina_de_teste.js";
import { lerPng } from "./temas/png.js";
import { CORES } from "../cores-dos-temas.js";

const suite = usarPagina();

it("cada variável de cor tem o valor da tabela nos dois temas, trocados sem recarregar", async (t) => {
  const s = await suite.abrir(t, { largura: 400, altura: 720 });
  await s.esperarPintura();
  for (const tema of ["claro", "escuro", "claro"]) {
    const medido = await s.pagina.evaluate(
      ({ tema, cores }) => {
        document.documentElement.setAttribute("data-tema", tema);
        const propriedade = (v) => (v.startsWith("linear-gradient") ? "backgroundImage" : /\dpx/.test(v) ? "boxShadow" : "color");
        // O valor computado de uma propriedade com var(--x) e com o valor da tabela escrito à mão.
        const computar = (valor, p) => {
          const sonda = document.createElement("div");
          sonda.style[p] = valor;
          document.body.append(sonda);
          const r = getComputedStyle(sonda)[p];
          sonda.remove();
          return r;
        };
        // Cada ícone na tela pinta com a cor do texto do seu lugar.
        const icones = [...document.querySelectorAll("[data-icone]")].map((el) => {
          const s = getComputedStyle(el);
          return [el.dataset.icone, el.tagName.toLowerCase() === "svg" ? s.stroke : s.backgroundColor, s.color];
        });
        return {
          esquema: getComputedStyle(document.documentElement).colorScheme,
          fundo: [getComputedStyle(document.body).backgroundColor, computar("var(--fundo)", "backgroundColor")],
          texto: [getComputedStyle(document.body).color, computar("var(--texto)", "color")],
          linhas: cores.map(([nome, claro, escuro]) => {
            const p = propriedade(claro);
            return [nome, computar(`var(${nome})`, p), computar(tema === "claro" ? claro : escuro, p)];
          }),
          icones,
        };
      },
      { tema, cores: CORES },
    );
    assert.equal(medido.esquema, tema === "claro" ? "light" : "dark", `color-scheme no tema ${tema}`);
    assert.equal(medido.fundo[0], medido.fundo[1], `fundo da página no tema ${tema}`);
    assert.equal(medido.texto[0], medido.texto[1], `texto da página no tema ${tema}`);
    for (const [nome, obtido, esperado] of medido.linhas) assert.equal(obtido, esperado, `${nome} no tema ${tema}`);
    for (const [nome, pintado, texto] of medido.icones) assert.equal(pintado, texto, `ícone ${nome} no tema ${tema}`);
  }
});

// Sem o módulo (os .js não carregam), só o script inline do index.html escolhe o tema: é o que
// o primeiro quadro mostra.
const PRIMEIRO_QUADRO = [
  { caso: "sistema escuro, nada guardado", esquema: "dark", tema: "escuro", fundo: "rgb(30, 30, 30)" },
  { caso: "sistema escuro, armazenamento indisponível", esquema: "dark", semArmazenamento: true, tema: "claro", fundo: "rgb(244, 247, 249)" },
  { caso: "sistema escuro, claro guardado", esquema: "dark", guardado: "claro", tema: "claro", fundo: "rgb(244, 247, 249)" },
  { caso: "sistema claro, escuro guardado", esquema: "light", guardado: "escuro", tema: "escuro", fundo: "rgb(30, 30, 30)" },
];

it("o primeiro quadro já tem as cores do tema", async (t) => {
  for (const linha of PRIMEIRO_QUADRO) {
    const s = await suite.abrir(t, { esquema: linha.esquema, tema: linha.guardado, carregar: false, permitirErros: true });
    await s.pagina.route("**/*.js", (rota) => rota.abort());
    if (linha.semArmazenamento) {
      await s.pagina.addInitScript(() => {
        Object.defineProperty(window, "localStorage", {
          get() {
            throw new DOMException("armazenamento bloqueado", "SecurityError");
          },
        });
      });
    }
    await s.carregar();
    const visto = await s.pagina.evaluate(() => ({
      tema: document.documentElement.getAttribute("data-tema"),
      fundo: getComputedStyle(document.body).backgroundColor,
      modulo: document.getElementById("root").childElementCount,
    }));
    assert.deepEqual(visto, { tema: linha.tema, fundo: linha.fundo, modulo: 0 }, linha.caso);
    assert.deepEqual(s.violacoes, [], linha.caso);
    await s.fechar();
  }
});

it("regras de largura: até 680 px o corpo rola, acima corta; o login estreita o recuo até 820 px", async (t) => {
  const s = await suite.abrir(t, { largura: 400, altura: 720 });
  await s.esperarPintura();
  await s.pagina.evaluate(() => {
    const alto = document.createElement("div");
    alto.style.height = "3000px";
    document.body.append(alto);
    const login = document.createElement("div");
    login.id = "sonda-login";
    login.className = "tela-login";
    document.body.append(login);
  });
  // O corpo passa o seu overflow à janela: quem rola (ou não) é o documento.
  const medir = async () => {
    await s.pagina.evaluate(() => window.scrollTo(0, 0));
    await s.pagina.mouse.move(100, 100);
    await s.pagina.mouse.wheel(0, 600);
    return s.pagina.evaluate(async () => {
      for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
      const p = getComputedStyle(document.getElementById("sonda-login"));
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
    [360, { overflow: "auto", rolou: true, largura: 380 }],
  ];
  for (const [largura, esperado] of casos) {
    await s.pagina.setViewportSize({ width: largura, height: 720 });
    const medido = await medir();
    for (const [chave, valor] of Object.entries(esperado)) assert.equal(medido[chave], valor, `${chave} a ${largura} px`);
  }
});

// A vitrine: construída pelo Vite a partir de testes/navegador/temas/vitrine.html e servida em
// 127.0.0.1 com a política de conteúdo que o servidor da página embutida manda.
const servirVitrine = usarPaginaDeTeste(suite, "testes/navegador/temas/vitrine.html", "brivo-vitrine-");

const NOMES_ASSET = ["chamada", "receber", "tocando", "enviar", "silencioso", "formando", "cancelar", "historico", "perdida", "teclado", "usuario"];
const NOMES_ICONE = [
  "ajustes", "apagar", "avancar", "atender", "atualizar", "busca", "minimizar", "cadeado", "check", "desligar",
  "dispositivos", "email", "entrada", "escudo", "fechar", "historico", "inicio", "lua", "microfone", "microfoneOff",
  "pausa", "perfil", "play", "qr", "sair", "saida", "sol", "telefone", "teclado", "transferir", "volume",
];

/** Na captura, a fração de pixels tingidos da caixa, e quantos fogem da mistura fundo-cor. */
function tinta(png, caixa, fundo, cor) {
  let tingidos = 0;
  let foraDoTom = 0;
  let total = 0;
  for (let y = Math.ceil(caixa.y); y < Math.floor(caixa.y + caixa.height); y++) {
    for (let x = Math.ceil(caixa.x); x < Math.floor(caixa.x + caixa.width); x++) {
      const i = (y * png.largura + x) * 4;
      // Cada pixel é uma mistura de fundo e cor: a mesma proporção nos canais que diferem.
      const t = [0, 1, 2].filter((c) => cor[c] !== fundo[c]).map((c) => (png.pixels[i + c] - fundo[c]) / (cor[c] - fundo[c]));
      total += 1;
      if (Math.max(...t) - Math.min(...t) > 0.08) foraDoTom += 1;
      if (Math.min(...t) > 0.5) tingidos += 1;
    }
  }
  return { fracao: tingidos / total, foraDoTom };
}

it("os dois conjuntos de ícones tomam a cor do texto ao redor; a animação toca sem eval", async () => {
  const contexto = await suite.navegador.newContext({ viewport: { width: 760, height: 900 } });
  const pagina = await contexto.newPage();
  pagina.setDefaultTimeout(PRAZO_PADRAO_MS);
  const falhas = [];
  pagina.on("pageerror", (e) => falhas.push(e.message));
  pagina.on("console", (m) => m.type() === "error" && falhas.push(`console: ${m.text()}`));
  await pagina.exposeFunction("__violacaoVitrine", (v) => falhas.push(`política: ${v}`));
  await pagina.addInitScript(() =>
    document.addEventListener("securitypolicyviolation", (e) => window.__violacaoVitrine(`${e.violatedDirective} ${e.blockedURI}`)),
  );
  try {
    await pagina.goto(await servirVitrine());
    await pagina.waitForFunction(() => window.vitrinePronta === true);
    const lido = await pagina.evaluate(() => {
      const ler = (id) =>
        [...document.querySelectorAll(`#${id} [data-icone]`)].map((el) => {
          const s = getComputedStyle(el);
          const svg = el.tagName.toLowerCase() === "svg";
          return {
            nome: el.dataset.icone,
            tipo: svg ? "icone" : "asset",
            cor: svg ? s.stroke : s.backgroundColor,
            preenchimento: s.fill,
            largura: s.strokeWidth,
            tracos: [...new Set([...el.querySelectorAll("*")].map((f) => getComputedStyle(f).stroke))],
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
        desconhecido: getComputedStyle(document.querySelector("#desconhecido .asset-icon")).backgroundColor,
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
        if (i.tipo === "icone") assert.deepEqual([i.preenchimento, i.largura, i.tracos], ["none", "1.8px", [cor]], `${id}: Icone ${i.nome}`);
        else assert.ok(i.mascara, `${id}: AssetIcon ${i.nome} sem máscara`);
      }
    }
    // Branco no botão vermelho, vermelho no botão de contorno vermelho: sempre a cor do botão.
    for (const [doBotao, doIcone] of lido.botoes) assert.equal(doIcone, doBotao);
    assert.equal(lido.botoes[0][0], "rgb(255, 255, 255)");
    assert.equal(lido.botoes[3][0], "rgb(193, 67, 67)");
    // 31 Icone em cada um dos três fundos e o do botão de encerrar; um nome fora do conjunto não desenha nada.
    assert.equal(lido.icones, NOMES_ICONE.length * 3 + 1);
    // Um AssetIcon de nome desconhecido guarda o lugar sem pintar um quadrado cheio.
    assert.equal(lido.desconhecido, "rgba(0, 0, 0, 0)");

    // Na captura, cada ícone pinta parte do seu quadrado, só em misturas do fundo com a cor.
    const png = lerPng(await pagina.screenshot({ fullPage: true, animations: "disabled" }));
    const caixas = await pagina.evaluate(() =>
      ["vermelho", "branco"].map((id) =>
        [...document.querySelectorAll(`#${id} [data-icone]`)].map((el) => {
          const r = el.getBoundingClientRect();
          return { nome: el.dataset.icone, x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height };
        }),
      ),
    );
    const cores = [
      [[255, 255, 255], [255, 0, 0]],
      [[0, 0, 0], [255, 255, 255]],
    ];
    caixas.forEach((lista, n) => {
      for (const caixa of lista) {
        const { fracao, foraDoTom } = tinta(png, caixa, ...cores[n]);
        assert.ok(fracao > 0.03 && fracao < 0.6, `${caixa.nome}: ${Math.round(fracao * 100)}% pintado`);
        assert.equal(foraDoTom, 0, `${caixa.nome}: pixels de outra cor`);
      }
    });

    const animacao = await pagina.evaluate(() => {
      const caixa = document.querySelector("#animacao .animacao-telefone");
      return {
        rotulo: [caixa.getAttribute("role"), caixa.getAttribute("aria-label")],
        lado: [caixa.getBoundingClientRect().width, caixa.getBoundingClientRect().height],
        ponteiro: getComputedStyle(caixa).pointerEvents,
        tracos: [...new Set([...caixa.querySelectorAll("svg path")].map((p) => getComputedStyle(p).stroke))],
        caminhos: caixa.querySelectorAll("svg path").length,
      };
    });
    assert.deepEqual(animacao, { rotulo: ["img", "Telefone tocando"], lado: [104, 104], ponteiro: "none", tracos: ["rgb(22, 155, 98)"], caminhos: 9 });
    // Toca: o desenho muda de um quadro para outro.
    const primeiro = await pagina.evaluate(() => document.querySelector("#animacao svg").innerHTML);
    await pagina.waitForFunction((antes) => document.querySelector("#animacao svg").innerHTML !== antes, primeiro);

    // Fotos da vitrine nos dois temas, com as outras telas.
    mkdirSync(caminhos.dirTelas, { recursive: true });
    for (const tema of ["claro", "escuro"]) {
      await pagina.evaluate((t) => document.documentElement.setAttribute("data-tema", t), tema);
      await pagina.screenshot({ path: path.join(caminhos.dirTelas, `temas-icones-${tema}.png`), fullPage: true, animations: "disabled" });
    }
    assert.deepEqual(falhas, []);
  } finally {
    await contexto.close();
  }
});
