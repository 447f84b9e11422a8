// A dica do ícone da bandeja. Só dentro do aplicativo; uma falha não interessa ao usuário.
import { nucleo } from "../contrato.js";
import { emAplicativo } from "../ponte.js";

export function avisarBandeja(situacao, detalhe) {
  if (!emAplicativo) return;
  nucleo.situacaoBandeja(situacao, detalhe || null).catch(() => undefined);
}
