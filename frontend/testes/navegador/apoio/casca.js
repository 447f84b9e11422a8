// A casca (a janela GTK/WebKit) como os testes a veem: responde os comandos "plugin:*" da
// página como src/casca/comandos_casca.cpp responde, anota cada um, e levanta os eventos da
// casca na página (window.brivoEvento). O tamanho pedido pela página vira o tamanho da janela
// do navegador (e o evento "resized", como a janela manda).
import { readFileSync } from "node:fs";
import path from "node:path";

import { raizFrontend } from "./caminhos.js";

const VERSAO = JSON.parse(readFileSync(path.join(raizFrontend, "package.json"), "utf8")).version;

const ROTULO_VALIDO = /^[A-Za-z0-9_/:-]{1,64}$/;

function inteiroPositivo(objeto, chave) {
  const v = objeto?.[chave];
  if (typeof v !== "number" || !(v >= 1 && v <= 100000)) return null;
  return Math.round(v);
}

/** Os argumentos podem vir soltos ou dentro de "options" (como a página os monta). */
function opcoesDe(args) {
  return args && typeof args.options === "object" && args.options !== null ? args.options : args ?? {};
}

function enderecoRelativo(url) {
  return url !== "" && !url.includes("://") && !url.startsWith("//") && !url.includes(":") && !url.includes("\\");
}

class Falha extends Error {}

export class Casca {
  /**
   * @param {{rotulo?: string, titulo?: string, largura: number, altura: number}} janela
   *   a janela onde a página abriu ("main", 480 x 600, como a casca a cria).
   */
  constructor({ rotulo = "main", titulo = "Brivo Tui", largura = 480, altura = 600 } = {}) {
    this.pagina = null;
    /** Cada comando da casca recebido: {cmd, args}. */
    this.chamadas = [];
    /** Cada notificação pedida: {title, body}. */
    this.notificacoes = [];
    /** Cada janela criada por create_webview_window: as opções, como vieram. */
    this.janelasCriadas = [];
    this.inicioAutomatico = false;
    this.janelas = new Map([
      [rotulo, { rotulo, titulo, largura, altura, visivel: true, minimizada: false, redimensionavel: true,
        decorada: rotulo !== "main", minimo: null }],
    ]);
    this.rotulo = rotulo;
  }

  /** A página do Playwright que recebe os eventos e cujo tamanho segue a janela. */
  ligar(pagina) {
    this.pagina = pagina;
  }

  janela(rotulo = this.rotulo) {
    return this.janelas.get(rotulo);
  }

  /** Um evento da casca na página: window.brivoEvento(nome, carga), se a página o definiu. */
  async emitir(nome, carga) {
    if (!this.pagina || this.pagina.isClosed()) return;
    await this.pagina.evaluate(
      ([n, c]) => {
        if (typeof window.brivoEvento === "function") window.brivoEvento(n, c);
      },
      [nome, carga],
    );
  }

  /** As chamadas de um comando ("window|set_size"), na ordem. */
  chamadasDe(chave) {
    return this.chamadas.filter((c) => c.cmd === `plugin:${chave}`);
  }

