// As linhas do log na tela: o acréscimo do que chegou depois da última linha, o corte no máximo
// da tela, o filtro, a contagem e a hora de cada linha. Funções puras.

import { CHAVE_NIVEL, MAXIMO_NA_TELA, NIVEIS, NIVEL_PADRAO } from "./constantes.js";

/**
 * Acrescenta a resposta de log_linhas às linhas da tela. Só entram as linhas de id maior que o
 * último recebido (duas leituras em voo podem trazer as mesmas); a tela fica com as últimas
 * `maximo`. Sem nada novo, devolve o mesmo estado.
 * @returns {{linhas: object[], ultimoId: number}}
 */
export function acrescentarLinhas({ linhas, ultimoId }, resposta, maximo = MAXIMO_NA_TELA) {
  if (!Array.isArray(resposta) || resposta.length === 0) return { linhas, ultimoId };
  const novas = resposta.filter((l) => l && typeof l.id === "number" && l.id > ultimoId);
  if (novas.length === 0) return { linhas, ultimoId };
  const juntas = linhas.concat(novas);
  return {
    linhas: juntas.length > maximo ? juntas.slice(juntas.length - maximo) : juntas,
    ultimoId: novas[novas.length - 1].id,
  };
}

const minusculo = (valor) => String(valor ?? "").toLowerCase();

/** O filtro como ele vale: sem os brancos das pontas e em minúsculas. */
export function normalizarFiltro(filtro) {
  return String(filtro ?? "").trim().toLowerCase();
}

/** As linhas cuja mensagem ou origem contém o filtro (sem diferença de caixa); todas sem filtro. */
export function filtrarLinhas(linhas, filtro) {
  const alvo = normalizarFiltro(filtro);
  if (!alvo) return linhas;
  return linhas.filter((l) => minusculo(l.mensagem).includes(alvo) || minusculo(l.origem).includes(alvo));
}

/** "N linhas", ou "N de M linhas" enquanto há filtro. */
export function textoContagem(mostradas, naTela, filtro) {
  return normalizarFiltro(filtro) ? `${mostradas} de ${naTela} linhas` : `${mostradas} linhas`;
}

/** O texto da caixa da lista vazia. */
export function textoVazio(naTela) {
  return naTela === 0 ? "Nada registrado ainda. Faça ou receba uma chamada." : "Nenhuma linha bate com o filtro.";
}

/** A classe do nível da linha: "sf-log__linha--warn" para "WARN". */
export function classeNivel(nivel) {
  return `sf-log__linha--${minusculo(nivel)}`;
}

const dois = (n) => String(n).padStart(2, "0");

/** "HH:MM:SS.mmm" na hora local (24 h); vazio quando o valor não é um instante válido. */
export function hora(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  const data = new Date(ms);
  if (Number.isNaN(data.getTime())) return "";
  const milis = ((Math.floor(ms) % 1000) + 1000) % 1000;
  return `${dois(data.getHours())}:${dois(data.getMinutes())}:${dois(data.getSeconds())}.${String(milis).padStart(3, "0")}`;
}

/** O nível descrito por `id`, ou o padrão para um id que não existe. */
export function descreverNivel(id) {
  return NIVEIS.find((n) => n.id === id) ?? NIVEIS.find((n) => n.id === NIVEL_PADRAO);
}

/** O nível guardado; "normal" quando não há, quando o armazenamento recusa ou o texto é outro. */
export function lerNivel(armazenamento) {
  let guardado = null;
  try {
    guardado = armazenamento?.getItem(CHAVE_NIVEL) ?? null;
  } catch {
    guardado = null;
  }
  return NIVEIS.some((n) => n.id === guardado) ? guardado : NIVEL_PADRAO;
}

/** Guarda o nível; sem armazenamento a escolha vale só até recarregar. */
export function guardarNivel(armazenamento, id) {
  try {
    armazenamento?.setItem(CHAVE_NIVEL, id);
  } catch {
    // sem armazenamento, a escolha vale só nesta página
  }
}
