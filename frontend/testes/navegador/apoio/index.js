// O apoio dos testes da página no navegador. Num arquivo de teste:
//
//   import { it } from "node:test";
//   import { usarPagina } from "./apoio/index.js";
//   const suite = usarPagina();             // o servidor da página e o Chromium, um por arquivo
//   it("...", async (t) => {
//     const s = await suite.abrir(t, { tema: "escuro" });   // um driver e uma página por teste
//     await s.pagina.getByRole("button", { name: "Entrar" }).click();
//     await s.fotografarTemas("login-senha");
//   });
//
// Cada teste ganha: a página carregada do servidor de teste sob a política de conteúdo de
// verdade, a ponte ligada ao driver (núcleo de verdade) e à casca de teste, e no fim a conferência
// de que nenhuma violação da política nem erro não tratado aconteceu na página.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before } from "node:test";

import { Casca } from "./casca.js";
import { dirTelas } from "./caminhos.js";
import { Driver } from "./driver.js";
import { Ligacao } from "./ligacao.js";
import { abrirNavegador } from "./navegador.js";
import { ServidorPagina } from "./servidor.js";

export { Casca } from "./casca.js";
export { Driver } from "./driver.js";
export { Ligacao } from "./ligacao.js";
export { ServidorPagina } from "./servidor.js";
export { abrirNavegador, CHROMIUM, OPCOES_CHROMIUM } from "./navegador.js";
export * as caminhos from "./caminhos.js";
export { PainelFalso, Kamailio, Baresip, Sipp, perfilPara } from "./pares.js";

/** Prazo padrão de toda espera da página (page.setDefaultTimeout). */
export const PRAZO_PADRAO_MS = 10_000;

const TEMAS = ["claro", "escuro"];

const LOCAIS = new Set(["127.0.0.1", "localhost", "[::1]"]);
const PNG_TRANSPARENTE = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
  "base64",
);

/**
 * O servidor da página e o Chromium, iniciados antes dos testes do arquivo e parados depois.
 * @param {{comSom?: boolean}} opcoes comSom: o Chromium sem --mute-audio.
 */
export function usarPagina({ comSom = false } = {}) {
  const estado = { servidor: null, navegador: null };
  before(async () => {
    estado.servidor = await ServidorPagina.iniciar();
    estado.navegador = await abrirNavegador({ comSom });
  });
  after(async () => {
    await estado.navegador?.close();
    await estado.servidor?.parar();
  });
  return {
    get servidor() {
      return estado.servidor;
    },
    get navegador() {
      return estado.navegador;
    },
    /**
     * Uma página nova num contexto novo (armazenamento vazio), com o seu driver; fechada no fim
     * do teste `t`. Opções:
     *   tema: "claro" | "escuro" — posto em localStorage "brivo-tui.tema" antes da primeira carga;
     *   esquema: "light" | "dark" — prefers-color-scheme do sistema (padrão "light");
     *   armazenamento: {chave: texto} — localStorage antes da primeira carga;
     *   janela: "main" | "diagnostico" — a janela onde a página abre (rótulo da casca);
     *   endereco: o endereço relativo da página (padrão "index.html", ou
     *             "index.html?janela=diagnostico" na janela de diagnóstico);
     *   largura, altura: o tamanho inicial da janela (padrão 480 x 600, o da janela principal);
     *   relogio: true ou as opções de page.clock.install — o relógio falso instalado antes da
     *            carga (pausar só depois da primeira pintura: ver esperarPintura);
     *   respostas: {cmd: resposta} — roteiros da ponte desde a carga (ver Ligacao.roteirizar);
     *   driver: {ambiente, argumentos} — o ambiente e os links brivotui:// do driver;
     *   entrar: {painel, usuario, senha} — entra no painel pelo driver antes da carga (a sessão
     *           fica no núcleo e no chaveiro, e a página a restaura como na partida do aplicativo);
     *   carregar: false — só prepara (para o teste ligar algo antes de s.carregar());
     *   semAplicativo: true — o index.html e o script de tema de verdade, mas os scripts do
     *                  aplicativo (assets/*.js) chegam vazios: a página não chama nada sozinha
     *                  (para testes do próprio apoio);
     *   permitirErros: true — o fim do teste não confere violações nem erros da página.
     */
    async abrir(t, opcoes = {}) {
      const sessao = new Sessao(estado, opcoes);
      t.after(() => sessao.fechar());
      await sessao.preparar();
      if (opcoes.carregar !== false) await sessao.carregar();
      return sessao;
    },
  };
}