  /**
   * Responde `chave` ("window|hide") com `args` como a casca: o valor, ou lança Error(texto).
   * Os eventos que a casca manda depois da resposta vão em `depois`.
   */
  async responder(chave, args, depois) {
    this.chamadas.push({ cmd: `plugin:${chave}`, args });
    let alvo = this.janela();
    if (args && args.label !== undefined && args.label !== null) {
      if (typeof args.label !== "string") throw new Falha("O rótulo da janela deve ser um texto.");
      alvo = this.janelas.get(args.label);
      if (!alvo) throw new Falha(`Nenhuma janela com o rótulo ${args.label}.`);
    }
    switch (chave) {
      case "window|show":
        alvo.visivel = true;
        return null;
      case "window|hide":
      case "window|close":
        alvo.visivel = false;
        return null;
      case "window|unminimize":
        alvo.minimizada = false;
        return null;
      case "window|minimize":
        alvo.minimizada = true;
        return null;
      case "window|set_focus":
      case "window|center":
        return null;
      case "window|set_size": {
        const largura = inteiroPositivo(args, "width");
        const altura = inteiroPositivo(args, "height");
        if (!largura || !altura) throw new Falha("set_size precisa de width e height positivos.");
        await this.#redimensionar(alvo, largura, altura, depois);
        return null;
      }
      case "window|set_min_size": {
        if (!args || (!("width" in args) && !("height" in args))) {
          alvo.minimo = null;
          return null;
        }
        const largura = inteiroPositivo(args, "width");
        const altura = inteiroPositivo(args, "height");
        if (!largura || !altura) throw new Falha("set_min_size precisa de width e height positivos.");
        alvo.minimo = { largura, altura };
        if (alvo.largura < largura || alvo.altura < altura)
          await this.#redimensionar(alvo, Math.max(alvo.largura, largura), Math.max(alvo.altura, altura), depois);
        return null;
      }
      case "window|set_resizable":
        if (typeof args?.value !== "boolean") throw new Falha("set_resizable precisa de value (booleano).");
        alvo.redimensionavel = args.value;
        return null;
      case "window|scale_factor":
        return 1;
      case "window|start_dragging":
        return null;
      case "window|title":
        return alvo.titulo;
      case "window|is_visible":
        return alvo.visivel;
      case "window|is_focused":
        return alvo.visivel;
      case "window|is_resizable":
        return alvo.redimensionavel;
      case "window|is_decorated":
        return alvo.decorada;
      case "window|is_minimized":
        return alvo.minimizada;
      case "window|inner_size":
      case "window|outer_size":
        return { width: alvo.largura, height: alvo.altura };
      case "window|get_all_windows":
        return [...this.janelas.keys()];
      case "webview|get_all_webviews":
        return [...this.janelas.keys()].map((r) => ({ label: r, windowLabel: r }));
      case "webview|create_webview_window": {
        const o = opcoesDe(args);
        const rotulo = typeof o.label === "string" ? o.label : "";
        const url = typeof o.url === "string" && o.url !== "" ? o.url : "index.html";
        if (!ROTULO_VALIDO.test(rotulo)) throw new Falha("Rótulo de janela inválido.");
        if (!enderecoRelativo(url)) throw new Falha("A janela só abre páginas do próprio aplicativo.");
        this.janelasCriadas.push(o);
        const existente = this.janelas.get(rotulo);
        if (existente) {
          existente.visivel = true;
          existente.minimizada = false;
        } else {
          this.janelas.set(rotulo, {
            rotulo, titulo: typeof o.title === "string" ? o.title : "", url,
            largura: inteiroPositivo(o, "width") ?? 800, altura: inteiroPositivo(o, "height") ?? 600,
            visivel: o.visible !== false, minimizada: false, redimensionavel: o.resizable !== false,
            decorada: o.decorations !== false, minimo: null,
          });
        }
        // O resultado chega como evento à página que pediu, depois da resposta.
        depois.push(() => this.emitir("created", { janela: rotulo }));
        return null;
      }
      case "app|version":
        return VERSAO;
      case "app|name":
        return "Brivo Tui";
      case "app|identifier":
        return "app.brivoorvento.tui";
      case "app|supports_multiple_windows":
        return true;
      case "app|shell_version":
        return "Chromium (testes da página)";
      case "deep-link|get_current":
        return null;
      case "notification|is_permission_granted":
        return true;
      case "notification|request_permission":
      case "notification|permission_state":
      case "notification|check_permissions":
        return "granted";
      case "notification|notify":
      case "notification|show": {
        const o = opcoesDe(args);
        const titulo = typeof o.title === "string" ? o.title : "";
        if (titulo === "") throw new Falha("A notificação precisa de um título.");
        this.notificacoes.push({ title: titulo, body: typeof o.body === "string" ? o.body : "" });
        return null;
      }
      case "autostart|enable":
        this.inicioAutomatico = true;
        return null;
      case "autostart|disable":
        this.inicioAutomatico = false;
        return null;
      case "autostart|is_enabled":
        return this.inicioAutomatico;
      case "process|exit":
        return null;
      // O atualizador sem versão nova; os testes do diálogo roteirizam a oferta e o download.
      case "updater|check":
        return null;
      case "updater|download_and_install":
        throw new Falha("Esta atualização não está mais disponível; verifique de novo.");
      case "process|restart":
        return null;
      default:
        throw new Falha(`${chave}: não suportado nesta plataforma`);
    }
  }

  async #redimensionar(alvo, largura, altura, depois) {
    const mudou = alvo.largura !== largura || alvo.altura !== altura;
    alvo.largura = largura;
    alvo.altura = altura;
    if (!mudou) return;
    if (alvo.rotulo === this.rotulo && this.pagina && !this.pagina.isClosed())
      await this.pagina.setViewportSize({ width: largura, height: altura });
    // Em pixels físicos (escala 1 aqui), como a janela manda ao mudar de tamanho.
    depois.push(() => this.emitir("resized", { janela: alvo.rotulo, largura, altura }));
  }
}
