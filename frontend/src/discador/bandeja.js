// A dica do ícone da bandeja. Só dentro do aplicativo; uma falha não interessa ao usuário.
import { emAplicativo, invocar } from "../ponte.js";

export function avisarBandeja(situacao, detalhe) {
  if (!emAplicativo) return;
  invocar("tray_situacao", { situacao, detalhe: detalhe || null }).catch(() => undefined);
}
