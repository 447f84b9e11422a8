// O estado do discador fora do Preact: as sondagens e as ações leem o estado atual na hora
// (a geração sobe no mesmo instante em que o usuário disca, não no próximo desenho).

export function criarLoja(reduzir, inicial) {
  let estado = inicial;
  const ouvintes = new Set();
  return {
    estado: () => estado,
    despachar(acao) {
      const novo = reduzir(estado, acao);
      if (novo === estado) return;
      estado = novo;
      for (const ouvinte of [...ouvintes]) ouvinte(novo);
    },
    ouvir(ouvinte) {
      ouvintes.add(ouvinte);
      return () => ouvintes.delete(ouvinte);
    },
  };
}
