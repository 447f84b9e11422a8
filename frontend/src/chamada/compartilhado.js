// O que as telas de chamada usam do discador (Avatar, formatarNumero, formatarDuracao,
// ROTULO_TIPO, TECLAS, avisarBandeja), dos ícones (AssetIcon, Icone) e da animação
// (AnimacaoTelefone). Esses módulos são escritos em paralelo a este: o acordo é pelo nome
// exportado, não pelo arquivo, então os nomes são procurados nos módulos dessas pastas.
// Enquanto um nome não existir, vale a reserva abaixo (nada desenhado, número sem formato).
//
// O discador importa estas telas e estas telas importam o discador: a procura acontece só na
// hora de desenhar, nunca quando o módulo carrega, para o ciclo de importação não ver nomes
// ainda não inicializados.

// Os donos primeiro: o discador pode reexportar um ícone com uma reserva própria no lugar.
const modulos = [
  ...Object.values(import.meta.glob("../icones.{js,jsx}", { eager: true })),
  ...Object.values(import.meta.glob("../animacao/*.{js,jsx}", { eager: true })),
  ...Object.values(import.meta.glob("../discador/*.{js,jsx}", { eager: true })),
];

const nada = () => null;

const RESERVAS = {
  Avatar: nada,
  AssetIcon: nada,
  Icone: nada,
  AnimacaoTelefone: nada,
  avisarBandeja: () => {},
  formatarNumero: (texto) => String(texto ?? ""),
  formatarDuracao: (segundos) => `${Math.floor(segundos / 60)}:${String(segundos % 60).padStart(2, "0")}`,
  ROTULO_TIPO: {},
  TECLAS: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"],
};

/** O valor exportado com esse nome por um dos módulos, ou a reserva. */
export function compartilhado(nome) {
  for (const modulo of modulos) {
    if (nome in modulo && modulo[nome] !== undefined) return modulo[nome];
  }
  return RESERVAS[nome];
}
