// Os sons da interface: o toque de chamada em laço, a prévia de um toque (no máximo 4,2 s) e o
// tom de chamando local (425 Hz, 1 s a cada 5 s), gerado pela síntese de áudio da página.
//
// Tudo o que toca o mundo vem de fora (armazenamento, áudio, relógio, síntese), para que as regras
// rodem em teste sem navegador. O toque e a prévia dividem um único "toque em curso": começar um
// para o outro. O arquivo chega por uma URL blob: que `carregarUrl` monta (o WebKitGTK não toca
// direto do esquema do aplicativo); essa espera é assíncrona, então cada começo guarda o seu item
// e só toca se ainda for o toque em curso quando o arquivo chegar.
//
// Nenhum som deixa fluxo aberto no servidor de som depois de parar: o elemento de áudio parado
// solta o arquivo (e com ele o pipeline de mídia), e o contexto da síntese, que fica para a vida
// da página, é suspenso quando o tom de chamando para e retomado no próximo. Um contexto rodando
// ou um elemento só pausado mantêm threads de áudio acordando centenas de vezes por segundo.

import { CHAVE_CHAMANDO, CHAVE_SOM_HABILITADO, CHAVE_TOQUE, interruptorLigado, lerTexto } from "./preferencias.js";

export const VOLUME_TOQUE = 0.82;
export const VOLUME_PREVIA = 0.75;
export const DURACAO_PREVIA_MS = 4200;
export const FREQUENCIA_CHAMANDO = 425;
export const GANHO_CHAMANDO = 0.09;
export const CICLO_CHAMANDO_MS = 5000;

/**
 * deps: { toques, armazenamento, carregarUrl(url) -> Promise<url tocável>, criarAudio(url),
 *         relogio (comum/relogio.js: depois e repetir devolvem quem cancela), criarContextoAudio() }
 */
export function criarSons({ toques, armazenamento, carregarUrl, criarAudio, relogio, criarContextoAudio }) {
  let emCurso = null; // { audio } do toque ou da prévia
  let timerPrevia = null;
  let contexto = null;
  let oscilador = null;
  let ganho = null;
  let timerCiclo = null;
  let chamandoAtual = 0; // cresce a cada começo e parada do tom de chamando

  const somHabilitado = () => interruptorLigado(armazenamento, CHAVE_SOM_HABILITADO);
  const tomChamandoHabilitado = () => interruptorLigado(armazenamento, CHAVE_CHAMANDO);

  function toqueSelecionado() {
    const id = lerTexto(armazenamento, CHAVE_TOQUE);
    return toques.find((t) => t.id === id) ?? toques[0];
  }

  function pararToque() {
    if (timerPrevia !== null) {
      timerPrevia();
      timerPrevia = null;
    }
    if (emCurso) {
      const { audio } = emCurso;
      emCurso = null;
      if (audio) {
        try {
          audio.pause();
          audio.currentTime = 0;
        } catch {
          // um elemento que já falhou não tem o que parar
        }
        try {
          // sem fonte, o elemento solta o que abriu para tocar
          audio.removeAttribute("src");
          audio.load();
        } catch {
          // idem
        }
      }
    }
  }

  /** Começa `toque`; `aoResponder` roda quando o play() responde, se ainda for o toque em curso. */
  function tocar(toque, { laco, volume }, aoResponder) {
    pararToque();
    const item = { audio: null };
    emCurso = item;
    Promise.resolve()
      .then(() => carregarUrl(toque.url))
      .then((url) => {
        if (emCurso !== item) return;
        const audio = criarAudio(url);
        audio.loop = laco;
        audio.volume = volume;
        item.audio = audio;
        return Promise.resolve()
          .then(() => audio.play())
          .catch(() => {}) // início recusado: o toque fica mudo, sem erro e sem nova tentativa
          .then(() => {
            if (emCurso === item && aoResponder) aoResponder();
          });
      })
      .catch(() => {}); // arquivo que não carregou: também fica mudo
  }

  function iniciarToque() {
    if (!somHabilitado()) return;
    const toque = toqueSelecionado();
    if (!toque) return;
    tocar(toque, { laco: true, volume: VOLUME_TOQUE });
  }

  function ouvirToque(id) {
    const toque = toques.find((t) => t.id === id);
    if (!toque) return;
    tocar(toque, { laco: false, volume: VOLUME_PREVIA }, () => {
      timerPrevia = relogio.depois(pararToque, DURACAO_PREVIA_MS);
    });
  }

  function pararChamando() {
    chamandoAtual++;
    if (timerCiclo !== null) {
      timerCiclo();
      timerCiclo = null;
    }
    if (oscilador) {
      const o = oscilador;
      oscilador = null;
      try {
        o.stop();
      } catch {
        // já parado
      }
      try {
        o.disconnect();
      } catch {
        // já desligado
      }
    }
    if (ganho) {
      // o nó de ganho de cada tom fica ligado à saída se ninguém o soltar
      try {
        ganho.disconnect();
      } catch {
        // já desligado
      }
      ganho = null;
    }
    // O contexto fica para o próximo tom, mas parado: rodando, ele mantém o fluxo de saída vivo.
    if (contexto && contexto.state === "running") {
      try {
        const suspensao = contexto.suspend?.();
        if (suspensao && typeof suspensao.catch === "function") suspensao.catch(() => {});
      } catch {
        // um contexto fechado não tem o que suspender
      }
    }
  }

  function iniciarChamando() {
    if (!somHabilitado() || !tomChamandoHabilitado()) return;
    pararChamando();
    const este = ++chamandoAtual;
    const falhou = () => {
      if (chamandoAtual === este) pararChamando();
    };
    try {
      contexto ??= criarContextoAudio();
      const retomada = contexto.resume?.();
      if (retomada && typeof retomada.catch === "function") retomada.catch(falhou);
      ganho = contexto.createGain();
      ganho.gain.value = 0;
      ganho.connect(contexto.destination);
      oscilador = contexto.createOscillator();
      oscilador.type = "sine";
      oscilador.frequency.value = FREQUENCIA_CHAMANDO;
      oscilador.connect(ganho);
      oscilador.start();
      const g = ganho.gain;
      const ciclo = () => {
        try {
          const t = contexto.currentTime;
          g.setValueAtTime(0, t);
          g.linearRampToValueAtTime(GANHO_CHAMANDO, t + 0.02);
          g.setValueAtTime(GANHO_CHAMANDO, t + 0.98);
          g.linearRampToValueAtTime(0, t + 1.0);
        } catch {
          falhou();
        }
      };
      ciclo();
      if (chamandoAtual === este) timerCiclo = relogio.repetir(ciclo, CICLO_CHAMANDO_MS);
    } catch {
      falhou();
    }
  }

  return {
    toqueSelecionado,
    somHabilitado,
    tomChamandoHabilitado,
    iniciarToque,
    ouvirToque,
    pararToque,
    iniciarChamando,
    pararChamando,
  };
}
