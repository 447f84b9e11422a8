// O perfil do contato na lateral: título, nome, linhas de dados, outros cadastros e rodapé.
// Tudo o que vem do painel é texto e só sai daqui como texto.
import { formatarNumero } from "../comum/numero.js";

/** O título do painel pelo tipo do cadastro; outro tipo tem "Perfil do contato". */
export const TITULO_PERFIL = {
  formando: "Dados do formando",
  fornecedor: "Dados do fornecedor",
  colaborador: "Dados do colaborador",
  lead: "Dados do lead",
  cliente: "Dados do cliente",
  ramal: "Ramal interno",
};

function texto(valor) {
  return typeof valor === "string" ? valor : "";
}

/** Um contato legível (um objeto), ou null. */
export function contatoValido(contato) {
  return contato !== null && typeof contato === "object" && !Array.isArray(contato) ? contato : null;
}

export function tituloPerfil(contato) {
  if (!contato) return "Perfil de quem está ligando";
  const tipo = texto(contato.tipo);
  return Object.hasOwn(TITULO_PERFIL, tipo) ? TITULO_PERFIL[tipo] : "Perfil do contato";
}

export function nomeDoPerfil(contato) {
  return texto(contato?.nome) || "Contato não identificado";
}

/** As entradas de `dados` com valor não vazio, na ordem do objeto: [[rótulo, valor]]. */
export function entradasDados(dados) {
  if (dados === null || typeof dados !== "object" || Array.isArray(dados)) return [];
  return Object.entries(dados).filter(([, valor]) => typeof valor === "string" && valor !== "");
}

/** O detalhe do cadastro, a menos que repita um dos valores dos dados (ou não exista). */
export function detalheProprio(contato) {
  const detalhe = texto(contato?.detalhe);
  if (!detalhe) return "";
  return entradasDados(contato.dados).some(([, valor]) => valor === detalhe) ? "" : detalhe;
}

/** As linhas do quadro de dados: {rotulo, valor, dica?}. */
export function linhasDoPerfil(contato, numero) {
  const linhas = [{ rotulo: "Telefone", valor: formatarNumero(texto(contato?.numero) || texto(numero)) }];
  const detalhe = texto(contato?.detalhe);
  if (!detalhe) linhas.push({ rotulo: "Vínculo", valor: "Sem cadastro encontrado" });
  else if (detalheProprio(contato)) linhas.push({ rotulo: "Vínculo", valor: detalhe, dica: detalhe });
  const relacionado = texto(contato?.relacionado_nome);
  if (relacionado) linhas.push({ rotulo: "Formando relacionado", valor: relacionado });
  for (const [rotulo, valor] of entradasDados(contato?.dados)) linhas.push({ rotulo, valor, dica: valor });
  return linhas;
}

/** Os outros cadastros com o mesmo número (só os que são objetos). */
export function relacionadosDe(contato) {
  const lista = contato?.relacionados;
  return Array.isArray(lista) ? lista.filter(contatoValido) : [];
}

export function rodapeDoPerfil(contato, emChamada) {
  const relacionados = relacionadosDe(contato).length;
  if (relacionados > 0) return `Este número aparece em ${relacionados + 1} cadastros`;
  if (contato) return emChamada ? "Perfil vinculado ao histórico desta chamada" : "Encontrado na base deste tenant";
  return "A chamada pode ser atendida normalmente";
}
