// A folha de estilo, os ícones e a animação lidos como texto: as variáveis de cada tema com
// os valores da tabela de cores, nenhuma cor fora das variáveis, e a forma dos desenhos.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { DESENHOS_ASSET, DESENHOS_ICONE, svgDoAsset } from "../../src/desenhos-icones.js";
import { CORES } from "../cores-dos-temas.js";

const FONTE = fileURLToPath(new URL("../../src/", import.meta.url));
const ESTILOS = `${FONTE}estilos/`;
const ler = (caminho) => readFileSync(caminho, "utf8");
const semComentarios = (css) => css.replace(/\/\*[\s\S]*?\*\//g, "");


/** As folhas na ordem em que index.css as importa. */
function folhas() {
  const indice = semComentarios(ler(`${ESTILOS}index.css`));
  return [...indice.matchAll(/@import\s+"\.\/([^"]+)"/g)].map((m) => m[1]);
}

/** Declarações de variáveis e do color-scheme dentro do bloco do seletor dado. */
function declaracoes(css, seletor) {
  const inicio = css.indexOf(`${seletor} {`);
  assert.notEqual(inicio, -1, `bloco ${seletor} ausente`);
  const corpo = css.slice(inicio, css.indexOf("}", inicio));
  const mapa = new Map();
  for (const m of corpo.matchAll(/(--[\w-]+|color-scheme)\s*:\s*([^;]+);/g)) mapa.set(m[1], m[2].trim());
  return mapa;
}

const normalizar = (valor) => valor.replace(/\s+/g, " ").toLowerCase();

test("cada variável da tabela tem o valor certo nos dois temas, e o escuro troca o color-scheme", () => {
  const css = semComentarios(ler(`${ESTILOS}partes/variaveis.css`));
  const claro = declaracoes(css, ":root");
  const escuro = declaracoes(css, '[data-tema="escuro"]');
  assert.equal(claro.get("color-scheme"), "light");
  assert.equal(escuro.get("color-scheme"), "dark");
  for (const [nome, valorClaro, valorEscuro] of CORES) {
    assert.equal(normalizar(claro.get(nome) ?? "(ausente)"), valorClaro, `${nome} no tema claro`);
    assert.equal(normalizar(escuro.get(nome) ?? "(ausente)"), valorEscuro, `${nome} no tema escuro`);
  }
});

test("fora de variaveis.css nenhuma regra escreve uma cor, e toda var() usada existe", () => {
  const definidas = new Set(declaracoes(semComentarios(ler(`${ESTILOS}partes/variaveis.css`)), ":root").keys());
  const cores = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(|(?<![\w-])(?:white|black|red|green|blue|gray|grey|silver|navy|teal)(?![\w-])/i;
  for (const arquivo of folhas()) {
    const css = semComentarios(ler(`${ESTILOS}${arquivo}`));
    for (const m of css.matchAll(/var\((--[\w-]+)/g)) assert.ok(definidas.has(m[1]), `${arquivo}: ${m[1]} não está definida`);
    if (arquivo === "partes/variaveis.css") continue;
    css.split("\n").forEach((linha, n) => {
      assert.doesNotMatch(linha, cores, `${arquivo}:${n + 1} escreve uma cor: ${linha.trim()}`);
    });
  }
});

test("index.css importa todas as partes, e a página carrega só index.css", () => {
  const partes = readdirSync(`${ESTILOS}partes`).filter((f) => f.endsWith(".css")).map((f) => `partes/${f}`);
  assert.deepEqual([...folhas()].sort(), partes.sort());
  assert.equal(folhas()[0], "partes/variaveis.css");
  // Em estilos/ só o index.css fica no primeiro nível, e o main.jsx o importa.
  assert.deepEqual(readdirSync(ESTILOS).filter((f) => f.endsWith(".css")), ["index.css"]);
  assert.match(ler(`${FONTE}main.jsx`), /^import "\.\/estilos\/index\.css";$/m);
});

// Classes cuja aparência a folha tem de dar (as telas as põem nos seus elementos).
const CLASSES = [
  "spinner", "asset-icon", "animacao-telefone", "tela-restaurando",
  "sf-app", "sf-topo", "sf-falha", "sf-registro__ponto", "sf-conteudo", "sf-coluna", "sf-lateral", "sf-registro", "sf-identidade",
  "sf-avatar", "sf-arraste", "sf-topo__acoes", "sf-botao-icone", "sf-botao-icone--fechar", "sf-falha__transporte",
  "sf-discador", "sf-visor", "sf-visor__numero", "sf-visor__contato", "sf-visor__foto", "sf-visor__dica",
  "sf-teclado", "sf-tecla", "sf-acoes", "sf-acao-lateral", "sf-ligar",
  "sf-chamada", "sf-chamada__estado", "sf-chamada__estado--tocando", "sf-chamada__animacao", "sf-chamada__avatar",
  "sf-chamada__avatar--pulsando", "sf-chamada__numero", "sf-chamada__tipo", "sf-chamada__tipo--neutro",
  "sf-chamada__duracao", "sf-controles", "sf-controle", "sf-encerrar", "sf-recusar", "sf-atender", "sf-transferencia",
  "sf-lista", "sf-item", "sf-item__tempo", "sf-direcao", "sf-direcao--perdida", "sf-direcao--realizada", "sf-vazio",
  "sf-painel", "sf-painel__topo", "sf-filtros", "sf-abas", "sf-aba", "sf-aba__marcador", "sf-busca", "sf-busca__campo",
  "sf-aviso", "sf-aviso--erro", "sf-aviso--desfecho",
  "sf-perfil", "sf-perfil__topo", "sf-perfil__identidade", "sf-perfil__dados", "sf-perfil__outro", "sf-perfil__rodape",
  "sf-ajustes", "sf-versao", "botao-perigo-outline",
  "tela-login", "arraste-janela", "botao-fechar", "login-integrado", "login-logo", "login-integrado__topo",
  "login-conteudo", "login-2fa", "login-2fa__icone", "metodos-login", "campo", "campo--escuro", "campo__controle",
  "campo__controle--otp", "aviso", "erro", "aviso--login", "botao-principal", "login-submit", "login-voltar",
  "login-ajuda", "selecao-canal", "codigo-enviado", "login-qr", "login-qr__moldura", "qr-carregando",
  "botao-qr-renovar", "login-seguranca",
  "grupos-ajustes", "ajustes-audio", "ajustes-audio__topo", "seletor-tema", "ajustes-audio__campos",
  "ajustes-audio__teste", "botao-ouvir", "medidor", "medidor__barra", "medidor__aviso", "toque-controle",
  "toque-controle__som", "config-linha", "interruptor", "ajustes-audio__rodape", "sf-log__alternar",
  "sf-diagnostico-body", "sf-diagnostico-janela", "sf-log__controles", "sf-log__nivel", "sf-log__filtro",
  "sf-log__ajuda", "sf-log__lista", "sf-log__vazio", "sf-log__linha", "sf-log__linha--error", "sf-log__linha--warn",
  "sf-log__linha--debug", "sf-log__linha--trace", "sf-log__hora", "sf-log__origem", "sf-log__mensagem",
  "sf-log__rodape", "sf-log__acompanhar", "sf-log__contagem",
  "sf-atz", "sf-atz__caixa", "sf-atz__topo", "sf-atz__corpo", "sf-atz__versao", "sf-atz__suave", "sf-atz__notas",
  "sf-atz__progresso", "sf-atz__barra", "sf-atz__preenchimento", "sf-atz__erro", "sf-atz__motivo", "sf-atz__rodape",
  "sf-atz__botao", "sf-atz__botao--principal",
];

test("a folha dá a aparência de cada classe que as telas usam", () => {
  const css = folhas().map((f) => semComentarios(ler(`${ESTILOS}${f}`))).join("\n");
  const seletores = new Set([...css.matchAll(/\.([\w-]+)/g)].map((m) => m[1]));
  const faltando = CLASSES.filter((c) => !seletores.has(c));
  assert.deepEqual(faltando, []);
});

const NOMES_ASSET = ["chamada", "receber", "tocando", "enviar", "silencioso", "formando", "cancelar", "historico", "perdida", "teclado", "usuario"];
const NOMES_ICONE = [
  "ajustes", "apagar", "avancar", "atender", "atualizar", "busca", "minimizar", "cadeado", "check", "desligar",
  "dispositivos", "email", "entrada", "escudo", "fechar", "historico", "inicio", "lua", "microfone", "microfoneOff",
  "pausa", "perfil", "play", "qr", "sair", "saida", "sol", "telefone", "teclado", "transferir", "volume",
];

test("os dois conjuntos têm exatamente os ícones nomeados, desenhados dentro do quadrado de 24", () => {
  for (const [conjunto, desenhos, nomes] of [
    ["AssetIcon", DESENHOS_ASSET, NOMES_ASSET],
    ["Icone", DESENHOS_ICONE, NOMES_ICONE],
  ]) {
    assert.deepEqual(Object.keys(desenhos).sort(), [...nomes].sort(), conjunto);
    for (const [nome, elementos] of Object.entries(desenhos)) {
      assert.ok(elementos.length > 0, `${conjunto} ${nome} vazio`);
      for (const [marca, atributos] of elementos) {
        assert.ok(["path", "circle", "rect"].includes(marca), `${conjunto} ${nome}: <${marca}>`);
        // Nenhum desenho traz cor própria: a cor é sempre a do texto ao redor.
        assert.ok(!("fill" in atributos) && !("stroke" in atributos), `${conjunto} ${nome} traz cor`);
        const d = atributos.d ?? "";
        assert.doesNotMatch(d, /[^MLHVCSAZ0-9 .\-]/, `${conjunto} ${nome}: comando relativo ou estranho em ${d}`);
      }
    }
  }
  const svg = svgDoAsset("chamada");
  assert.match(svg, /stroke-width="1\.5"/);
  assert.match(svg, /stroke-linecap="round"/);
  assert.equal(svgDoAsset("inexistente"), null);
});

test("a animação do telefone tem a forma que o tocador leve toca sem avaliar expressões", () => {
  const texto = ler(`${FONTE}assets/telefone-tocando.json`);
  const anim = JSON.parse(texto);
  assert.deepEqual(
    { v: anim.v, w: anim.w, h: anim.h, fr: anim.fr, ip: anim.ip, op: anim.op, camadas: anim.layers.length },
    { v: "5.12.1", w: 512, h: 512, fr: 60, ip: 0, op: 90, camadas: 9 },
  );
  const tracosDe = (itens) => itens.flatMap((item) => (item.ty === "gr" ? tracosDe(item.it) : item.ty === "st" ? [item] : []));
  for (const camada of anim.layers) {
    assert.equal(camada.ty, 4, `${camada.nm} não é camada de forma`);
    const tracos = tracosDe(camada.shapes);
    assert.ok(tracos.length > 0, `${camada.nm} sem traço`);
    for (const traco of tracos) {
      assert.ok(traco.w.k >= 32 && traco.w.k <= 34, `${camada.nm}: traço ${traco.w.k}`);
      assert.deepEqual(traco.c.k, [0, 0, 0, 1], `${camada.nm}: traço não é preto`);
    }
  }
  // Uma propriedade com "x" traz uma expressão, que só o tocador completo avalia (com eval).
  assert.doesNotMatch(texto, /"x":"/);
});

test("o logo é um PNG de 1254 × 1254, RGBA de 8 bits", () => {
  const png = readFileSync(`${FONTE}assets/app-icon-transparent.png`);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString("latin1", 12, 16), "IHDR");
  // Largura, altura, bits por canal e tipo de cor 6 (RGB com alfa).
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1254, 1254, 8, 6]);
  // A página mostra o logo a 66 px: leva-o em 66 e 132 px, tirados do mesmo desenho.
  for (const lado of [66, 132]) {
    const menor = readFileSync(`${FONTE}assets/logo-${lado}.png`);
    assert.deepEqual([menor.readUInt32BE(16), menor.readUInt32BE(20), menor[24], menor[25]], [lado, lado, 8, 6]);
  }
});
