// A ponte da página no Chromium: window.webkit.messageHandlers.brivo.postMessage, definido antes
// de qualquer script da página (addInitScript) e ligado aqui (exposeFunction). Os comandos do
// núcleo vão ao driver de verdade; os "plugin:*" vão à casca de teste. Como no WebKit, a página
// recebe uma cópia JSON da resposta, ou uma rejeição com Error(texto), texto que é o do núcleo.
// Um teste pode roteirizar a resposta de um comando (o que o núcleo de verdade não produz: um
// atraso, uma falha), e tudo o que passou fica anotado em `chamadas`.

const NOME_LIGACAO = "__brivoPonteDosTestes";

/** Roda na página antes dos scripts dela. */
function instalarNaPagina(nome) {
  const enviar = (texto) => window[nome](texto);
  const brivo = {
    postMessage(mensagem) {
      if (typeof mensagem !== "object" || mensagem === null)
        return Promise.reject(new Error("A mensagem não é um objeto JSON válido."));
      let texto;
      try {
        texto = JSON.stringify(mensagem);
      } catch {
        return Promise.reject(new Error("A mensagem não é um objeto JSON válido."));
      }
      return enviar(texto).then((r) => {
        if (r.erro !== undefined) throw new Error(r.erro);
        return JSON.parse(r.ok);
      });
    },
  };
  Object.defineProperty(window, "webkit", { value: { messageHandlers: { brivo } }, configurable: false });
}

export class Ligacao {
  /** @param {{driver: import("./driver.js").Driver, casca: import("./casca.js").Casca}} partes */
  constructor({ driver, casca }) {
    this.driver = driver;
    this.casca = casca;
    /** Cada comando da página, na ordem de chegada: {cmd, args, resposta: {ok}|{erro}, roteirizado}. */
    this.chamadas = [];
    this.roteiros = new Map();
    this.ouvintes = new Set();
  }

  /**
   * A resposta de `cmd` passa a ser a roteirizada, até a função devolvida ser chamada:
   *   {ok: valor} | {erro: "texto"} | async (args, chamada) => valor (um throw vira a rejeição);
   * a função pode chamar `chamada.real()` para pedir a resposta de verdade (e atrasá-la, p. ex.).
   */
  roteirizar(cmd, resposta) {
    const roteiro = { resposta };
    this.roteiros.set(cmd, roteiro);
    return () => {
      if (this.roteiros.get(cmd) === roteiro) this.roteiros.delete(cmd);
    };
  }

  /** As chamadas de um comando, na ordem. */
  chamadasDe(cmd) {
    return this.chamadas.filter((c) => c.cmd === cmd);
  }

  /**
   * Espera uma chamada de `cmd` (que satisfaça `predicado`) já respondida, ou só chegada com
   * `respondida: false`; devolve-a.
   */
  esperarChamada(cmd, { predicado = () => true, respondida = true, prazoMs = 10_000 } = {}) {
    const achar = () => this.chamadas.find((c) => c.cmd === cmd && (c.resposta || !respondida) && predicado(c));
    const ja = achar();
    if (ja) return Promise.resolve(ja);
    return new Promise((resolver, rejeitar) => {
      const ouvinte = () => {
        const c = achar();
        if (!c) return;
        this.ouvintes.delete(ouvinte);
        clearTimeout(relogio);
        resolver(c);
      };
      const relogio = setTimeout(() => {
        this.ouvintes.delete(ouvinte);
        rejeitar(new Error(`a página não chamou ${cmd} em ${prazoMs} ms`));
      }, prazoMs);
      this.ouvintes.add(ouvinte);
    });
  }

  /** Antes de carregar a página: a ponte existe desde o primeiro script dela. */
  async ligar(pagina) {
    this.casca.ligar(pagina);
    await pagina.exposeFunction(NOME_LIGACAO, (texto) => this.#tratar(texto));
    await pagina.addInitScript(instalarNaPagina, NOME_LIGACAO);
  }

  async #tratar(texto) {
    const mensagem = JSON.parse(texto);
    const cmd = typeof mensagem?.cmd === "string" ? mensagem.cmd : null;
    const args = mensagem?.args ?? {};
    const chamada = { cmd, args, resposta: null, roteirizado: false };
    this.chamadas.push(chamada);
    for (const ouvinte of [...this.ouvintes]) ouvinte();
    const depois = [];
    const real = () => this.#real(mensagem, cmd, args, depois);
    let resposta;
    try {
      const roteiro = cmd !== null ? this.roteiros.get(cmd) : undefined;
      if (roteiro) {
        chamada.roteirizado = true;
        const r = roteiro.resposta;
        if (typeof r === "function") resposta = { ok: await r(args, { real: () => real().then(valorOuErro) }) };
        else resposta = "erro" in r ? { erro: String(r.erro) } : { ok: r.ok };
      } else {
        resposta = await real();
      }
    } catch (e) {
      resposta = { erro: e instanceof Error ? e.message : String(e) };
    }
    chamada.resposta = resposta;
    for (const ouvinte of [...this.ouvintes]) ouvinte();
    // Os eventos que a casca manda depois da resposta (created, resized) saem depois dela.
    if (depois.length) setTimeout(() => depois.forEach((f) => f().catch(() => {})), 0);
    if ("erro" in resposta) return { erro: resposta.erro };
    return { ok: JSON.stringify(resposta.ok === undefined ? null : resposta.ok) };
  }

  async #real(mensagem, cmd, args, depois) {
    if (cmd !== null && cmd.startsWith("plugin:")) {
      try {
        return { ok: await this.casca.responder(cmd.slice("plugin:".length), args, depois) };
      } catch (e) {
        return { erro: e.message };
      }
    }
    return this.driver.enviar(mensagem);
  }
}

/** {ok} -> valor, {erro} -> lança Error(texto). */
function valorOuErro(resposta) {
  if ("erro" in resposta) throw new Error(resposta.erro);
  return resposta.ok;
}
