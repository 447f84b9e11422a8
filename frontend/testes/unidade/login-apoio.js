// Apoio dos testes da entrada: um núcleo falso cujas respostas o teste solta quando quer, e um
// relógio que só anda quando o teste manda.

/** Promessa com resolver/rejeitar de fora. */
export function adiada() {
  let resolver;
  let rejeitar;
  const promessa = new Promise((r, j) => {
    resolver = r;
    rejeitar = j;
  });
  return { promessa, resolver, rejeitar };
}

/** Resposta de um `respostas[cmd]` que deixa aquele pedido pendurado. */
export const PENDENTE = Symbol("pendente");

/**
 * `respostas[cmd]`: função (args, n) -> valor, ou `undefined` para deixar o pedido pendurado
 * até o teste resolvê-lo por `pedidos[i].resolver/rejeitar`. Uma função que lança vira rejeição.
 */
export function nucleoFalso(respostas = {}) {
  const pedidos = [];
  async function invocar(cmd, args) {
    const pedido = { cmd, args: structuredClone(args), ...adiada() };
    pedidos.push(pedido);
    const responder = respostas[cmd];
    if (typeof responder === "function") {
      try {
        const valor = await responder(args, pedidos.filter((p) => p.cmd === cmd).length);
        if (valor !== PENDENTE) pedido.resolver(valor);
      } catch (erro) {
        pedido.rejeitar(erro);
      }
    }
    return pedido.promessa;
  }
  return {
    invocar,
    pedidos,
    de: (cmd) => pedidos.filter((p) => p.cmd === cmd),
  };
}

/** Deixa rodar tudo o que já está na fila de microtarefas (sem relógio). */
export async function assentar() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

export const CONTA = Object.freeze({
  servidor: "pbx.exemplo.com.br",
  porta: 5060,
  usuario: "1001",
  senha: "segredo-sip",
  dominio: "exemplo.com.br",
  expira: 600,
  transporte: "udp",
  auth_usuario: null,
});
