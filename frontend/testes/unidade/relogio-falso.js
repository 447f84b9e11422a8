// O relógio falso dos testes da página, na forma de src/comum/relogio.js (agora, e depois e
// repetir, que devolvem quem cancela): o tempo só anda quando o teste manda.

/** Deixa rodar tudo o que já está na fila de microtarefas (sem esperar o relógio). */
export const esvaziarFila = () => new Promise((resolver) => setImmediate(resolver));

export function criarRelogio(inicio = 0) {
  let agora = inicio;
  let proximoId = 1;
  const tarefas = new Map();

  function agendar(funcao, ms, repetir) {
    const id = proximoId++;
    tarefas.set(id, { funcao, quando: agora + ms, ms, repetir });
    return () => tarefas.delete(id);
  }

  /** A próxima tarefa que vence até `fim`, já tirada da agenda (ou reagendada, se repete). */
  function proxima(fim) {
    let vez = null;
    for (const [id, t] of tarefas) if (t.quando <= fim && (vez === null || t.quando < vez[1].quando)) vez = [id, t];
    if (vez === null) return null;
    const [id, t] = vez;
    // Depois de um salto, a tarefa atrasada dispara uma vez só, agora (como no navegador).
    agora = Math.max(agora, t.quando);
    if (t.repetir) t.quando = agora + t.ms;
    else tarefas.delete(id);
    return t.funcao;
  }

  return {
    agora: () => agora,
    depois: (funcao, ms) => agendar(funcao, ms, false),
    repetir: (funcao, ms) => agendar(funcao, ms, true),
    /** Quantos temporizadores estão armados. */
    pendentes: () => tarefas.size,
    /** Anda `ms`, disparando na ordem cada tarefa que vence no caminho. */
    andar(ms) {
      const fim = agora + ms;
      for (let funcao = proxima(fim); funcao; funcao = proxima(fim)) funcao();
      agora = fim;
    },
    /** Como `andar`, deixando as promessas assentarem depois de cada disparo e no fim. */
    async avancar(ms) {
      const fim = agora + ms;
      for (let funcao = proxima(fim); funcao; funcao = proxima(fim)) {
        funcao();
        await esvaziarFila();
      }
      agora = fim;
      await esvaziarFila();
    },
    /** Salta `ms` sem disparar nada (o computador dormiu). */
    saltar(ms) {
      agora += ms;
    },
  };
}
