// As escolhas de som e de notificação, guardadas como texto no armazenamento local da página.
// Nos três interruptores só o texto exato "false" desliga; qualquer outro valor, ou nenhum, liga.

export const CHAVE_TOQUE = "brivo-tui.toque";
export const CHAVE_SOM_HABILITADO = "brivo-tui.som-habilitado";
export const CHAVE_CHAMANDO = "brivo-tui.tom-chamando";
export const CHAVE_NOTIFICACOES = "brivo-tui.notificacoes";

/** O texto guardado sob a chave, ou null (também quando o armazenamento não está disponível). */
export function lerTexto(armazenamento, chave) {
  try {
    const valor = armazenamento?.getItem(chave);
    return typeof valor === "string" ? valor : null;
  } catch {
    return null;
  }
}

export function interruptorLigado(armazenamento, chave) {
  return lerTexto(armazenamento, chave) !== "false";
}
