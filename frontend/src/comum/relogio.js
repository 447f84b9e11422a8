// O relógio que os módulos do discador recebem: a página passa os temporizadores do navegador,
// os testes passam um relógio manual que só anda quando o teste manda.

/** Os temporizadores da página, lidos na hora de cada chamada. */
export const relogioDaPagina = {
  agendar: (funcao, ms) => globalThis.setTimeout(funcao, ms),
  cancelar: (id) => globalThis.clearTimeout(id),
  repetir: (funcao, ms) => globalThis.setInterval(funcao, ms),
  pararRepeticao: (id) => globalThis.clearInterval(id),
};
