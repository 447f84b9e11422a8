// A página embutida servida como a janela a serve (os mesmos bytes, tipos e política de
// conteúdo), pelo brivo-tui-servir-pagina do build, em 127.0.0.1 numa porta do sistema.
import path from "node:path";

import { executavel, pastaNova } from "./caminhos.js";
import { Processo } from "./processo.js";

export class ServidorPagina {
  static async iniciar() {
    const pasta = pastaNova("servidor");
    const processo = new Processo([executavel("brivo-tui-servir-pagina")], {
      arquivoErro: path.join(pasta, "servidor.log"),
    });
    const url = await processo.primeiraLinha();
    return new ServidorPagina(processo, url);
  }

  constructor(processo, url) {
    this.processo = processo;
    /** "http://127.0.0.1:PORTA/" */
    this.url = url;
  }

  async parar() {
    await this.processo.parar();
  }
}
