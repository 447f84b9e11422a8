// O tamanho da janela principal por estado (deslogada, logada, com painel lateral) e a largura
// que o usuário deu à mão, que sobrevive à troca de painéis até o logout.
import { criarComandosCasca } from "../contrato.js";

export const ESPERA_APOS_AJUSTE = 600;
export const TOLERANCIA_LARGURA = 2;

/** A geometria pedida para um estado; `larguraRetida` é 0 (ou null) quando não há. */
export function geometriaDe({ logado, painel, larguraRetida }) {
  const base = !logado ? 480 : painel === "ajustes" ? 880 : painel ? 760 : 400;
  return {
    largura: Math.max(base, logado ? larguraRetida || 0 : 0),
    altura: logado ? 720 : 600,
    larguraMinima: logado && painel ? 700 : 380,
    alturaMinima: 560,
    redimensionavel: Boolean(logado),
    centralizar: !logado,
  };
}

/**
 * `casca(operacao, args)` é a operação da casca ("window|set_size", ...) e rejeita quando falha;
 * `agora()` em ms.
 */
export function criarGeometria({ casca, agora }) {
  const janela = criarComandosCasca(casca);
  let ultimaLarguraProgramatica = null;
  let ultimoAjuste = 0;
  let larguraRetida = null;
  // Um ajuste que começa depois torna o anterior velho: o velho para no próximo passo, para não
  // centralizar ou travar a janela do estado que já passou.
  let geracao = 0;

  return {
    get larguraRetida() {
      return larguraRetida;
    },

    /** Aplica a geometria do estado; um passo que falha encerra o ajuste em silêncio. */
    async ajustarJanela({ logado, painel }) {
      const minha = ++geracao;
      const vale = () => minha === geracao;
      if (!logado) larguraRetida = null;
      const g = geometriaDe({ logado, painel, larguraRetida });
      ultimaLarguraProgramatica = g.largura;
      ultimoAjuste = agora();
      try {
        await janela.definirTamanhoMinimo(g.larguraMinima, g.alturaMinima);
        if (!vale()) return;
        await janela.definirTamanho(g.largura, g.altura);
        if (!vale()) return;
        ultimoAjuste = agora();
        await janela.definirRedimensionavel(g.redimensionavel);
        if (!vale()) return;
        if (g.centralizar) await janela.centralizarJanela();
      } catch {
        // operação da janela: a falha não ajuda o usuário
      }
    },

    /**
     * Um novo tamanho da janela em pixels lógicos (`chegada` é quando o evento chegou). Fora da
     * janela de 600 ms do último ajuste nosso, e a mais de 2 px da largura que pedimos, ele é a
     * largura do usuário.
     */
    aoRedimensionar(larguraLogica, chegada) {
      if (chegada - ultimoAjuste < ESPERA_APOS_AJUSTE) return;
      const largura = Math.round(larguraLogica);
      if (ultimaLarguraProgramatica === null || Math.abs(largura - ultimaLarguraProgramatica) > TOLERANCIA_LARGURA) {
        larguraRetida = largura;
      }
    },
  };
}

/**
 * Ouve o evento "resized" da casca (em pixels físicos) e converte pelo fator de escala lido a
 * cada evento. `ouvir` e `casca` vêm da ponte.
 */
export function reterLarguraDoUsuario(geometria, { ouvir, casca, agora }) {
  const janela = criarComandosCasca(casca);
  return ouvir("resized", async (carga) => {
    const chegada = agora();
    const fisica = Number(carga?.largura);
    if (!Number.isFinite(fisica) || fisica <= 0) return;
    let escala;
    try {
      escala = Number(await janela.escalaDaJanela());
    } catch {
      return;
    }
    if (!Number.isFinite(escala) || escala <= 0) escala = 1;
    geometria.aoRedimensionar(fisica / escala, chegada);
  });
}
