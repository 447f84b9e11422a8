// O que a busca e o painel de chamadas guardam vive enquanto o discador vive, não só enquanto
// a vista deles está montada: a busca escondida por uma chamada volta com o seu texto, e o
// filtro escolhido sobrevive a fechar e abrir o painel. A chave é `lerEstado`, a leitura da
// loja do discador, que é uma só por discador montado.
const guardados = new WeakMap();

/** O valor `nome` do discador dono de `chave`, criado por `criar()` na primeira vez. */
export function doDiscador(chave, nome, criar) {
  if (typeof chave !== "function") return criar();
  let deste = guardados.get(chave);
  if (!deste) {
    deste = new Map();
    guardados.set(chave, deste);
  }
  if (!deste.has(nome)) deste.set(nome, criar());
  return deste.get(nome);
}
