// Os pares dos testes C++ (tests/apoio: painel falso, kamailio, baresip, sipp) para os testes
// da página, pelo brivo-tui-pares do build: os mesmos pares, com as mesmas configurações, que os
// testes de pares do driver usam. Cada um para no fim do teste que o iniciou:
//
//   const painel = await PainelFalso.iniciar(t);          // painel.baseUrl, usuário joana/s3nha
//   const kam = await Kamailio.iniciar(t, { chamadas: true });
//   await painel.definirPerfil("joana", perfilPara(kam)); // o ramal 7001 registra nesse kamailio
//   const baresip = await Baresip.iniciar(t, { conta: kam.conta("7002", { answermode: "auto" }) });
import path from "node:path";

import { executavel, pastaNova } from "./caminhos.js";
import { Processo } from "./processo.js";

class Par {
  /** Sobe `tipo` com `opcoes` e espera o anúncio (a primeira linha); para no fim de `t`. */
  static async subir(t, tipo, opcoes = {}) {
    const pasta = pastaNova(tipo);
    const processo = new Processo([executavel("brivo-tui-pares"), tipo, JSON.stringify(opcoes)], {
      arquivoErro: path.join(pasta, `${tipo}.log`),
    });
    if (t) t.after(() => processo.parar(15_000));
    let anuncio;
    try {
      anuncio = JSON.parse(await processo.primeiraLinha(30_000));
    } catch (e) {
      await processo.parar();
      throw e;
    }
    return { processo, anuncio };
  }

  constructor({ processo, anuncio }) {
    this.processo = processo;
    this.anuncio = anuncio;
    this.proximoId = 1;
    this.pendentes = new Map();
    processo.aoLerLinha((linha) => {
      const r = JSON.parse(linha);
      const p = this.pendentes.get(r.id);
      if (!p) return;
      this.pendentes.delete(r.id);
      if ("erro" in r) p.rejeitar(new Error(r.erro));
      else p.resolver(r.ok);
    });
    processo.saiu.then(() => {
      for (const p of this.pendentes.values()) p.rejeitar(new Error(`o par saiu; log em ${processo.arquivoErro}`));
      this.pendentes.clear();
    });
  }

  pedir(cmd, campos = {}) {
    const id = this.proximoId++;
    return new Promise((resolver, rejeitar) => {
      this.pendentes.set(id, { resolver, rejeitar });
      this.processo.escrever(JSON.stringify({ ...campos, id, cmd }));
    });
  }

  parar() {
    return this.processo.parar(15_000);
  }
}

/** O painel falso com estado (tests/apoio/painel_falso.hpp). */
export class PainelFalso extends Par {
  /** @param {{https?: boolean}} opcoes */
  static async iniciar(t, opcoes = {}) {
    return new PainelFalso(await Par.subir(t, "painel", opcoes));
  }
  /** "http://127.0.0.1:PORTA" */
  get baseUrl() {
    return this.anuncio.base_url;
  }
  /** "joana"/"s3nha" (sem segundo fator) e "duplo"/"s3nha" (com). */
  get usuarios() {
    return this.anuncio.usuarios;
  }
  /** O código enviado por e-mail/WhatsApp/SMS. */
  get codigoAcesso() {
    return this.anuncio.codigo_acesso;
  }
  /** O código do autenticador (segundo fator). */
  get codigo2fa() {
    return this.anuncio.codigo_2fa;
  }
  /** A resposta de /api/tui/me dos usuários iniciais. */
  get perfilPadrao() {
    return structuredClone(this.anuncio.perfil_padrao);
  }
  /**
   * A próxima requisição (ou as próximas `vezes`; -1 = sempre) com esse método e caminho recebe
   * esta resposta: {status, json | corpo, cabecalhos: [[nome, valor]], atraso_ms, calar,
   * fechar_sem_resposta}.
   */
  roteirizar(metodo, caminho, resposta, vezes = 1) {
    return this.pedir("roteirizar", { metodo, caminho, vezes, ...resposta });
  }
  /** Tudo o que chegou: [{metodo, alvo, caminho, cabecalhos, corpo, conexao}]. */
  diario() {
    return this.pedir("diario");
  }
  /** Muda um QR gerado ("scanned", "approved", "expired", "denied"...). */
  marcarQr(codigo, status, usuario = "joana") {
    return this.pedir("marcar_qr", { codigo, status, usuario });
  }
  adicionarUsuario(usuario) {
    return this.pedir("adicionar_usuario", usuario);
  }
  definirPerfil(usuario, perfil) {
    return this.pedir("definir_perfil", { usuario, perfil });
  }
  definirContatos(contatos) {
    return this.pedir("definir_contatos", { contatos });
  }
  /** Os registros de chamada abertos e fechados pelo núcleo. */
  chamadas() {
    return this.pedir("chamadas");
  }
  tokens() {
    return this.pedir("tokens");
  }
}

