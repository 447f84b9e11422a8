// O núcleo de verdade para a página: brivo-tui-comandos (um comando JSON por linha, uma resposta
// por linha), num D-Bus de sessão só dele com um Secret Service destravado
// (scripts/chaveiro-privado.sh), as pastas XDG do teste e o PulseAudio da sessão dos testes.
// Sem proxy e sem DISPLAY, como os testes de pares do driver.
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";

import { executavel, pastaNova, raizProjeto } from "./caminhos.js";
import { Processo } from "./processo.js";

const SEM_ESSAS = [
  "DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
  "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "REQUEST_METHOD", "DBUS_SESSION_BUS_ADDRESS",
];

/** O cookie do PulseAudio da sessão dos testes, que a troca de XDG_CONFIG_HOME esconderia. */
function cookiePulse() {
  const config = process.env.XDG_CONFIG_HOME || (process.env.HOME && path.join(process.env.HOME, ".config"));
  const cookie = config && path.join(config, "pulse", "cookie");
  return cookie && existsSync(cookie) ? cookie : null;
}

export class Driver {
  /**
   * @param {{ambiente?: object, argumentos?: string[], nome?: string}} opcoes
   *   ambiente: variáveis somadas (ou removidas com null); BRIVO_TUI_LOG é "info" se não vier.
   *   argumentos: URLs brivotui:// entregues na partida (vão para tui_pendente).
   */
  static async iniciar({ ambiente = {}, argumentos = [], nome = "driver" } = {}) {
    const pasta = pastaNova(nome);
    const comDefinidas = {
      BRIVO_TUI_LOG: "info",
      PULSE_COOKIE: process.env.PULSE_COOKIE || cookiePulse(),
      XDG_DATA_HOME: path.join(pasta, "dados"),
      XDG_CONFIG_HOME: path.join(pasta, "config"),
      XDG_CACHE_HOME: path.join(pasta, "cache"),
      ...Object.fromEntries(SEM_ESSAS.map((v) => [v, null])),
      ...ambiente,
    };
    for (const v of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) mkdirSync(comDefinidas[v], { recursive: true });
    const processo = new Processo(
      ["dbus-run-session", "--", path.join(raizProjeto, "scripts/chaveiro-privado.sh"),
        executavel("brivo-tui-comandos"), ...argumentos],
      { ambiente: comDefinidas, arquivoErro: path.join(pasta, "driver.log") },
    );
    const driver = new Driver(processo, pasta);
    // Pronto quando responde: o chaveiro subiu e o núcleo lê a entrada.
    try {
      await driver.pedir("sip_estado");
    } catch (e) {
      await driver.parar();
      throw e;
    }
    return driver;
  }

  constructor(processo, pasta) {
    this.processo = processo;
    this.pasta = pasta;
    this.proximoId = 1;
    this.pendentes = new Map();
    processo.aoLerLinha((linha) => this.#resposta(linha));
    processo.saiu.then(({ codigo, sinal }) => {
      for (const { rejeitar } of this.pendentes.values())
        rejeitar(new Error(`o driver saiu (${codigo ?? sinal}) sem responder; log em ${this.arquivoLog}`));
      this.pendentes.clear();
    });
  }

  /** O log do núcleo (a saída de erro do driver). */
  get arquivoLog() {
    return this.processo.arquivoErro;
  }

  #resposta(linha) {
    let resposta;
    try {
      resposta = JSON.parse(linha);
    } catch {
      return;
    }
    const pendente = this.pendentes.get(resposta.id);
    if (!pendente) return;
    this.pendentes.delete(resposta.id);
    pendente.resolver(resposta);
  }

  /**
   * Manda a mensagem da página ({cmd, args}) como ela veio e devolve a resposta crua do driver:
   * {ok: valor} ou {erro: texto}.
   */
  enviar(mensagem) {
    const id = this.proximoId++;
    return new Promise((resolver, rejeitar) => {
      this.pendentes.set(id, { resolver, rejeitar });
      this.processo.escrever(JSON.stringify({ ...mensagem, id }));
    });
  }

  /** Um comando; resolve com o valor ou rejeita com Error(texto do núcleo). */
  async pedir(cmd, args = {}) {
    const resposta = await this.enviar({ cmd, args });
    if ("erro" in resposta) throw new Error(resposta.erro);
    return resposta.ok;
  }

  async parar() {
    return this.processo.parar();
  }
}
