// O progresso do download a partir dos eventos da casca: "Started" anuncia o tamanho (quando o
// servidor o diz), cada "Progress" soma um pedaço e "Finished" fecha o total que não foi anunciado.

/** Antes do primeiro evento: nada baixado e o tamanho ainda não anunciado (total 0). */
export const PROGRESSO_INICIAL = Object.freeze({ baixado: 0, total: 0, fracao: 0 });

/** Um número de bytes que a casca mandou; o que não for um inteiro não negativo conta 0. */
function bytes(valor) {
  return Number.isSafeInteger(valor) && valor >= 0 ? valor : 0;
}

/** baixado / total, no máximo 1 (mais bytes que os anunciados ficam em 100 %); 0 sem total. */
export function fracaoDe(baixado, total) {
  return total > 0 ? Math.min(1, baixado / total) : 0;
}

/** O progresso depois de um evento {event, data}; um tipo desconhecido não muda os números. */
export function somarEvento(progresso, evento) {
  let { baixado, total } = progresso;
  switch (evento?.event) {
    case "Started":
      total = bytes(evento.data?.contentLength);
      break;
    case "Progress":
      baixado += bytes(evento.data?.chunkLength);
      break;
    case "Finished":
      if (total === 0) total = baixado;
      break;
    default:
      break;
  }
  return { baixado, total, fracao: fracaoDe(baixado, total) };
}

/** A porcentagem mostrada: a fração vezes 100, arredondada; 0 sem progresso. */
export function porcentagem(progresso) {
  return Math.round((progresso?.fracao ?? 0) * 100);
}
