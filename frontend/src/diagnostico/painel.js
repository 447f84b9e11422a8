// O estado do painel de diagnóstico e o que ele pede ao núcleo: a leitura do log a cada segundo
// (só o que veio depois da última linha recebida), o nível, copiar, limpar e testar a central.
// O tempo, o armazenamento, a área de transferência e os comandos vêm de fora (os testes os
// trocam). Cada leitura leva um número de geração: a resposta de uma leitura mais antiga que a
// última aplicada não muda mais nada, e depois de fechar nenhuma resposta conta.

import { criarComandosNucleo } from "../contrato.js";
import { INTERVALO_LOG_MS, NIVEL_PADRAO, PRAZO_COPIADO_MS } from "./constantes.js";
import { acrescentarLinhas, descreverNivel, guardarNivel, lerNivel } from "./linhas.js";

const textoDoErro = (e) => (e instanceof Error ? e.message : String(e?.message ?? e));

/**
 * @param {object} o
 * @param {(cmd: string, args?: object) => Promise<any>} o.invocar
 * @param {boolean} o.emAplicativo sem a ponte, nada vai ao núcleo
 * @param {Storage} [o.armazenamento]
 * @param {(fn: () => void, ms: number) => () => void} o.repetir agenda fn a cada ms; devolve quem cancela
 * @param {(fn: () => void, ms: number) => () => void} o.depois agenda fn uma vez; devolve quem cancela
 * @param {(texto: Promise<string>) => Promise<void>} o.copiarTexto a área de transferência, com a
 *   promessa do texto (a escrita começa dentro do clique; a rejeição da promessa é a falha)
 * @param {(estado: object) => void} [o.aoMudar] chamado com o estado novo a cada mudança
 */
export function criarPainelDiagnostico({ invocar, emAplicativo, armazenamento, repetir, depois, copiarTexto, aoMudar }) {
  const nucleo = criarComandosNucleo(invocar);
  let estado = {
    linhas: [],
    ultimoId: 0,
    filtro: "",
    nivel: lerNivel(armazenamento),
    acompanhar: true,
    copiado: false,
    sondando: false,
    aviso: null,
  };
  let aberto = false;
  let pararLeituras = null;
  let cancelarCopiado = null;
  let proximaGeracao = 1;
  let geracaoAplicada = 0;

  function mudar(parcial) {
    estado = { ...estado, ...parcial };
    aoMudar?.(estado);
  }

  async function lerLog() {
    if (!aberto || !emAplicativo) return;
    const geracao = proximaGeracao++;
    let resposta;
    try {
      resposta = await nucleo.linhasDoLog(estado.ultimoId);
    } catch (e) {
      if (aberto) mudar({ aviso: textoDoErro(e) });
      return;
    }
    if (!aberto || geracao <= geracaoAplicada) return;
    geracaoAplicada = geracao;
    const novo = acrescentarLinhas(estado, resposta);
    if (novo.linhas !== estado.linhas) mudar(novo);
  }

  return {
    get estado() {
      return estado;
    },

    /** Começa a ler o log (agora e a cada segundo) e reaplica um nível guardado que não é o padrão. */
    abrir() {
      if (aberto) return;
      aberto = true;
      if (!emAplicativo) return;
      if (estado.nivel !== NIVEL_PADRAO) nucleo.nivelDoLog(estado.nivel).catch(() => undefined);
      lerLog();
      pararLeituras = repetir(lerLog, INTERVALO_LOG_MS);
    },

    /** Para as leituras; respostas que chegarem depois não contam. */
    fechar() {
      aberto = false;
      pararLeituras?.();
      pararLeituras = null;
      cancelarCopiado?.();
      cancelarCopiado = null;
    },

    /** Uma leitura fora do relógio (o timer chama a mesma). */
    lerLog,

    mudarFiltro(filtro) {
      mudar({ filtro: String(filtro ?? "") });
    },

    mudarAcompanhar(acompanhar) {
      mudar({ acompanhar: Boolean(acompanhar) });
    },

    async mudarNivel(id) {
      const nivel = descreverNivel(id).id;
      mudar({ nivel });
      guardarNivel(armazenamento, nivel);
      if (!emAplicativo) return;
      try {
        await nucleo.nivelDoLog(nivel);
        mudar({ aviso: null });
      } catch (e) {
        mudar({ aviso: textoDoErro(e) });
      }
    },

    /**
     * O log inteiro do núcleo (não só o da tela) para a área de transferência. Chamado do clique:
     * a escrita começa antes da resposta do núcleo, com a promessa do texto.
     */
    async copiar() {
      if (!emAplicativo) return;
      try {
        const texto = nucleo.textoDoLog().then((t) => (typeof t === "string" ? t : String(t ?? "")));
        await copiarTexto(texto);
      } catch (e) {
        mudar({ aviso: textoDoErro(e) });
        return;
      }
      cancelarCopiado?.();
      mudar({ copiado: true });
      cancelarCopiado = depois(() => {
        cancelarCopiado = null;
        mudar({ copiado: false });
      }, PRAZO_COPIADO_MS);
    },

    /** Esvazia a tela já; a próxima leitura parte do zero e traz só o que o núcleo registrou depois. */
    async limpar() {
      mudar({ linhas: [], ultimoId: 0 });
      if (!emAplicativo) return;
      try {
        await nucleo.limparLog();
      } catch (e) {
        mudar({ aviso: textoDoErro(e) });
      }
    },

    /** Sonda a central; o relatório chega pela própria leitura do log. */
    async testarCentral() {
      if (!emAplicativo || estado.sondando) return;
      mudar({ sondando: true });
      try {
        await nucleo.sondarCentral();
        mudar({ aviso: null, sondando: false });
      } catch (e) {
        mudar({ aviso: textoDoErro(e), sondando: false });
      }
    },
  };
}