export class Sessao {
  constructor(estado, opcoes) {
    this.estado = estado;
    this.opcoes = opcoes;
    const rotulo = opcoes.janela ?? "main";
    this.largura = opcoes.largura ?? (rotulo === "main" ? 480 : 1080);
    this.altura = opcoes.altura ?? (rotulo === "main" ? 600 : 720);
    this.casca = new Casca({
      rotulo,
      titulo: rotulo === "main" ? "Brivo Tui" : "Brivo Tui | Diagnóstico da linha",
      largura: this.largura,
      altura: this.altura,
    });
    /** Violações da política de conteúdo vistas na página: {diretiva, bloqueado, amostra}. */
    this.violacoes = [];
    /** Erros não tratados da página (pageerror) e mensagens de erro do console. */
    this.errosPagina = [];
    this.console = [];
    /** Endereços de fora do loopback que a página pediu (nenhum sai da máquina). */
    this.externos = [];
  }

  async preparar() {
    const o = this.opcoes;
    this.driver = await Driver.iniciar({ ...(o.driver ?? {}), nome: "driver" });
    if (o.entrar) {
      const { painel, usuario = "joana", senha = "s3nha" } = o.entrar;
      this.login = await this.driver.pedir("painel_entrar", {
        credenciais: { base_url: painel.baseUrl, usuario, senha, tenant: null },
      });
    }
    this.ligacao = new Ligacao({ driver: this.driver, casca: this.casca });
    this.contexto = await this.estado.navegador.newContext({
      viewport: { width: this.largura, height: this.altura },
      colorScheme: o.esquema ?? "light",
      locale: "pt-BR",
      timezoneId: "America/Sao_Paulo",
    });
    this.contexto.setDefaultTimeout(PRAZO_PADRAO_MS);
    // Um endereço de fora (um avatar https: do perfil, p. ex.) nunca sai da máquina: recebe uma
    // imagem transparente de 1 x 1 e fica anotado em `externos`.
    await this.contexto.route(
      (url) => (url.protocol === "http:" || url.protocol === "https:") && !LOCAIS.has(url.hostname),
      (rota) => {
        this.externos.push(rota.request().url());
        return rota.fulfill({ status: 200, contentType: "image/png", body: PNG_TRANSPARENTE });
      },
    );
    this.pagina = await this.contexto.newPage();
    this.pagina.setDefaultTimeout(PRAZO_PADRAO_MS);
    this.pagina.on("pageerror", (e) => this.errosPagina.push(e.message));
    this.pagina.on("console", (m) => {
      this.console.push({ tipo: m.type(), texto: m.text() });
      if (m.type() === "error") this.errosPagina.push(`console: ${m.text()}`);
    });
    await this.pagina.exposeFunction("__brivoViolacaoDosTestes", (v) => this.violacoes.push(v));
    await this.pagina.addInitScript(() => {
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__brivoViolacaoDosTestes({ diretiva: e.violatedDirective, bloqueado: e.blockedURI, amostra: e.sample }),
      );
    });
    if (o.semAplicativo) {
      await this.contexto.route(
        (url) => url.pathname.startsWith("/assets/") && url.pathname.endsWith(".js"),
        (rota) => rota.fulfill({ status: 200, contentType: "text/javascript", body: "// sem o aplicativo\n" }),
      );
    }
    const armazenamento = { ...(o.armazenamento ?? {}) };
    if (o.tema) armazenamento["brivo-tui.tema"] = o.tema;
    if (Object.keys(armazenamento).length) {
      // Só na primeira carga do contexto: uma recarga do teste encontra o que a página gravou.
      await this.pagina.addInitScript((valores) => {
        if (sessionStorage.getItem("brivo-testes.armazenamento-posto")) return;
        for (const [chave, valor] of Object.entries(valores)) localStorage.setItem(chave, valor);
        sessionStorage.setItem("brivo-testes.armazenamento-posto", "1");
      }, armazenamento);
    }
    for (const [cmd, resposta] of Object.entries(o.respostas ?? {})) this.ligacao.roteirizar(cmd, resposta);
    await this.ligacao.ligar(this.pagina);
    if (o.relogio) await this.pagina.clock.install(o.relogio === true ? {} : o.relogio);
  }

  /** O endereço da página no servidor de teste. */
  get url() {
    const rotulo = this.opcoes.janela ?? "main";
    const endereco = this.opcoes.endereco ?? (rotulo === "main" ? "index.html" : "index.html?janela=diagnostico");
    return new URL(endereco, this.estado.servidor.url).href;
  }

  async carregar() {
    await this.pagina.goto(this.url);
  }

  /**
   * Espera a primeira pintura (a raiz com elementos). Com o relógio falso, pause-o só depois
   * dela (page.clock.pauseAt): pausado antes, os efeitos do Preact não rodam.
   */
  async esperarPintura() {
    await this.pagina.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
  }

  /**
   * Com o relógio da página pausado: anda `passoMs` de cada vez no relógio dela até `condicao`
   * valer, por no máximo `prazoMs` de tempo real; devolve quanto o relógio andou. `condicao` é
   * um locator (vale quando existe) ou uma função avaliada na página. As respostas do driver
   * chegam em tempo real, e os efeitos do Preact (useEffect) esperam o relógio andar: um
   * runFor fixo logo depois de uma ação pode passar antes de a resposta chegar.
   */
  async andarAte(condicao, { passoMs = 20, prazoMs = PRAZO_PADRAO_MS } = {}) {
    const vale =
      typeof condicao === "function"
        ? () => this.pagina.evaluate(condicao)
        : async () => (await condicao.count()) > 0;
    const fim = Date.now() + prazoMs;
    let andou = 0;
    while (!(await vale())) {
      if (Date.now() > fim) throw new Error(`a condição não valeu em ${prazoMs} ms (o relógio andou ${andou} ms)`);
      await this.pagina.clock.runFor(passoMs);
      andou += passoMs;
    }
    return andou;
  }

  /** Um evento da casca na página ("resized", "created", "tema-sistema", ...). */
  emitir(nome, carga) {
    return this.casca.emitir(nome, carga);
  }

  /** Foto da página em artefatos/telas/NOME.png; devolve o caminho. */
  async fotografar(nome) {
    mkdirSync(dirTelas, { recursive: true });
    const arquivo = path.join(dirTelas, `${nome}.png`);
    await this.pagina.screenshot({ path: arquivo, animations: "disabled", caret: "hide" });
    return arquivo;
  }

  /**
   * Fotos da tela como está, nos dois temas (NOME-claro.png e NOME-escuro.png): o tema muda
   * como a página o muda (data-tema na raiz do documento e localStorage "brivo-tui.tema") e
   * volta ao que era no fim. Devolve os caminhos.
   */
  async fotografarTemas(nome) {
    const anterior = await this.pagina.evaluate(() => ({
      atributo: document.documentElement.getAttribute("data-tema"),
      guardado: localStorage.getItem("brivo-tui.tema"),
    }));
    const arquivos = [];
    for (const tema of TEMAS) {
      await this.pagina.evaluate((t) => {
        localStorage.setItem("brivo-tui.tema", t);
        document.documentElement.setAttribute("data-tema", t);
      }, tema);
      arquivos.push(await this.fotografar(`${nome}-${tema}`));
    }
    await this.pagina.evaluate((a) => {
      if (a.guardado === null) localStorage.removeItem("brivo-tui.tema");
      else localStorage.setItem("brivo-tui.tema", a.guardado);
      if (a.atributo === null) document.documentElement.removeAttribute("data-tema");
      else document.documentElement.setAttribute("data-tema", a.atributo);
    }, anterior);
    return arquivos;
  }

  /** Nenhuma violação da política de conteúdo e nenhum erro não tratado na página até aqui. */
  conferirSemErros() {
    assert.deepEqual(this.violacoes, [], "violações da política de conteúdo na página");
    assert.deepEqual(this.errosPagina, [], "erros na página");
  }

  /** Fecha a página e para o driver (uma vez só; o fim do teste também chama). */
  async fechar() {
    if (this.fechada) return;
    this.fechada = true;
    try {
      await this.contexto?.close();
    } finally {
      await this.driver?.parar();
    }
    if (!this.opcoes.permitirErros) this.conferirSemErros();
  }
}
