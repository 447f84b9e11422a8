// A linha da versão nos ajustes: a versão que roda e o pedido de procurar uma atualização.

import { criarComandosCasca } from "../contrato.js";

export const EVENTO_VERIFICAR_ATUALIZACAO = "brivo-tui:verificar-atualizacao";

/** A versão que a casca informa; "dev" fora do aplicativo ou quando a casca falha. */
export async function versaoInstalada({ emAplicativo, casca }) {
  if (!emAplicativo) return "dev";
  try {
    const versao = await criarComandosCasca(casca).versao();
    return typeof versao === "string" && versao !== "" ? versao : "dev";
  } catch {
    return "dev";
  }
}

/** Pede ao diálogo de atualização uma procura que não é silenciosa. */
export function pedirVerificacao(alvo = globalThis.window) {
  alvo?.dispatchEvent(new Event(EVENTO_VERIFICAR_ATUALIZACAO));
}
