// Apoio dos testes do discador: promessas que o teste resolve na ordem que quiser (o relógio
// manual é o de relogio-falso.js).

export { esvaziarFila } from "./relogio-falso.js";

/** Uma promessa que o teste resolve ou rejeita depois. */
export function adiada() {
  let resolver;
  let rejeitar;
  const promessa = new Promise((r, j) => {
    resolver = r;
    rejeitar = j;
  });
  return { promessa, resolver, rejeitar };
}
