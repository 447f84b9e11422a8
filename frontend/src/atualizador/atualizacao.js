// O lado da página que conversa com o atualizador da casca: verificar, baixar e instalar com o
// progresso, reiniciar, a versão instalada e a linha de log das falhas. Fora da janela do
// aplicativo não há atualizador: nenhuma verificação acha versão nova e reiniciar não faz nada.
import { criarComandosCasca, criarComandosNucleo } from "../contrato.js";
import * as ponte from "../ponte.js";
import { PROGRESSO_INICIAL, somarEvento } from "./progresso.js";

/** O evento da página (em window, sem dados) que pede uma verificação à mão. */
export const EVENTO_VERIFICAR_ATUALIZACAO = "brivo-tui:verificar-atualizacao";

/**
 * A recusa da casca num build sem endereço e chave de atualização: não é uma falha (nada vai ao
 * log), e a verificação à mão só conta que esta versão não se atualiza sozinha.
 */
export const MOTIVO_NAO_CONFIGURADA = "As atualizações não estão configuradas nesta versão do Brivo Tui.";

/** O texto de uma falha: o próprio texto, a mensagem de um erro, senão a forma em texto. */
export function motivoDoErro(falha) {
  if (typeof falha === "string") return falha;
  if (falha instanceof Error) return falha.message;
  if (falha !== null && typeof falha === "object" && typeof falha.message === "string") return falha.message;
  return String(falha);
}

/** A oferta da casca ({id, versao, versaoAtual, notas?, data?}) como o diálogo a usa. */
function comoAtualizacao(oferta) {
  const atualizacao = { versao: String(oferta.versao), versaoAtual: String(oferta.versaoAtual) };
  if (typeof oferta.notas === "string" && oferta.notas !== "") atualizacao.notas = oferta.notas;
  if (typeof oferta.data === "string" && oferta.data !== "") atualizacao.data = oferta.data;
  // O id é o que a casca reconhece em download_and_install.
  atualizacao.bruta = { id: oferta.id };
  return atualizacao;
}

/**
 * As funções do atualizador sobre uma ponte {emAplicativo, casca, invocar, ouvir} (a de
 * src/ponte.js, ou uma falsa nos testes); `erroNoConsole` escreve a linha de erro do console.
 */
export function criarLadoAtualizacao({ emAplicativo, casca, invocar, ouvir }, erroNoConsole = (texto) => console.error(texto)) {
  const nucleo = criarComandosNucleo(invocar);
  const aplicativo = criarComandosCasca(casca);
  /** A atualização oferecida, ou null quando não há versão nova (e sempre fora do aplicativo). */
  async function verificarAtualizacao() {
    if (!emAplicativo) return null;
    const oferta = await aplicativo.verificarAtualizacao();
    if (oferta === null || oferta === undefined) return null;
    return comoAtualizacao(oferta);
  }

  /**
   * Baixa e instala; cada evento "atualizacao" desta oferta, de qualquer tipo, passa o
   * progresso {baixado, total, fracao} a `aoProgredir`. Conclui quando a casca instalou e
   * rejeita com o erro dela.
   */
  async function baixarEInstalar(atualizacao, aoProgredir) {
    const id = atualizacao.bruta.id;
    let progresso = PROGRESSO_INICIAL;
    const pararDeOuvir = ouvir("atualizacao", (carga) => {
      // A casca manda os eventos à janela que pediu; os de outra oferta não são destes bytes.
      if (carga === null || typeof carga !== "object" || carga.id !== id) return;
      progresso = somarEvento(progresso, carga);
      aoProgredir(progresso);
    });
    try {
      await aplicativo.baixarEInstalar(id);
    } finally {
      pararDeOuvir();
    }
  }

  /** Pede à casca que reinicie o aplicativo; fora dele, nada. */
  async function reiniciarApp() {
    if (!emAplicativo) return;
    await aplicativo.reiniciar();
  }

  /** A versão que roda, ou "dev" fora do aplicativo ou quando a casca falha. */
  async function versaoInstalada() {
    if (!emAplicativo) return "dev";
    try {
      const versao = await aplicativo.versao();
      return typeof versao === "string" && versao !== "" ? versao : "dev";
    } catch {
      return "dev";
    }
  }

  /** A linha vai ao console como erro e, no aplicativo, ao log do núcleo; uma falha do log é ignorada. */
  function registrarNoLog(texto) {
    erroNoConsole(texto);
    if (!emAplicativo) return Promise.resolve();
    return nucleo.registrarNoLog("erro", texto).then(
      () => undefined,
      () => undefined,
    );
  }

  return { verificarAtualizacao, baixarEInstalar, reiniciarApp, versaoInstalada, registrarNoLog };
}

/** As mesmas funções sobre a ponte da página. */
export const ladoAtualizacao = criarLadoAtualizacao(ponte);
export const { verificarAtualizacao, baixarEInstalar, reiniciarApp, versaoInstalada, registrarNoLog } =
  ladoAtualizacao;
