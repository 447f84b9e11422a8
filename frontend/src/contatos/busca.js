// A busca de contatos pelo nome: o texto assenta 320 ms antes do pedido, e com menos de duas
// letras (sem os brancos das pontas) nada é pedido. Cada mudança do texto, ou a busca que abre
// ou fecha, começa uma geração nova: a resposta de um pedido que já saiu não é cancelada, mas só
// vale se nada mudou desde então (uma resposta atrasada do termo anterior não cobre a do atual).

export const ESPERA_BUSCA_MS = 320;
export const MINIMO_BUSCA = 2;

/** O termo que vai ao painel: o texto sem os brancos das pontas. */
export function termoDaBusca(texto) {
  return typeof texto === "string" ? texto.trim() : "";
}

/** O termo tem ao menos duas letras (caracteres, não bytes). */
export function termoSuficiente(termo) {
  return Array.from(termo).length >= MINIMO_BUSCA;
}

/** Só os contatos que são objetos; uma resposta que não é lista vale como nenhum. */
export function contatosDaResposta(resposta) {
  if (!Array.isArray(resposta)) return [];
  return resposta.filter((c) => c !== null && typeof c === "object" && !Array.isArray(c));
}

/**
 * `buscar(termo)` devolve a promessa da lista de contatos; `relogio` agenda e cancela prazos.
 * O estado ({texto, resultados, procurando}) é lido por `estado()` e avisado a quem `ouvir`.
 */
export function criarBusca({ relogio, buscar }) {
  let estado = { texto: "", resultados: [], procurando: false };
  let aberta = false;
  let geracao = 0;
  let prazo = null;
  const ouvintes = new Set();

  function definir(parcial) {
    const novo = { ...estado, ...parcial };
    if (novo.texto === estado.texto && novo.resultados === estado.resultados && novo.procurando === estado.procurando) return;
    estado = novo;
    for (const ouvinte of [...ouvintes]) ouvinte(estado);
  }

  function cancelarPrazo() {
    if (prazo !== null) {
      prazo();
      prazo = null;
    }
  }

  // A busca aberta ou o texto mudou.
  function reavaliar() {
    geracao += 1;
    cancelarPrazo();
    const termo = termoDaBusca(estado.texto);
    if (!aberta || !termoSuficiente(termo)) {
      definir({ resultados: estado.resultados.length ? [] : estado.resultados, procurando: false });
      return;
    }
    definir({ procurando: true });
    const minha = geracao;
    prazo = relogio.depois(() => {
      prazo = null;
      Promise.resolve()
        .then(() => buscar(termo))
        .then(
          (resposta) => {
            if (minha === geracao) definir({ resultados: contatosDaResposta(resposta), procurando: false });
          },
          () => {
            // Uma falha não mostra texto: a lista só fica vazia.
            if (minha === geracao) definir({ resultados: [], procurando: false });
          },
        );
    }, ESPERA_BUSCA_MS);
  }

  return {
    estado: () => estado,
    ouvir(ouvinte) {
      ouvintes.add(ouvinte);
      return () => ouvintes.delete(ouvinte);
    },
    definirTexto(texto) {
      const t = typeof texto === "string" ? texto : "";
      if (t === estado.texto) return;
      definir({ texto: t });
      reavaliar();
    },
    /** A vista da busca apareceu (`true`) ou saiu (`false`). */
    definirAberta(valor) {
      aberta = Boolean(valor);
      reavaliar();
    },
    /** Fechar pelo botão ou escolher um resultado: o texto e os resultados se esvaziam. */
    limpar() {
      definir({ texto: "" });
      reavaliar();
    },
  };
}
