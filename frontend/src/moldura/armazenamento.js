// O que a moldura guarda no armazenamento local: o transporte escolhido e o formulário de login
// (sempre com a senha vazia). O armazenamento vem de fora para os testes; quando ele recusa ler
// ou escrever, a página segue com os valores iniciais.

import { CHAVE_PAINEL, CHAVE_TRANSPORTE, TRANSPORTES_GUARDAVEIS } from "./constantes.js";

function ler(armazenamento, chave) {
  try {
    return armazenamento?.getItem(chave) ?? null;
  } catch {
    return null;
  }
}

function escrever(armazenamento, chave, valor) {
  try {
    if (valor === null) armazenamento?.removeItem(chave);
    else armazenamento?.setItem(chave, valor);
  } catch {
    // sem armazenamento a escolha vale só até recarregar
  }
}

/** O transporte guardado, ou "" (do painel). Um texto desconhecido conta como ausente. */
export function lerTransporteLocal(armazenamento) {
  const guardado = ler(armazenamento, CHAVE_TRANSPORTE);
  return TRANSPORTES_GUARDAVEIS.includes(guardado) ? guardado : "";
}

/** Guarda a escolha; "Do painel" (vazio) apaga a chave. */
export function guardarTransporteLocal(armazenamento, transporte) {
  escrever(armazenamento, CHAVE_TRANSPORTE, transporte ? transporte : null);
}

/**
 * O formulário de login inicial: `inicial` com os textos do formulário guardado por cima e a
 * senha esvaziada de novo. Um texto que não é JSON apaga a chave.
 */
export function lerFormularioPainel(armazenamento, inicial) {
  const guardado = ler(armazenamento, CHAVE_PAINEL);
  if (guardado === null) return { ...inicial, senha: "" };
  let objeto;
  try {
    objeto = JSON.parse(guardado);
  } catch {
    escrever(armazenamento, CHAVE_PAINEL, null);
    return { ...inicial, senha: "" };
  }
  const formulario = { ...inicial };
  if (!objeto || typeof objeto !== "object" || Array.isArray(objeto)) return { ...formulario, senha: "" };
  for (const campo of ["base_url", "usuario", "tenant"]) {
    if (typeof objeto[campo] === "string") formulario[campo] = objeto[campo];
  }
  formulario.senha = "";
  return formulario;
}

/** Guarda o formulário campo a campo, com a senha explicitamente vazia. */
export function guardarFormularioPainel(armazenamento, formulario) {
  const texto = (valor) => (typeof valor === "string" ? valor : "");
  const guardado = {
    base_url: texto(formulario?.base_url),
    usuario: texto(formulario?.usuario),
    senha: "",
    tenant: texto(formulario?.tenant),
  };
  escrever(armazenamento, CHAVE_PAINEL, JSON.stringify(guardado));
}
