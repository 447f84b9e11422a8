// Vigia de reconexão: armado enquanto a faixa de falha aparece e nenhuma conexão está em voo.
// Reconecta quando a rede volta (evento "online") ou quando um tique de 60 s chega mais de
// 180 s depois do anterior (o computador dormiu). No máximo uma reconexão automática a cada
// 60 s durante toda a vida da página; fora disso as novas tentativas de registro são do núcleo.

export const INTERVALO_VIGIA = 60_000;
export const SONO_DETECTADO = 180_000;
export const ESPACO_RECONEXAO = 60_000;

/**
 * Relógio e eventos vêm de fora: `agora()` em ms, `repetir(fn, ms)` devolve quem para,
 * `ouvirOnline(fn)` devolve quem para de ouvir. `travado()` diz se há conexão em voo;
 * `reconectar()` reconecta com o transporte local.
 */
export function criarVigia({ agora, repetir, ouvirOnline, travado, reconectar }) {
  // Sobrevive ao desarme: o espaço de 60 s vale entre armações.
  let ultimaAutomatica = 0;
  let parar = null;

  function gatilho() {
    if (travado()) return;
    const t = agora();
    if (t - ultimaAutomatica < ESPACO_RECONEXAO) return;
    ultimaAutomatica = t;
    reconectar();
  }

  return {
    get armado() {
      return parar !== null;
    },

    /** Arma com um relógio novo; armar de novo recomeça do zero. */
    armar() {
      this.desarmar();
      let anterior = agora();
      const pararTique = repetir(() => {
        const t = agora();
        const dormiu = t - anterior > SONO_DETECTADO;
        anterior = t;
        if (dormiu) gatilho();
      }, INTERVALO_VIGIA);
      const pararOnline = ouvirOnline(gatilho);
      parar = () => {
        pararTique();
        pararOnline();
      };
    },

    desarmar() {
      if (parar) parar();
      parar = null;
    },
  };
}
