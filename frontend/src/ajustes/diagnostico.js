// Abrir a janela de diagnóstico pelo cartão dos ajustes: uma abertura por vez; a janela que já
// existe volta à frente (mesmo minimizada) em vez de nascer outra; a nova só conta como aberta
// quando a casca avisa "created" (ou falha com "error").

import { criarComandosCasca } from "../contrato.js";

export const ROTULO_DIAGNOSTICO = "diagnostico";
export const PREFIXO_AVISO_DIAGNOSTICO = "Não foi possível abrir o diagnóstico: ";
export const FALHA_CRIAR_JANELA = "Falha ao criar a janela.";

/** As opções da janela de diagnóstico, como a casca as lê. */
export const OPCOES_JANELA_DIAGNOSTICO = Object.freeze({
  label: ROTULO_DIAGNOSTICO,
  url: "index.html?janela=diagnostico",
  title: "Brivo Tui | Diagnóstico da linha",
  width: 1080,
  height: 720,
  minWidth: 760,
  minHeight: 520,
  center: true,
  resizable: true,
  maximizable: true,
  minimizable: true,
  fullscreen: false,
  decorations: true,
});

function textoDoErro(e) {
  return e instanceof Error ? e.message : String(e);
}

/** O texto da falha que o evento "error" trouxe, ou o padrão quando ele veio vazio. */
export function textoDoEventoDeErro(carga) {
  const texto = typeof carga === "string" ? carga : typeof carga?.erro === "string" ? carga.erro : "";
  return texto.trim() === "" ? FALHA_CRIAR_JANELA : texto;
}

// Um evento de outra janela (com rótulo diferente) não é desta abertura.
function deOutraJanela(carga) {
  return typeof carga?.janela === "string" && carga.janela !== ROTULO_DIAGNOSTICO;
}

/**
 * @param {object} partes
 *   emAplicativo; casca(op, args) (rejeita com o texto do erro); ouvir(nome, fn) → parar;
 *   abrirNoNavegador(url, nome): fora do aplicativo (window.open);
 *   caminhoDaPagina(): o caminho da página atual (location.pathname);
 *   aoMudar({abrindo, aviso}).
 */
export function criarAberturaDiagnostico({ emAplicativo, casca, ouvir, abrirNoNavegador, caminhoDaPagina, aoMudar = () => {} }) {
  const aplicativo = criarComandosCasca(casca);
  let estado = { abrindo: false, aviso: null };
  const definir = (mudancas) => {
    estado = { ...estado, ...mudancas };
    aoMudar(estado);
  };

  function criarJanela() {
    return new Promise((pronto, falhou) => {
      let pararCriada = () => {};
      let pararErro = () => {};
      const fim = () => {
        pararCriada();
        pararErro();
      };
      // Ouve antes de pedir: o aviso pode chegar logo depois da resposta.
      pararCriada = ouvir("created", (carga) => {
        if (deOutraJanela(carga)) return;
        fim();
        pronto();
      });
      pararErro = ouvir("error", (carga) => {
        if (deOutraJanela(carga)) return;
        fim();
        falhou(new Error(textoDoEventoDeErro(carga)));
      });
      aplicativo.criarJanela({ ...OPCOES_JANELA_DIAGNOSTICO }).catch((e) => {
        fim();
        falhou(e);
      });
    });
  }

  async function trazerOuCriar() {
    const visoes = await aplicativo.visoes();
    const existe = Array.isArray(visoes) && visoes.some((v) => v?.label === ROTULO_DIAGNOSTICO);
    if (!existe) return criarJanela();
    const alvo = { label: ROTULO_DIAGNOSTICO };
    await aplicativo.desminimizarJanela(alvo).catch(() => undefined);
    await aplicativo.mostrarJanela(alvo);
    await aplicativo.focarJanela(alvo);
  }

  return {
    get estado() {
      return estado;
    },
    async abrir() {
      if (estado.abrindo) return;
      definir({ abrindo: true, aviso: null });
      try {
        if (!emAplicativo) abrirNoNavegador(`${caminhoDaPagina()}?janela=diagnostico`, ROTULO_DIAGNOSTICO);
        else await trazerOuCriar();
      } catch (e) {
        definir({ aviso: PREFIXO_AVISO_DIAGNOSTICO + textoDoErro(e) });
      } finally {
        definir({ abrindo: false });
      }
    },
  };
}
