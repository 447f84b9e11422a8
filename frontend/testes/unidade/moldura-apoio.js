// Apoio dos testes da moldura: um núcleo falso e a espera das promessas.

/** Um invocar falso: cada chamada fica pendente até o teste responder ou falhar. */
export function criarNucleoFalso() {
  const chamadas = [];
  const invocar = (cmd, args) =>
    new Promise((responder, falhar) => {
      chamadas.push({ cmd, args, responder, falhar: (texto) => falhar(new Error(texto)) });
    });
  return {
    invocar,
    chamadas,
    de: (cmd) => chamadas.filter((c) => c.cmd === cmd),
  };
}

/** Deixa as continuações pendentes das promessas rodarem. */
export const assentar = () => new Promise((r) => setImmediate(r));
