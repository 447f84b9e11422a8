// Um estado fora do Preact: quem age lê o estado atual na hora (a geração sobe no mesmo instante
// em que o usuário disca, não no próximo desenho), e os ouvintes sabem da mudança na hora, sem
// esperar um quadro. Muda por `mudar(parcial)`, que mescla, ou por `despachar(acao)`, pela
// função `reduzir(estado, acao)` dada na criação.

export function criarLoja(inicial, reduzir = null) {
  let estado = inicial;
  const ouvintes = new Set();
  const trocar = (novo) => {
    estado = novo;
    for (const ouvinte of [...ouvintes]) ouvinte(novo);
  };
  return {
    estado: () => estado,
    /** Mescla `parcial` (ou o que `parcial(estado)` devolve) e avisa os ouvintes. */
    mudar(parcial) {
      const alteracao = typeof parcial === "function" ? parcial(estado) : parcial;
      trocar({ ...estado, ...alteracao });
    },
    /** Aplica a ação por `reduzir`; um estado igual (o mesmo objeto) não avisa ninguém. */
    despachar(acao) {
      const novo = reduzir(estado, acao);
      if (novo !== estado) trocar(novo);
    },
    ouvir(ouvinte) {
      ouvintes.add(ouvinte);
      return () => ouvintes.delete(ouvinte);
    },
  };
}
