// A restauração da sessão salva ao abrir a página, com prazo, e o logout na ordem certa.

import { relogioDaPagina } from "../comum/relogio.js";
import { criarComandosNucleo } from "../contrato.js";
import { LIMITE_RESTAURACAO, MENSAGEM_LIMITE_RESTAURACAO } from "./constantes.js";

/**
 * Resolve ou rejeita como `promessa`, ou rejeita com `mensagem` depois de `ms`, o que vier
 * primeiro. O prazo é cancelado quando a promessa se resolve. `relogio` vem de fora nos testes.
 */
export function comLimite(promessa, ms, mensagem, relogio = relogioDaPagina) {
  return new Promise((resolver, rejeitar) => {
    const cancelar = relogio.depois(() => rejeitar(new Error(mensagem)), ms);
    Promise.resolve(promessa).then(
      (valor) => {
        cancelar();
        resolver(valor);
      },
      (erro) => {
        cancelar();
        rejeitar(erro);
      },
    );
  });
}

/**
 * Restaura a sessão uma vez: fora do aplicativo não tenta. `aoFimDaRestauracao()` chega assim
 * que a resposta (ou o prazo) chega; com uma conta, `aoEntrar(conta)` segue, e a conexão do
 * ramal fica por conta de quem recebe. A falha, o prazo inclusive, vai para o console; o pedido
 * do núcleo não é cancelado.
 */
export async function restaurarSessao({
  emAplicativo,
  invocar,
  aoFimDaRestauracao,
  aoEntrar,
  registrarErro = (...partes) => console.error(...partes),
  relogio = relogioDaPagina,
}) {
  if (!emAplicativo) {
    aoFimDaRestauracao();
    return;
  }
  let conta;
  try {
    conta = await comLimite(
      criarComandosNucleo(invocar).restaurarSessao(),
      LIMITE_RESTAURACAO,
      MENSAGEM_LIMITE_RESTAURACAO,
      relogio,
    );
  } catch (e) {
    registrarErro("[Brivo Tui] Não foi possível restaurar a sessão:", e);
    aoFimDaRestauracao();
    return;
  }
  aoFimDaRestauracao();
  if (conta != null) aoEntrar(conta);
}

/** Logout: primeiro o painel, depois o ramal, um de cada vez; falhas não interrompem. */
export async function sairDoPainelESip(invocar) {
  const nucleo = criarComandosNucleo(invocar);
  try {
    await nucleo.sairDoPainel();
  } catch {
    // o logout segue mesmo sem o painel
  }
  try {
    await nucleo.desconectarSip();
  } catch {
    // idem
  }
}
