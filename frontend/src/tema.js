// O tema da página: "claro" ou "escuro" no atributo data-tema da raiz, a preferência guardada
// em CHAVE_TEMA (ausente quer dizer "seguir o sistema") e o esquema de cores do sistema.

import { CHAVE_TEMA } from "./moldura/constantes.js";
import { ouvir } from "./ponte.js";

const CONSULTA_ESCURO = "(prefers-color-scheme: dark)";

// O armazenamento pode recusar leitura e escrita (página sem origem, cota); o tema segue sem ele.
function lerGuardado() {
  try {
    return globalThis.localStorage?.getItem(CHAVE_TEMA) ?? null;
  } catch {
    return null;
  }
}

function temaValido(valor) {
  return valor === "claro" || valor === "escuro";
}

/** A consulta de mídia do esquema escuro, ou null quando a página não tem consultas de mídia. */
export function consultaSistema() {
  if (typeof globalThis.matchMedia !== "function") return null;
  return globalThis.matchMedia(CONSULTA_ESCURO);
}

export function temaDoSistema() {
  return consultaSistema()?.matches ? "escuro" : "claro";
}

export function temaPreferido() {
  const guardado = lerGuardado();
  return temaValido(guardado) ? guardado : temaDoSistema();
}

export function aplicarTema(tema) {
  globalThis.document?.documentElement?.setAttribute("data-tema", tema);
}

export function salvarTema(tema) {
  try {
    globalThis.localStorage?.setItem(CHAVE_TEMA, tema);
  } catch {
    // sem armazenamento o tema vale só até recarregar
  }
  aplicarTema(tema);
}

export function preferenciaSalva() {
  const guardado = lerGuardado();
  return temaValido(guardado) ? guardado : "sistema";
}

export function aplicarPreferencia(preferencia) {
  if (preferencia === "sistema") {
    try {
      globalThis.localStorage?.removeItem(CHAVE_TEMA);
    } catch {
      // idem
    }
    const tema = temaDoSistema();
    aplicarTema(tema);
    return tema;
  }
  salvarTema(preferencia);
  return preferencia;
}

/**
 * Chama `aoMudar` com "escuro" ou "claro" quando o esquema do sistema muda, enquanto nenhum tema
 * estiver guardado. Ouve a consulta de mídia e também o aviso "tema-sistema" da casca, que no
 * GTK chega mesmo quando o WebKit não reavalia a consulta. Devolve quem para de ouvir.
 */
export function observarTemaDoSistema(aoMudar) {
  const avisar = (escuro) => {
    if (lerGuardado() === null) aoMudar(escuro ? "escuro" : "claro");
  };
  const consulta = consultaSistema();
  const aoMudarConsulta = (evento) => avisar(evento.matches);
  if (consulta) {
    if (consulta.addEventListener) consulta.addEventListener("change", aoMudarConsulta);
    else consulta.addListener?.(aoMudarConsulta);
  }
  const pararCasca = ouvir("tema-sistema", (carga) => avisar(Boolean(carga?.escuro)));
  return () => {
    if (consulta) {
      if (consulta.removeEventListener) consulta.removeEventListener("change", aoMudarConsulta);
      else consulta.removeListener?.(aoMudarConsulta);
    }
    pararCasca();
  };
}
