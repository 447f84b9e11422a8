// Carga do histórico de chamadas: ao mostrar o discador (com indicador), a cada 20 s (sem) e
// quando pedida. As cargas não esperam umas pelas outras; a resposta de uma carga mais velha
// que a última aplicada cai, para não trocar linhas novas por velhas.
import { criarGuarda } from "./sondagem.js";

export const PERIODO_HISTORICO_MS = 20000;

export function criarHistorico({ relogio, pedir, despachar }) {
  const guarda = criarGuarda();
  let pararRepeticao = null;
  let parado = false;

  function atualizar(comIndicador = true) {
    if (parado) return;
    const n = guarda.novo();
    despachar({ tipo: "historico_inicio", comIndicador });
    Promise.resolve()
      .then(pedir)
      .then(
        (lista) => {
          if (!parado && guarda.aceitar(n)) despachar({ tipo: "historico_resposta", lista });
        },
        (erro) => {
          if (!parado && guarda.aceitar(n)) despachar({ tipo: "historico_falha", erro: erro?.message ?? String(erro) });
        },
      );
  }

  return {
    atualizar,
    iniciar() {
      atualizar(true);
      pararRepeticao = relogio.repetir(() => atualizar(false), PERIODO_HISTORICO_MS);
    },
    parar() {
      parado = true;
      pararRepeticao?.();
      pararRepeticao = null;
    },
  };
}
