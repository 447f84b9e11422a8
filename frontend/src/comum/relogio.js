// O relógio que os módulos da página recebem, numa forma só: `agora()` em ms, e `depois` e
// `repetir`, que devolvem a função que cancela. A página passa o do navegador; os testes passam
// um relógio manual (testes/unidade/relogio-falso.js) que só anda quando o teste manda.

/** Os temporizadores da página, lidos na hora de cada chamada. */
export const relogioDaPagina = {
  agora: () => Date.now(),
  depois(funcao, ms) {
    const id = globalThis.setTimeout(funcao, ms);
    return () => globalThis.clearTimeout(id);
  },
  repetir(funcao, ms) {
    const id = globalThis.setInterval(funcao, ms);
    return () => globalThis.clearInterval(id);
  },
};
