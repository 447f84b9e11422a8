// O painel de chamadas: filtros, o que a lista mostra e como cada linha do histórico se lê.
// A carga do histórico (com a guarda das respostas velhas) é do discador; aqui só se desenha.
import { formatarDuracao, formatarNumero, rotuloTipo } from "../comum/numero.js";
import { formatarMomento } from "./momento.js";

/** Os filtros na ordem da barra: o valor (a direção) e o rótulo. */
export const FILTROS = [
  { valor: "todos", rotulo: "Todas" },
  { valor: "entrada", rotulo: "Recebidas" },
  { valor: "saida", rotulo: "Realizadas" },
];

export function filtroValido(filtro) {
  return FILTROS.some((f) => f.valor === filtro) ? filtro : "todos";
}

function texto(valor) {
  return typeof valor === "string" ? valor : "";
}

/** As linhas cuja direção é a do filtro ("todos": todas), na ordem do painel. */
export function filtrarHistorico(historico, filtro) {
  const lista = Array.isArray(historico) ? historico.filter((l) => l !== null && typeof l === "object") : [];
  if (filtroValido(filtro) === "todos") return lista;
  return lista.filter((l) => l.direcao === filtro);
}

/**
 * O que a lista mostra: "carregando" (carregando sem linhas), "erro" (a carga falhou e não há
 * linhas), "vazio" (nenhuma linha passa no filtro) ou "linhas". Uma falha com linhas já
 * carregadas não aparece: as linhas ficam.
 */
export function vistaDoHistorico({ historico, historicoCarregando, historicoErro }, filtradas) {
  const vazio = !Array.isArray(historico) || historico.length === 0;
  if (vazio && historicoCarregando) return "carregando";
  if (vazio && historicoErro != null) return "erro";
  return filtradas.length === 0 ? "vazio" : "linhas";
}

/**
 * Uma linha do histórico como a lista a mostra: o selo da direção (classe e ícone), o nome, a
 * linha de baixo, o momento, a duração e a dica do botão. `agora` em ms.
 */
export function descreverChamada(linha, agora) {
  const recebida = linha.direcao !== "saida";
  const atendida = linha.status === "atendida";
  let direcao;
  if (!recebida) direcao = { classe: "sf-direcao sf-direcao--realizada", icone: "enviar" };
  else if (atendida) direcao = { classe: "sf-direcao", icone: "receber" };
  else direcao = { classe: "sf-direcao sf-direcao--perdida", icone: "perdida" };
  const nome = texto(linha.contatoNome) || formatarNumero(texto(linha.numero));
  let detalhe = recebida ? "Recebida" : "Realizada";
  if (recebida && !atendida) detalhe += " · Não atendida";
  const tipo = texto(linha.contatoTipo);
  if (tipo) detalhe += ` · ${rotuloTipo(tipo)}`;
  const segundos = typeof linha.duracaoSeg === "number" ? linha.duracaoSeg : 0;
  return {
    direcao,
    nome,
    detalhe,
    momento: formatarMomento(linha.iniciadaEm, agora),
    duracao: formatarDuracao(segundos),
    dica: `Discar para ${nome}`,
  };
}
