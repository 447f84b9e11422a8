// O estado do painel de ajustes enquanto ele está aberto: dispositivos de áudio, teste do
// microfone com o medidor, teste da saída, toque, interruptores e início automático. Tudo o que
// vem de fora chega por `partes` (o núcleo, o relógio, o armazenamento e os toques), e o
// componente só desenha `estado` a cada `aoMudar`.
//
// Respostas atrasadas não reescrevem estado mais novo: depois de `fechar` nada muda; cada pedido
// do microfone, do nível, do início automático e da permissão de notificação leva uma geração, e
// só a resposta da geração mais nova conta.

import { criarComandosNucleo } from "../contrato.js";
import {
  CHAVE_CHAMANDO,
  CHAVE_INICIO_AUTOMATICO,
  CHAVE_MIC,
  CHAVE_NOTIFICACOES,
  CHAVE_SAIDA,
  CHAVE_SOM_HABILITADO,
  CHAVE_TOQUE,
  guardarInterruptor,
  guardarTexto,
  lerDispositivo,
  lerTexto,
  nomeParaNucleo,
} from "./preferencias.js";

export const INTERVALO_NIVEL_MS = 120;
/** A prévia de um toque para sozinha depois disto. */
export const DURACAO_PREVIA_MS = 4_200;
/** Abaixo disto, com o teste rodando, o medidor diz "sem sinal". */
export const NIVEL_MINIMO_SINAL = 3;
export const AVISO_NOTIFICACOES_NEGADAS = "As notificações não foram autorizadas nas preferências do sistema.";

function textoDoErro(e) {
  return e instanceof Error ? e.message : String(e);
}

/** Uma lista de dispositivos da resposta, só com os que têm nome de texto. */
function listaDispositivos(lista) {
  if (!Array.isArray(lista)) return [];
  return lista
    .filter((d) => d && typeof d.nome === "string")
    .map((d) => ({ nome: d.nome, padrao: d.padrao === true }));
}

/** O nível como o medidor o mostra: um inteiro de 0 a 100, ou null quando não é número. */
export function nivelValido(valor) {
  if (typeof valor !== "number" || !Number.isFinite(valor)) return null;
  return Math.min(100, Math.max(0, Math.round(valor)));
}

/** O medidor diz "sem sinal" só com o teste rodando e o nível abaixo de 3. */
export function semSinal(estado) {
  return estado.testandoMic && estado.nivel < NIVEL_MINIMO_SINAL;
}

/**
 * @param {object} partes
 *   invocar(cmd, args): o comando do núcleo (rejeita com o texto do erro);
 *   emAplicativo: a página está na janela do aplicativo;
 *   armazenamento: o armazenamento local (ou null);
 *   repetir(fn, ms): um intervalo; devolve quem o para;
 *   agora(): o relógio em ms;
 *   toques: toqueSelecionado, somHabilitado, tomChamandoHabilitado, notificacoesHabilitadas,
 *           ouvirToque, pararToque, pararChamando, garantirPermissaoNotificacoes;
 *   aoMudar(estado): chamado a cada mudança, com o estado novo inteiro.
 */
