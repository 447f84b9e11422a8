// Escrever um texto na área de transferência. O WebKitGTK só deixa escrever dentro do clique:
// depois de esperar a resposta do núcleo, a escrita é recusada. Por isso a primeira tentativa
// sai na hora do clique, com um item cujo conteúdo é a promessa do texto (a interface espera a
// promessa e escreve quando ela cumpre). Quando ela falha, o texto esperado vai pela escrita
// simples da interface e, por último, por uma área de texto escondida, selecionada e copiada pelo
// comando de cópia do documento.

export const FALHA_AO_COPIAR = "Não foi possível copiar o log para a área de transferência.";

/**
 * Chame direto do clique, antes de qualquer espera: a primeira escrita precisa sair dentro dele.
 * @param {string | Promise<string>} texto o texto, ou a promessa dele (a rejeição dela é o erro)
 * @param {{navegador?: Navigator, documento?: Document, Item?: typeof ClipboardItem}} [ambiente] para os testes
 */
export async function escreverNaAreaDeTransferencia(
  texto,
  { navegador = globalThis.navigator, documento = globalThis.document, Item = globalThis.ClipboardItem } = {},
) {
  const prometido = Promise.resolve(texto);
  try {
    if (!navegador?.clipboard?.write || typeof Item !== "function") throw new Error("sem itens na área de transferência");
    const conteudo = prometido.then((t) => new Blob([t], { type: "text/plain" }));
    conteudo.catch(() => undefined); // a falha do texto é dada abaixo, uma vez
    await navegador.clipboard.write([new Item({ "text/plain": conteudo })]);
    return;
  } catch {
    // segue com o texto já em mãos
  }
  const valor = await prometido;
  try {
    if (!navegador?.clipboard?.writeText) throw new Error("sem área de transferência");
    await navegador.clipboard.writeText(valor);
    return;
  } catch {
    // segue pelo comando de cópia do documento
  }
  if (!documento?.body) throw new Error(FALHA_AO_COPIAR);
  const area = documento.createElement("textarea");
  area.value = valor;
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
