// Esperas e anotações que os testes da página usam.

/** Espera `condicao()` (assíncrona) valer, checando a cada 50 ms, até `prazoMs`; devolve o valor. */
export async function ate(condicao, prazoMs = 10_000) {
  const fim = Date.now() + prazoMs;
  for (;;) {
    const valor = await condicao();
    if (valor) return valor;
    if (Date.now() > fim) throw new Error("a condição não chegou no prazo");
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Para `pagina.addInitScript`: antes dos scripts da página, anota o instante (no relógio dela)
 * em que cada comando sai (window.__comandos) e conta as respostas que chegaram (window.__respondidos).
 */
export function anotarComandos() {
  const ponte = window.webkit.messageHandlers.brivo;
  const enviar = ponte.postMessage.bind(ponte);
  window.__comandos = [];
  window.__respondidos = 0;
  ponte.postMessage = (mensagem) => {
    window.__comandos.push({ cmd: mensagem?.cmd, em: Date.now() });
    return enviar(mensagem).finally(() => {
      window.__respondidos += 1;
    });
  };
}

/** Anota na página o instante (no relógio dela) de cada comando pedido: window.__instantes[cmd]. */
export function anotarInstantes(s) {
  return s.pagina.addInitScript(() => {
    window.__instantes = {};
    const brivo = window.webkit.messageHandlers.brivo;
    const enviar = brivo.postMessage;
    brivo.postMessage = (m) => {
      (window.__instantes[m?.cmd] ??= []).push(Date.now());
      return enviar.call(brivo, m);
    };
  });
}