export function criarConfiguracao({ invocar, emAplicativo, armazenamento, repetir, agora, toques, aoMudar = () => {} }) {
  const nucleo = criarComandosNucleo(invocar);
  let estado = {
    entradas: [],
    saidas: [],
    microfone: lerDispositivo(armazenamento, CHAVE_MIC),
    altoFalante: lerDispositivo(armazenamento, CHAVE_SAIDA),
    carregandoDispositivos: true,
    avisoAudio: null,
    toque: toques.toqueSelecionado()?.id ?? "",
    somLigado: toques.somHabilitado(),
    chamandoLigado: toques.tomChamandoHabilitado(),
    notificacoesLigadas: toques.notificacoesHabilitadas(),
    inicioAutomatico: false,
    carregandoInicio: true,
    avisoPreferencias: null,
    testandoMic: false,
    nivel: 0,
    tocandoSaida: false,
  };
  let aberto = false;
  let fechado = false;
  // Gerações: o último pedido de cada tipo e a rodada do teste do microfone.
  let ultimoPedidoMic = 0;
  let rodadaTeste = 0;
  let ultimoNivelPedido = 0;
  let ultimoNivelAplicado = 0;
  let geracaoInicio = 0;
  let geracaoNotificacoes = 0;
  let pararSondagem = null;
  // Até quando a prévia pedida aqui pode estar tocando.
  let previaAte = -Infinity;

  function definir(mudancas) {
    if (fechado) return;
    estado = { ...estado, ...mudancas };
    aoMudar(estado);
  }

  function pararDeSondar() {
    pararSondagem?.();
    pararSondagem = null;
  }

  function pararNoNucleo() {
    return nucleo.pararTeste().catch(() => undefined);
  }

  // Abre (ou reabre) o teste no microfone escolhido agora; o núcleo para o anterior antes.
  function pedirMicrofone() {
    const pedido = ++ultimoPedidoMic;
    nucleo.testarMicrofone(nomeParaNucleo(estado.microfone)).then(
      () => {
        // O microfone abriu depois de o teste parar (ou do painel fechar) e nenhum pedido veio
        // depois: a captura ficaria aberta no núcleo sem ninguém ver.
        if (pedido === ultimoPedidoMic && (fechado || !estado.testandoMic) && emAplicativo) pararNoNucleo();
      },
      (e) => {
        if (fechado || pedido !== ultimoPedidoMic || !estado.testandoMic) return;
        pararDeSondar();
        definir({ avisoAudio: textoDoErro(e), testandoMic: false, nivel: 0 });
      },
    );
  }

  function sondarNivel() {
    const pedido = ++ultimoNivelPedido;
    const rodada = rodadaTeste;
    nucleo.nivelDoTeste().then(
      (valor) => {
        const nivel = nivelValido(valor);
        if (fechado || !estado.testandoMic || rodada !== rodadaTeste) return;
        if (nivel === null || pedido <= ultimoNivelAplicado) return;
        ultimoNivelAplicado = pedido;
        definir({ nivel });
      },
      () => undefined,
    );
  }

  return {
    get estado() {
      return estado;
    },

    /** Ao abrir o painel: a lista de dispositivos e o início automático. */
    abrir() {
      if (aberto || fechado) return;
      aberto = true;
      nucleo.dispositivos()
        .then(
          (resposta) => {
            const [entradas, saidas] = Array.isArray(resposta) ? resposta : [];
            definir({ entradas: listaDispositivos(entradas), saidas: listaDispositivos(saidas) });
          },
          (e) => definir({ avisoAudio: textoDoErro(e) }),
        )
        .finally(() => definir({ carregandoDispositivos: false }));

      if (!emAplicativo) {
        definir({ inicioAutomatico: lerTexto(armazenamento, CHAVE_INICIO_AUTOMATICO) === "true", carregandoInicio: false });
        return;
      }
      const geracao = ++geracaoInicio;
      nucleo.inicioAutomaticoHabilitado()
        .then(
          (ligado) => geracao === geracaoInicio && definir({ inicioAutomatico: ligado === true }),
          (e) => geracao === geracaoInicio && definir({ avisoPreferencias: textoDoErro(e) }),
        )
        .finally(() => definir({ carregandoInicio: false }));
    },

    /**
     * Ao fechar o painel: para a prévia do toque e o teste do microfone. A prévia e o toque de
     * uma chamada são o mesmo som; o painel fecha sozinho quando uma chamada chega (a lateral
     * passa ao contato), e parar o som aí calaria o toque dela. Por isso só se para o som
     * enquanto a prévia pedida aqui ainda pode estar tocando.
     */
    fechar() {
      if (fechado) return;
      fechado = true;
      pararDeSondar();
      if (agora() < previaAte) toques.pararToque();
      if (emAplicativo) pararNoNucleo();
    },

    escolherMicrofone(nome) {
      definir({ microfone: nome });
      guardarTexto(armazenamento, CHAVE_MIC, nome);
      if (estado.testandoMic) pedirMicrofone();
    },

    escolherAltoFalante(nome) {
      definir({ altoFalante: nome });
      guardarTexto(armazenamento, CHAVE_SAIDA, nome);
    },

    iniciarTesteMic() {
      if (fechado || estado.testandoMic) return;
      rodadaTeste += 1;
      definir({ avisoAudio: null, testandoMic: true, nivel: 0 });
      pedirMicrofone();
      if (emAplicativo) pararSondagem = repetir(sondarNivel, INTERVALO_NIVEL_MS);
    },

    async pararTesteMic() {
      if (!estado.testandoMic) return;
      pararDeSondar();
      rodadaTeste += 1;
      definir({ testandoMic: false, nivel: 0 });
      await pararNoNucleo();
    },

    async testarSaida() {
      if (fechado || estado.tocandoSaida) return;
      definir({ tocandoSaida: true });
      try {
        await nucleo.testarSaida(nomeParaNucleo(estado.altoFalante));
        definir({ avisoAudio: null });
      } catch (e) {
        definir({ avisoAudio: textoDoErro(e) });
      } finally {
        definir({ tocandoSaida: false });
      }
    },

    escolherToque(id) {
      definir({ toque: id });
      guardarTexto(armazenamento, CHAVE_TOQUE, id);
    },

    ouvirToque() {
      previaAte = agora() + DURACAO_PREVIA_MS;
      toques.ouvirToque(estado.toque);
    },

    definirSom(ligado) {
      definir({ somLigado: ligado });
      guardarInterruptor(armazenamento, CHAVE_SOM_HABILITADO, ligado);
      if (!ligado) toques.pararToque();
    },

    definirChamando(ligado) {
      // Desabilitado enquanto o som de chamada está desligado.
      if (!estado.somLigado) return;
      definir({ chamandoLigado: ligado });
      guardarInterruptor(armazenamento, CHAVE_CHAMANDO, ligado);
      if (!ligado) toques.pararChamando();
    },

    async definirNotificacoes(ligado) {
      const geracao = ++geracaoNotificacoes;
      if (!ligado) {
        definir({ avisoPreferencias: null, notificacoesLigadas: false });
        guardarInterruptor(armazenamento, CHAVE_NOTIFICACOES, false);
        return;
      }
      let permitido;
      try {
        permitido = (await toques.garantirPermissaoNotificacoes()) === true;
      } catch {
        permitido = false;
      }
      if (geracao !== geracaoNotificacoes) return;
      if (permitido) definir({ avisoPreferencias: null, notificacoesLigadas: true });
      else definir({ avisoPreferencias: AVISO_NOTIFICACOES_NEGADAS, notificacoesLigadas: false });
      guardarInterruptor(armazenamento, CHAVE_NOTIFICACOES, permitido);
    },

    async definirInicioAutomatico(ligado) {
      if (fechado || estado.carregandoInicio) return;
      definir({ avisoPreferencias: null, inicioAutomatico: ligado });
      if (!emAplicativo) {
        guardarInterruptor(armazenamento, CHAVE_INICIO_AUTOMATICO, ligado);
        return;
      }
      const geracao = ++geracaoInicio;
      try {
        await nucleo.definirInicioAutomatico(ligado);
        const agora = await nucleo.inicioAutomaticoHabilitado();
        if (geracao === geracaoInicio) definir({ inicioAutomatico: agora === true });
      } catch (e) {
        if (geracao === geracaoInicio) definir({ inicioAutomatico: !ligado, avisoPreferencias: textoDoErro(e) });
      }
    },
  };
}
