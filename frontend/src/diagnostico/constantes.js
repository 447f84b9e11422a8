// Os níveis de detalhamento do log e as constantes da janela de diagnóstico.

/** Os níveis, na ordem do seletor: o id que o núcleo entende, o rótulo e a ajuda. */
export const NIVEIS = [
  { id: "silencioso", rotulo: "Só erros", ajuda: "Apenas avisos e falhas." },
  { id: "normal", rotulo: "Normal", ajuda: "O roteiro da chamada: registro, INVITE, codec, encerramento." },
  {
    id: "detalhado",
    rotulo: "Detalhado",
    ajuda: "Inclui os pacotes SIP enviados e recebidos, com cabeçalhos e SDP. A senha nunca é exibida.",
  },
  { id: "tudo", rotulo: "Tudo", ajuda: "Todo o rastro, incluindo áudio e RTP. Fica pesado." },
];

/** O nível com que o núcleo começa toda execução. */
export const NIVEL_PADRAO = "normal";

/** Quantas linhas a tela guarda no máximo; as mais antigas saem por cima. */
export const MAXIMO_NA_TELA = 600;

/** Chave do armazenamento local com o id do nível escolhido. */
export const CHAVE_NIVEL = "brivo-tui.log-nivel";

/** Intervalo entre as leituras do log. */
export const INTERVALO_LOG_MS = 1_000;

/** Quanto tempo o botão de copiar diz "Copiado". */
export const PRAZO_COPIADO_MS = 2_000;
