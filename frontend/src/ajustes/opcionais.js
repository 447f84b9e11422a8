// Os toques da página (a lista, a prévia e os interruptores) entram quando o módulo deles está
// no build; sem ele, o painel mostra a lista vazia e lê os interruptores do armazenamento.

import {
  CHAVE_CHAMANDO,
  CHAVE_NOTIFICACOES,
  CHAVE_SOM_HABILITADO,
  armazenamentoDaPagina,
  lerTexto,
} from "./preferencias.js";

const modulo = Object.values(import.meta.glob("../toques/index.js", { eager: true }))[0] ?? null;

const ligado = (chave) => lerTexto(armazenamentoDaPagina(), chave) !== "false";
const nada = () => undefined;

const reserva = {
  TOQUES: [],
  toqueSelecionado: () => null,
  somHabilitado: () => ligado(CHAVE_SOM_HABILITADO),
  tomChamandoHabilitado: () => ligado(CHAVE_CHAMANDO),
  notificacoesHabilitadas: () => ligado(CHAVE_NOTIFICACOES),
  ouvirToque: nada,
  pararToque: nada,
  pararChamando: nada,
  garantirPermissaoNotificacoes: async () => false,
};

/** As funções dos toques que os ajustes usam. */
export const TOQUES_DA_PAGINA = Object.fromEntries(
  Object.keys(reserva).map((nome) => [nome, modulo && nome in modulo ? modulo[nome] : reserva[nome]]),
);
