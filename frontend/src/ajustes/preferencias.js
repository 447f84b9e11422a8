// O que os ajustes guardam no armazenamento local desta máquina: o microfone e o alto-falante
// escolhidos, o toque, os interruptores de som e notificação e, fora do aplicativo, o início
// automático. Tudo como texto sob chaves "brivo-tui."; o armazenamento vem de fora (testes).

import { lerTexto } from "../toques/preferencias.js";

// As do toque e dos interruptores de som e notificação são as dos toques da página.
export { CHAVE_CHAMANDO, CHAVE_NOTIFICACOES, CHAVE_SOM_HABILITADO, CHAVE_TOQUE } from "../toques/preferencias.js";
export { lerTexto };

export const CHAVE_MIC = "brivo-tui.microfone";
export const CHAVE_SAIDA = "brivo-tui.altofalante";
/** Só fora da janela do aplicativo; dentro dela quem sabe é o núcleo (a entrada XDG). */
export const CHAVE_INICIO_AUTOMATICO = "brivo-tui.inicio-automatico";

/** As escolhas de tema, na ordem do seletor: id, rótulo e dica. */
export const TEMAS = Object.freeze([
  { id: "claro", rotulo: "Claro", dica: "Sempre no tema claro." },
  { id: "escuro", rotulo: "Escuro", dica: "Sempre no tema escuro." },
  { id: "sistema", rotulo: "Sistema", dica: "Acompanha o tema do sistema." },
]);

/** O armazenamento local da página, ou null quando ela não tem um (ou o recusa). */
export function armazenamentoDaPagina() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function guardarTexto(armazenamento, chave, valor) {
  try {
    armazenamento?.setItem(chave, String(valor));
  } catch {
    // sem armazenamento a escolha vale só enquanto o painel estiver aberto
  }
}

/** Um interruptor guardado como "true" / "false". */
export function guardarInterruptor(armazenamento, chave, ligado) {
  guardarTexto(armazenamento, chave, ligado ? "true" : "false");
}

/** O dispositivo escolhido; "" é o padrão do sistema. */
export function lerDispositivo(armazenamento, chave) {
  return lerTexto(armazenamento, chave) ?? "";
}

/** O nome que os comandos de áudio recebem: null quando a escolha é o padrão do sistema. */
export function nomeParaNucleo(escolha) {
  return escolha ? escolha : null;
}
