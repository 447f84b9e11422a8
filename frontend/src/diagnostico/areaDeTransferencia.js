// Escrever um texto na área de transferência: a interface de área de transferência da página
// primeiro; quando ela falha (sem permissão, sem gesto do usuário), uma área de texto escondida,
// selecionada e copiada pelo comando de cópia do documento.

export const FALHA_AO_COPIAR = "Não foi possível copiar o log para a área de transferência.";

/**
 * @param {string} texto
 * @param {{navegador?: Navigator, documento?: Document}} [ambiente] para os testes
 */
export async function escreverNaAreaDeTransferencia(
  texto,
  { navegador = globalThis.navigator, documento = globalThis.document } = {},
) {
  try {
    if (!navegador?.clipboard?.writeText) throw new Error("sem área de transferência");
    await navegador.clipboard.writeText(texto);
    return;
  } catch {
    // segue pelo comando de cópia do documento
  }
  if (!documento?.body) throw new Error(FALHA_AO_COPIAR);
  const area = documento.createElement("textarea");
  area.value = texto;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.tabIndex = -1;
  Object.assign(area.style, {
    position: "fixed",
    top: "0",
    left: "0",
    width: "1px",
    height: "1px",
    opacity: "0",
    pointerEvents: "none",
  });
  documento.body.appendChild(area);
  let copiou = false;
  try {
    area.select();
    copiou = documento.execCommand("copy") === true;
  } catch {
    copiou = false;
  } finally {
    area.remove();
  }
  // Um "Copiado" sem nada copiado enganaria quem vai colar o log num chamado.
  if (!copiou) throw new Error(FALHA_AO_COPIAR);
}