/** O kamailio de teste (tests/apoio/kamailio.hpp): realm pbx.test, senha fixa de teste. */
export class Kamailio extends Par {
  /**
   * @param {object} opcoes as de OpcoesKamailio: {chamadas, tcp, algoritmo, max_expires, modo,
   *   tcp_connection_lifetime, usuario_desafiado, vida_s}
   */
  static async iniciar(t, opcoes = {}) {
    return new Kamailio(await Par.subir(t, "kamailio", opcoes));
  }
  get porta() {
    return this.anuncio.porta;
  }
  get realm() {
    return this.anuncio.realm;
  }
  get senha() {
    return this.anuncio.senha;
  }
  /** A linha de conta do baresip para o ramal `usuario` registrado neste kamailio. */
  conta(usuario, { answermode = "auto", regint = 300 } = {}) {
    return `<sip:${usuario}@127.0.0.1:${this.porta}>;auth_pass=${this.senha};regint=${regint};answermode=${answermode}`;
  }
  /** 0 normal, 1 calado, 2 503, 3 403 nos REGISTERs. */
  mudarModo(modo) {
    return this.pedir("modo", { modo });
  }
  mudarMaxExpires(segundos) {
    return this.pedir("max_expires", { segundos });
  }
  log() {
    return this.pedir("log");
  }
}

/**
 * O perfil do painel (resposta de /api/tui/me) com o ramal `usuario` apontando para o kamailio:
 * entrar com esse usuário registra o ramal de verdade.
 */
export function perfilPara(kamailio, { base, usuario = "7001", transporte = "udp", nome = "Joana Silva" } = {}) {
  const perfil = structuredClone(base ?? {
    habilitado: true,
    ramal: { displayName: "Joana" },
    usuario: { nome, avatarUrl: null },
  });
  perfil.conexao = {
    servidor: "127.0.0.1",
    porta: kamailio.porta,
    sipDominio: kamailio.realm,
    registroExpiraSeg: 300,
    transporte,
  };
  perfil.ramal = { ...perfil.ramal, numero: usuario, usuario, senha: kamailio.senha };
  return perfil;
}

/** O baresip como o telefone do outro lado (tests/apoio/baresip.hpp). */
export class Baresip extends Par {
  /**
   * @param {{conta?: string, tom_hz?: number, wav?: string, duracao_ms?: number, vida_s?: number}} opcoes
   *   conta: a linha de accounts (Kamailio.conta); o áudio mandado é silêncio, um tom ou um WAV.
   */
  static async iniciar(t, opcoes = {}) {
    return new Baresip(await Par.subir(t, "baresip", opcoes));
  }
  get portaSip() {
    return this.anuncio.porta_sip;
  }
  /** Um comando do ctrl_tcp ("dial", "accept", "hangup", "hold"...); a resposta dele. */
  comando(nome, params = "") {
    return this.pedir("comando", { nome, params });
  }
  log() {
    return this.pedir("log");
  }
  /** O WAV do que ele recebeu (ou null). */
  gravacao() {
    return this.pedir("gravacao");
  }
}

/** Um cenário sipp (tests/apoio/sipp.hpp). */
export class Sipp extends Par {
  /** @param {{cenario: string, tcp?: boolean, destino?: string, porta?: number, chamadas?: number, vida_s?: number}} opcoes */
  static async iniciar(t, opcoes) {
    return new Sipp(await Par.subir(t, "sipp", opcoes));
  }
  get porta() {
    return this.anuncio.porta;
  }
  /** 0 quando o cenário passou inteiro, -1 se não acabou no prazo. */
  esperar(prazoMs = 10_000) {
    return this.pedir("esperar", { prazo_ms: prazoMs });
  }
  mensagens() {
    return this.pedir("mensagens");
  }
}
