// Números de telefone como o discador os mostra e lê, e os rótulos que as telas do discador
// compartilham. Funções puras: nenhuma toca a ponte nem o relógio.

/** As doze teclas na ordem do teclado, três por linha. */
export const TECLAS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"];

/** O texto miúdo sob cada tecla; as que não estão aqui mostram um espaço. */
export const LETRAS = {
  2: "ABC",
  3: "DEF",
  4: "GHI",
  5: "JKL",
  6: "MNO",
  7: "PQRS",
  8: "TUV",
  9: "WXYZ",
  0: "+",
};

export function letrasDaTecla(tecla) {
  return LETRAS[tecla] ?? " ";
}

/** Rótulo do tipo de cadastro do painel; um tipo fora da tabela aparece como veio. */
export const ROTULO_TIPO = {
  formando: "Formando",
  responsavel: "Responsável",
  responsavel_financeiro: "Responsável financeiro",
  responsavel_legal: "Responsável legal",
  mae: "Mãe de formando",
  pai: "Pai de formando",
  conjuge: "Cônjuge de formando",
  contato_emergencia: "Contato de emergência",
  lead: "Lead",
  cliente: "Cliente",
  colaborador: "Colaborador",
  fornecedor: "Fornecedor",
  ramal: "Ramal interno",
};

export function rotuloTipo(tipo) {
  if (tipo == null) return "";
  return Object.hasOwn(ROTULO_TIPO, tipo) ? ROTULO_TIPO[tipo] : String(tipo);
}

function comoTexto(valor) {
  return typeof valor === "string" ? valor : valor == null ? "" : String(valor);
}

function digitos(texto) {
  return comoTexto(texto).replace(/[^0-9]/g, "");
}

/** Quantos dígitos ASCII o texto tem ("*" e "#" não contam). */
export function contarDigitos(texto) {
  return digitos(texto).length;
}

/** O texto só com 0-9, "*", "#" e "+": o que o campo do número aceita. */
export function limparEntradaTelefonica(texto) {
  return comoTexto(texto).replace(/[^0-9*#+]/g, "");
}

/** 11 dígitos: (DD) NNNNN-NNNN; 10: (DD) NNNN-NNNN; qualquer outra contagem: o texto como veio. */
export function formatarNumero(texto) {
  const d = digitos(texto);
  if (d.length === 11) return `(${d.slice(0, 2)}) ${d.slice(2, 7)}-${d.slice(7)}`;
  if (d.length === 10) return `(${d.slice(0, 2)}) ${d.slice(2, 6)}-${d.slice(6)}`;
  return comoTexto(texto);
}

/** O que o visor mostra: com "*", "#" ou "+", ou menos de 10 dígitos, o texto como foi digitado. */
export function formatarEntrada(texto) {
  const t = comoTexto(texto);
  if (/[*#+]/.test(t) || contarDigitos(t) < 10) return t;
  return formatarNumero(t);
}

/** Minutos e segundos, sem horas: 75 -> "1:15", 3725 -> "62:05". */
export function formatarDuracao(segundos) {
  const s = Number.isFinite(segundos) && segundos > 0 ? Math.floor(segundos) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** Iniciais do avatar: a primeira letra das duas primeiras palavras, ou "?". */
export function iniciaisAvatar(nome) {
  const palavras = comoTexto(nome).trim().split(/\s+/).filter(Boolean).slice(0, 2);
  const iniciais = palavras.map((p) => Array.from(p)[0].toUpperCase()).join("");
  return iniciais || "?";
}

/**
 * A foto de um contato só vira <img> quando é http(s) ou uma imagem embutida: o endereço vem
 * do painel, e outro esquema (javascript:, file:, o do próprio aplicativo) não tem por que
 * chegar ao src.
 */
export function urlFotoSegura(url) {
  if (typeof url !== "string") return null;
  const u = url.trim();
  if (/^https?:\/\//i.test(u) || /^data:image\//i.test(u)) return u;
  return null;
}
