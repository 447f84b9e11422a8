// Se há uma chamada na tela (tocando, chamando ou em curso). O discador conta; o diálogo de
// atualização some enquanto houver: as telas da chamada vêm antes dele, o download segue por
// trás e o diálogo volta, no estado em que estiver, quando a linha fica livre.

let ativa = false;
const ouvintes = new Set();

/** O discador diz se a linha está ativa (também false ao sair da tela). */
export function definirLinhaAtiva(valor) {
  const novo = Boolean(valor);
  if (novo === ativa) return;
  ativa = novo;
  for (const ouvinte of [...ouvintes]) ouvinte(ativa);
}

export function linhaAtiva() {
  return ativa;
}

/** `fn(ativa)` a cada mudança; devolve quem para de ouvir. */
export function ouvirLinhaAtiva(fn) {
  ouvintes.add(fn);
  return () => ouvintes.delete(fn);
}
