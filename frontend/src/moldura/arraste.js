// Quando um clique no cabeçalho arrasta a janela: botão principal, clique simples e fora de
// qualquer controle (botão, campo, lista, área de texto, link).

const CONTROLES = "button, input, select, textarea, a";

export function iniciaArrasto(evento) {
  if (evento.button !== 0 || evento.detail !== 1) return false;
  const alvo = evento.target;
  return !(typeof alvo?.closest === "function" && alvo.closest(CONTROLES));
}
