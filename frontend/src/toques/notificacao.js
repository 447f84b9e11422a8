// A notificação do sistema para uma chamada recebida. Nome, número e tipo vêm de fora (o nome de
// exibição SIP, o cadastro do painel): cada pedaço é cortado num tamanho fixo e o corpo, que o
// centro de notificações pode ler como marcação, vai escapado.

import { criarComandosCasca } from "../contrato.js";
import { CHAVE_NOTIFICACOES, interruptorLigado } from "./preferencias.js";

export const LIMITE_NOME = 80;
export const LIMITE_NUMERO = 40;
export const LIMITE_TIPO = 40;

/** Corta em `limite` caracteres (pontos de código, sem partir um par substituto), com "…". */
export function cortar(texto, limite) {
  const caracteres = Array.from(String(texto ?? ""));
  return caracteres.length <= limite ? caracteres.join("") : caracteres.slice(0, limite - 1).join("") + "…";
}

/** Escapa o que um servidor de notificações com marcação no corpo leria como tag ou entidade. */
export function escaparMarcacao(texto) {
  return texto.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Título e corpo em texto simples: "Nova chamada de {}"; o rótulo do tipo, " • " e o número. */
export function montarNotificacao({ nome, numero, tipo }) {
  const numeroCortado = cortar(numero, LIMITE_NUMERO);
  return {
    titulo: `Nova chamada de ${cortar(nome, LIMITE_NOME)}`,
    corpo: tipo ? `${cortar(tipo, LIMITE_TIPO)} \u2022 ${numeroCortado}` : numeroCortado,
  };
}

/**
 * deps: { emAplicativo, casca(operacao, args) -> Promise, Notificacao (a Notification da página,
 *         ou undefined), armazenamento }
 */
export function criarNotificacoes({ emAplicativo, casca, Notificacao, armazenamento }) {
  const aplicativo = criarComandosCasca(casca);
  const notificacoesHabilitadas = () => interruptorLigado(armazenamento, CHAVE_NOTIFICACOES);

  async function garantirPermissaoNotificacoes() {
    try {
      if (emAplicativo) {
        if ((await aplicativo.notificacaoPermitida()) === true) return true;
        return (await aplicativo.pedirPermissaoDeNotificacao()) === "granted";
      }
      if (Notificacao) {
        if (Notificacao.permission === "granted") return true;
        return (await Notificacao.requestPermission()) === "granted";
      }
    } catch {
      // permissão que falhou é permissão negada: a chamada toca e aparece na tela do mesmo jeito
    }
    return false;
  }

  async function notificarNovaChamada({ nome, numero, tipo }) {
    if (!notificacoesHabilitadas()) return;
    if (!(await garantirPermissaoNotificacoes())) return;
    const { titulo, corpo } = montarNotificacao({ nome, numero, tipo });
    try {
      if (emAplicativo) {
        await aplicativo.notificar(titulo, escaparMarcacao(corpo));
      } else {
        new Notificacao(titulo, { body: corpo });
      }
    } catch {
      // notificação recusada: nada a mostrar
    }
  }

  return { notificacoesHabilitadas, garantirPermissaoNotificacoes, notificarNovaChamada };
}
