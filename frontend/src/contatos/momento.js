// Datas do painel. O instante de uma chamada chega como texto ISO 8601 e é lido aqui, campo a
// campo: Date.parse aceita formatos que variam de um motor para outro (e lê sem fuso como UTC ou
// como hora local conforme o formato), e uma data torta viraria outro dia sem ninguém notar.

// AAAA-MM-DD, "T" (ou espaço), HH:MM, segundos e fração opcionais, e o fuso: Z, ±HH:MM, ±HHMM
// ou ±HH. Sem fuso, a hora é a local.
const FORMATO =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?$/;

function diasNoMes(ano, mes) {
  return new Date(Date.UTC(ano, mes, 0)).getUTCDate();
}

/**
 * O instante (ms desde 1970) de uma data e hora ISO 8601, ou null quando o texto não é uma.
 * Campos fora do intervalo (mês 13, 31/04, 25:00, fuso +24:00) não são corrigidos: dão null.
 */
export function lerIso8601(texto) {
  if (typeof texto !== "string") return null;
  const m = FORMATO.exec(texto.trim());
  if (!m) return null;
  const [, a, me, d, h, mi, s = "0", fracao = "", z, sinal, fh, fm = "00"] = m;
  const ano = Number(a);
  const mes = Number(me);
  const dia = Number(d);
  const hora = Number(h);
  const minuto = Number(mi);
  // 60 é o segundo intercalar; o instante fica no último segundo do minuto.
  const segundo = Math.min(Number(s), 59);
  // Os anos 0-99 o Date leva para 1900-1999; nenhuma chamada do painel é de antes de 1000.
  if (ano < 1000 || mes < 1 || mes > 12 || dia < 1 || dia > diasNoMes(ano, mes)) return null;
  if (hora > 23 || minuto > 59 || Number(s) > 60) return null;
  const ms = Math.floor(Number(`0.${fracao || "0"}`) * 1000);
  if (z || sinal) {
    let deslocamento = 0;
    if (sinal) {
      const oh = Number(fh);
      const om = Number(fm);
      if (oh > 23 || om > 59) return null;
      deslocamento = (sinal === "-" ? -1 : 1) * (oh * 60 + om);
    }
    return Date.UTC(ano, mes - 1, dia, hora, minuto, segundo, ms) - deslocamento * 60_000;
  }
  return new Date(ano, mes - 1, dia, hora, minuto, segundo, ms).getTime();
}

function doisDigitos(n) {
  return String(n).padStart(2, "0");
}

function mesmoDia(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * Quando foi a chamada, no fuso da máquina: "HH:MM" se hoje, "Ontem" se ontem, senão "DD/MM";
 * texto vazio quando a data não se lê. `agora` em ms (o relógio de quem chama).
 */
export function formatarMomento(texto, agora = Date.now()) {
  const instante = lerIso8601(texto);
  if (instante === null) return "";
  const quando = new Date(instante);
  const hoje = new Date(agora);
  if (mesmoDia(quando, hoje)) return `${doisDigitos(quando.getHours())}:${doisDigitos(quando.getMinutes())}`;
  const ontem = new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - 1);
  if (mesmoDia(quando, ontem)) return "Ontem";
  return `${doisDigitos(quando.getDate())}/${doisDigitos(quando.getMonth() + 1)}`;
}
