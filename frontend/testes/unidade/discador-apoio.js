// Apoio dos testes do discador: um relógio que só anda quando o teste manda e promessas que o
// teste resolve na ordem que quiser.

/** Deixa rodar tudo o que já está na fila de microtarefas (sem esperar o relógio). */
export function esvaziarFila() {
  return new Promise((resolver) => setImmediate(resolver));
}

export function relogioManual() {
  let agora = 0;
  let proximoId = 1;
  const tarefas = new Map();
  const agendar = (funcao, ms, periodo) => {
    const id = proximoId++;
    tarefas.set(id, { quando: agora + ms, funcao, periodo });
    return id;
  };
  return {
    agendar: (funcao, ms) => agendar(funcao, ms, null),
    cancelar: (id) => tarefas.delete(id),
    repetir: (funcao, ms) => agendar(funcao, ms, ms),
    pararRepeticao: (id) => tarefas.delete(id),
    agora: () => agora,
    pendentes: () => tarefas.size,
    /** Avança `ms`, disparando cada temporizador vencido na ordem do vencimento. */
    async avancar(ms) {
      const fim = agora + ms;
      for (;;) {
        let vez = null;
        for (const [id, t] of tarefas) if (t.quando <= fim && (vez === null || t.quando < vez[1].quando)) vez = [id, t];
        if (vez === null) break;
        const [id, t] = vez;
        agora = t.quando;
        if (t.periodo === null) tarefas.delete(id);
        else t.quando += t.periodo;
        t.funcao();
        await esvaziarFila();
      }
      agora = fim;
      await esvaziarFila();
    },
  };
}

/** Uma promessa que o teste resolve ou rejeita depois. */
export function adiada() {
  let resolver;
  let rejeitar;
  const promessa = new Promise((r, j) => {
    resolver = r;
    rejeitar = j;
  });
  return { promessa, resolver, rejeitar };
}
