// Identificação do número enquanto se digita: 450 ms depois da última mudança, uma consulta
// tui_identificar; a resposta só vale se nada mudou desde que o prazo começou.
import { contarDigitos } from "../comum/numero.js";

export const ESPERA_IDENTIFICACAO_MS = 450;
const MINIMO_DIGITOS = 3;

/** Há o que identificar: busca fechada, nenhum contato identificado e ao menos 3 dígitos. */
export function deveIdentificar({ numero, buscaAberta, contato }) {
  return !buscaAberta && !contato && contarDigitos(numero) >= MINIMO_DIGITOS;
}

/**
 * `consultar(numero)` devolve a promessa do contato (ou null); `aoIdentificar(contato)` recebe
 * só respostas ainda atuais. Cada `atualizar` (o número, a busca ou o contato mudou) começa uma
 * geração nova: prazo pendente e consulta em voo da geração anterior deixam de valer.
 */
export function criarIdentificador({ relogio, consultar, aoIdentificar }) {
  let geracao = 0;
  let temporizador = null;
  let parado = false;

  function cancelarPrazo() {
    if (temporizador !== null) {
      temporizador();
      temporizador = null;
    }
  }

  return {
    atualizar(condicoes) {
      geracao += 1;
      cancelarPrazo();
      if (parado || !deveIdentificar(condicoes)) return;
      const minha = geracao;
      const numero = condicoes.numero;
      temporizador = relogio.depois(() => {
        temporizador = null;
        if (minha !== geracao) return;
        Promise.resolve()
          .then(() => consultar(numero))
          .then(
            (contato) => {
              if (minha === geracao && !parado && contato && typeof contato === "object") aoIdentificar(contato);
            },
            () => undefined,
          );
      }, ESPERA_IDENTIFICACAO_MS);
    },
    parar() {
      parado = true;
      geracao += 1;
      cancelarPrazo();
    },
  };
}
