// Relógio falso dos testes da moldura: o tempo só anda quando o teste manda.

export function criarRelogio(inicio = 1_700_000_000_000) {
  let agora = inicio;
  let proximoId = 1;
  const tarefas = new Map();

  function agendar(fn, ms, repetir) {
    const id = proximoId++;
    tarefas.set(id, { fn, quando: agora + ms, ms, repetir });
    return id;
  }

  return {
    agora: () => agora,
    setTimeout: (fn, ms) => agendar(fn, ms, false),
    clearTimeout: (id) => tarefas.delete(id),
    setInterval: (fn, ms) => agendar(fn, ms, true),
    clearInterval: (id) => tarefas.delete(id),
    repetir(fn, ms) {
      const id = agendar(fn, ms, true);
      return () => tarefas.delete(id);
    },
    get pendentes() {
      return tarefas.size;
    },
    /** Anda `ms`, disparando na ordem cada tarefa que vence no caminho. */
    andar(ms) {
      const fim = agora + ms;
      for (;;) {
        let proxima = null;
        for (const [id, t] of tarefas) if (t.quando <= fim && (!proxima || t.quando < proxima[1].quando)) proxima = [id, t];
        if (!proxima) break;
        const [id, t] = proxima;
        // Depois de um salto, a tarefa atrasada dispara uma vez só, agora (como no navegador).
        agora = Math.max(agora, t.quando);
        if (t.repetir) t.quando = agora + t.ms;
        else tarefas.delete(id);
        t.fn();
      }
      agora = fim;
    },
    /** Salta `ms` sem disparar nada (o computador dormiu). */
    saltar(ms) {
      agora += ms;
    },
  };
}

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
