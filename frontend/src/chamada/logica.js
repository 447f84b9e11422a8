// Regras puras das telas de chamada: a linha (ocupada, e o número dela), quem está ligando, a
// chave do toque (uma chamada nova a anunciar) e os textos da tela de chamada. Sem relógio, sem
// ponte, sem Preact. O discador usa as mesmas regras da linha.
import { rotuloTipo } from "../comum/numero.js";
import { FASE } from "../contrato.js";

/** A linha está ocupada enquanto uma chamada é feita ou está em curso. */
export function linhaOcupada(estadoChamada) {
  const fase = estadoChamada?.fase;
  return fase === FASE.chamando || fase === FASE.emChamada;
}

/** O número da linha: o de quem liga enquanto a tela de chamada recebida aparece; senão o do estado. */
export function numeroLinha(estadoChamada, tocando) {
  if (tocando && !linhaOcupada(estadoChamada)) return typeof tocando.origem === "string" ? tocando.origem : "";
  return typeof estadoChamada?.numero === "string" ? estadoChamada.numero : "";
}

const preenchido = (texto) => typeof texto === "string" && texto.trim() !== "";

/** Origem, tipo e id do contato, unidos por ":"; vazia quando nada toca. */
export function chaveToque(tocando) {
  if (!tocando) return "";
  const contato = tocando.contato ?? null;
  const tipo = contato && preenchido(contato.tipo) ? contato.tipo : "externo";
  const id = contato && contato.id !== undefined && contato.id !== null ? String(contato.id) : "";
  return `${tocando.origem ?? ""}:${tipo}:${id}`;
}

/** O nome do contato, senão o nome que veio na chamada, senão "Número desconhecido". */
export function nomeChamador(tocando) {
  if (preenchido(tocando?.contato?.nome)) return tocando.contato.nome;
  if (preenchido(tocando?.nome)) return tocando.nome;
  return "Número desconhecido";
}

/** O que mostrar na notificação de uma chamada recebida. */
export function dadosNotificacao(tocando, { formatarNumero }) {
  const contato = tocando.contato ?? null;
  return {
    nome: nomeChamador(tocando),
    numero: formatarNumero(tocando.origem ?? ""),
    tipo: contato ? rotuloTipo(contato.tipo) || null : null,
  };
}

/**
 * Decide o anúncio de uma chave de toque nova. Devolve a última chave a lembrar e o que fazer:
 * chave vazia para o toque e esquece a última; a mesma chave só volta a tocar; uma chave nova
 * toca e anuncia (notificação, bandeja e janela), uma vez por chamada.
 */
export function decidirAnuncio(chave, ultima) {
  if (!chave) return { ultima: null, acoes: ["pararToque"] };
  if (chave === ultima) return { ultima, acoes: ["iniciarToque"] };
  return { ultima: chave, acoes: ["iniciarToque", "notificar", "bandeja", "levantarJanela"] };
}

/** Textos e estados dos controles da tela de chamada. */
export function textosTelaChamada(
  { estadoChamada, mudo, emEspera, esperaEmVoo, contatoChamada, numero },
  { formatarNumero, formatarDuracao },
) {
  const chamando = estadoChamada?.fase === FASE.chamando;
  const nomeContato = preenchido(contatoChamada?.nome) ? contatoChamada.nome : null;
  const numeroFormatado = formatarNumero(numero);
  return {
    estado: chamando ? "Chamando" : emEspera ? "Em espera" : "Em chamada",
    nomeAvatar: nomeContato ?? numeroFormatado,
    titulo: nomeContato ?? numeroFormatado,
    subtitulo: contatoChamada ? numeroFormatado : null,
    duracao: chamando ? "Aguardando atendimento" : formatarDuracao(estadoChamada?.desde_seg ?? 0),
    mostrarControles: !chamando,
    // O que falta à chamada em curso, dito pelo núcleo (o servidor de som parou e não voltou).
    aviso: !chamando && preenchido(estadoChamada?.aviso) ? estadoChamada.aviso : null,
    mudo: mudo
      ? { ativo: true, icone: "microfoneOff", rotulo: "Ativar" }
      : { ativo: false, icone: "microfone", rotulo: "Silenciar" },
    espera: {
      ativo: emEspera,
      desabilitado: esperaEmVoo,
      icone: emEspera ? "play" : "pausa",
      rotulo: esperaEmVoo ? "Aguarde" : emEspera ? "Retomar" : "Espera",
    },
    encerrar: chamando
      ? { dica: "Cancelar a chamada", legenda: "Cancelar" }
      : { dica: "Encerrar", legenda: "Encerrar" },
  };
}
