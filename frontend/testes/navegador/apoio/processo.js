// Um processo filho dos testes: argv explícito, saída de erro num arquivo, linhas da saída
// padrão entregues uma a uma, e parada pelo pid (do grupo que ele encabeça) com prazo.
import { spawn } from "node:child_process";
import { openSync, closeSync } from "node:fs";

export class Processo {
  /**
   * @param {string[]} argv
   * @param {{ambiente?: object, arquivoErro: string, cwd?: string}} opcoes
   *   ambiente: variáveis a definir (texto) ou remover (null) sobre o ambiente dos testes.
   */
  constructor(argv, { ambiente = {}, arquivoErro, cwd } = {}) {
    const env = { ...process.env };
    for (const [nome, valor] of Object.entries(ambiente)) {
      if (valor === null || valor === undefined) delete env[nome];
      else env[nome] = String(valor);
    }
    const erro = openSync(arquivoErro, "w");
    // Num grupo próprio: a parada alcança os filhos dele (dbus-run-session, chaveiro).
    this.filho = spawn(argv[0], argv.slice(1), { env, cwd, stdio: ["pipe", "pipe", erro], detached: true });
    closeSync(erro);
    this.arquivoErro = arquivoErro;
    this.saiu = new Promise((resolver) => this.filho.once("exit", (codigo, sinal) => resolver({ codigo, sinal })));
    this.filho.once("error", () => {});
    this.filho.stdin.on("error", () => {});
    this.ouvintes = new Set();
    let resto = "";
    this.filho.stdout.setEncoding("utf8");
    this.filho.stdout.on("data", (bloco) => {
      resto += bloco;
      let fim;
      while ((fim = resto.indexOf("\n")) >= 0) {
        const linha = resto.slice(0, fim);
        resto = resto.slice(fim + 1);
        for (const ouvinte of [...this.ouvintes]) ouvinte(linha);
      }
    });
  }

  get pid() {
    return this.filho.pid;
  }

  /** Chama `ouvinte(linha)` a cada linha da saída padrão; devolve quem para de ouvir. */
  aoLerLinha(ouvinte) {
    this.ouvintes.add(ouvinte);
    return () => this.ouvintes.delete(ouvinte);
  }

  /** A primeira linha da saída padrão (ou falha se o processo sai ou o prazo vence antes). */
  primeiraLinha(prazoMs = 10_000) {
    return new Promise((resolver, rejeitar) => {
      const parar = this.aoLerLinha((linha) => {
        clearTimeout(relogio);
        parar();
        resolver(linha);
      });
      const relogio = setTimeout(() => {
        parar();
        rejeitar(new Error(`${this.filho.spawnfile}: nenhuma linha em ${prazoMs} ms (veja ${this.arquivoErro})`));
      }, prazoMs);
      this.saiu.then(({ codigo, sinal }) => {
        clearTimeout(relogio);
        parar();
        rejeitar(new Error(`${this.filho.spawnfile} saiu (${codigo ?? sinal}) antes de responder (veja ${this.arquivoErro})`));
      });
    });
  }

  escrever(linha) {
    if (this.filho.stdin.writable) this.filho.stdin.write(linha + "\n");
  }

  /**
   * Fecha a entrada padrão e espera a saída por `prazoMs`; depois SIGTERM ao grupo e, passado
   * mais um prazo, SIGKILL. Devolve {codigo, sinal}.
   */
  async parar(prazoMs = 5_000) {
    this.filho.stdin.end();
    const esperar = (ms) =>
      Promise.race([this.saiu, new Promise((r) => setTimeout(() => r(null), ms).unref())]);
    let fim = await esperar(prazoMs);
    for (const sinal of ["SIGTERM", "SIGKILL"]) {
      if (fim) break;
      try {
        process.kill(-this.filho.pid, sinal);
      } catch {
        // o grupo já acabou
      }
      fim = await esperar(prazoMs);
    }
    return fim;
  }
}
