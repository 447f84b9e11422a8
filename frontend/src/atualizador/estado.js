// As regras do diálogo de atualização, sem Preact: verificar (em silêncio ou à mão), instalar,
// dispensar, e a agenda das verificações. Verificações são de um voo só e nenhuma começa
// durante um download; o diálogo não se dispensa enquanto baixa.
import { MOTIVO_NAO_CONFIGURADA, motivoDoErro } from "./atualizacao.js";
import { PROGRESSO_INICIAL } from "./progresso.js";

/** Intervalo das verificações silenciosas enquanto a página vive: 6 horas. */
export const INTERVALO_VERIFICACAO = 21_600_000;

/** Os estados que o usuário pode fechar (botão, clique fora, "Depois", "Fechar", "Entendi"). */
export const DISPENSAVEIS = new Set(["disponivel", "erro", "atualizado", "nao_configurada"]);

export const ESTADO_INICIAL = Object.freeze({ estado: "oculto", atualizacao: null, progresso: null, falha: null });

/**
 * O diálogo sobre o lado da atualização (verificarAtualizacao, baixarEInstalar, reiniciarApp,
 * registrarNoLog); `aoMudar` recebe cada estado novo {estado, atualizacao, progresso, falha}.
 */
export function criarAtualizador({ verificarAtualizacao, baixarEInstalar, reiniciarApp, registrarNoLog, aoMudar = () => {} }) {
  let atual = ESTADO_INICIAL;
  // Lido na hora (não no desenho): é o que faz a verificação ser de um voo só.
  let verificando = false;
  // Conta os downloads iniciados: uma verificação que estava em voo quando um download começou
  // chega tarde e não desfaz o "baixando" nem o que veio depois dele.
  let downloads = 0;

  function mudar(parcial) {
    atual = { ...atual, ...parcial };
    aoMudar(atual);
  }

  async function procurarAtualizacao(silenciosa) {
    if (verificando || atual.estado === "baixando") return;
    verificando = true;
    const downloadsAntes = downloads;
    try {
      let atualizacao;
      try {
        atualizacao = await verificarAtualizacao();
      } catch (e) {
        // Um build sem atualização configurada: a partida e a agenda não dizem nada (a casca já
        // disse uma vez no log); o pedido à mão mostra isso, sem culpar a rede.
        if (motivoDoErro(e) === MOTIVO_NAO_CONFIGURADA) {
          if (!silenciosa && downloads === downloadsAntes) mudar({ falha: null, atualizacao: null, estado: "nao_configurada" });
          return;
        }
        const motivo = `[atualizacao] falha ao verificar: ${motivoDoErro(e)}`;
        registrarNoLog(motivo);
        if (!silenciosa && downloads === downloadsAntes) mudar({ falha: { etapa: "verificar", motivo }, estado: "erro" });
        return;
      }
      if (downloads !== downloadsAntes) return;
      if (atualizacao) mudar({ falha: null, atualizacao, estado: "disponivel" });
      else if (!silenciosa) mudar({ falha: null, atualizacao: null, estado: "atualizado" });
    } finally {
      verificando = false;
    }
  }

  async function instalarAtualizacao() {
    const atualizacao = atual.atualizacao;
    // Um segundo clique antes do desenho novo não começa um segundo download.
    if (!atualizacao || atual.estado === "baixando") return;
    downloads += 1;
    mudar({ falha: null, estado: "baixando", progresso: PROGRESSO_INICIAL });
    try {
      await baixarEInstalar(atualizacao, (progresso) => mudar({ progresso }));
    } catch (e) {
      const motivo = `[atualizacao] falha ao instalar ${atualizacao.versao}: ${motivoDoErro(e)}`;
      registrarNoLog(motivo);
      mudar({ falha: { etapa: "baixar", motivo }, estado: "erro" });
      return;
    }
    mudar({ estado: "pronta" });
  }

  function dispensarAtualizacao() {
    if (atual.estado === "baixando") return;
    mudar({ atualizacao: null, progresso: null, falha: null, estado: "oculto" });
  }

  async function reiniciar() {
    try {
      await reiniciarApp();
    } catch (e) {
      // O pacote já está instalado: o diálogo fica em "pronta" e o motivo vai ao log.
      registrarNoLog(`[atualizacao] falha ao reiniciar: ${motivoDoErro(e)}`);
    }
  }

  return {
    get estado() {
      return atual;
    },
    get verificando() {
      return verificando;
    },
    procurarAtualizacao,
    instalarAtualizacao,
    dispensarAtualizacao,
    reiniciar,
  };
}

/**
 * A agenda: uma verificação silenciosa agora e outra a cada INTERVALO_VERIFICACAO;
 * `repetir(fn, ms)` devolve quem para (o relógio vem de fora). Devolve quem para a agenda.
 */
export function agendarVerificacoes(procurarAtualizacao, repetir) {
  procurarAtualizacao(true);
  return repetir(() => procurarAtualizacao(true), INTERVALO_VERIFICACAO);
}
