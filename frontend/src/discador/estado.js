// O estado do discador e as transições que o mudam. Tudo aqui é puro: o componente despacha
// ações e desenha o resultado; as telas de chamada e os painéis laterais usam as mesmas ações.
import { chaveToque, linhaOcupada as ocupada, numeroLinha as numeroDaLinha } from "../chamada/logica.js";
import { FASE, SITUACAO_BANDEJA } from "../contrato.js";
import { limparEntradaTelefonica } from "../comum/numero.js";

const OCIOSA = Object.freeze({ fase: FASE.ociosa });

/** Estado de um discador recém-mostrado. `dispositivos` é lido uma vez, ao montar. */
export function estadoInicial() {
  return {
    chamada: OCIOSA, // EstadoChamada mostrado
    numero: "", // número digitado
    contato: null, // contato identificado para o número digitado (ou escolhido na busca)
    tocando: null, // última resposta de tui_tocando: {origem, nome, contato}
    contatoChamada: null, // contato da chamada em curso
    erro: null, // texto da falha da última ação do usuário
    discando: false,
    atendendo: false, // tui_atender em voo
    // Sobe a cada ação que zera o estado da chamada (discar, desligar, atender): respostas da
    // sondagem pedidas antes caem. Os controles da chamada (mudo, espera, teclado, transferência,
    // desligando) são das telas de chamada.
    geracao: 0,
    // Sobe quando o usuário larga a chamada que toca (atender, recusar): respostas da sondagem
    // do toque pedidas antes caem e não trazem de volta a chamada.
    geracaoToque: 0,
    painel: null, // "contato", "historico", "ajustes" ou null
    buscaAberta: false,
    historico: [],
    historicoCarregando: true,
    historicoErro: null,
    perdidasVistas: 0, // chamadas perdidas já vistas com o painel do histórico aberto
  };
}

function texto(valor) {
  return typeof valor === "string" ? valor : "";
}

function objeto(valor) {
  return valor !== null && typeof valor === "object" && !Array.isArray(valor) ? valor : null;
}

/**
 * Valores derivados, recalculados a cada mudança. `desligando` vem das telas de chamada: um
 * tui_desligar em voo desabilita a discagem.
 */
export function derivar(e, { desligando = false } = {}) {
  const linhaOcupada = ocupada(e.chamada);
  const entranteVisivel = e.tocando !== null && !linhaOcupada;
  const linhaAtiva = linhaOcupada || entranteVisivel;
  const numeroLinha = numeroDaLinha(e.chamada, e.tocando);
  let vista = "teclado";
  if (entranteVisivel) vista = "entrante";
  else if (linhaOcupada) vista = "chamada";
  else if (e.buscaAberta) vista = "busca";
  return {
    linhaOcupada,
    entranteVisivel,
    linhaAtiva,
    numeroLinha,
    vista,
    podeDiscar: e.numero.trim() !== "" && !e.discando && !desligando,
    marcador: e.painel === "historico" ? 0 : Math.max(0, contarPerdidas(e.historico) - e.perdidasVistas),
  };
}

/** Chamadas recebidas e não atendidas (uma recusada não conta). */
export function contarPerdidas(historico) {
  return historico.filter((linha) => linha?.direcao === "entrada" && linha?.status === "nao_atendida").length;
}

/** O argumento `dispositivos` de tui_discar e tui_atender; texto vazio é o padrão do sistema. */
export function argumentoDispositivos({ microfone, altoFalante }) {
  return { microfone: microfone || null, alto_falante: altoFalante || null };
}

/** Um EstadoChamada legível, ou null. */
function estadoChamadaValido(resposta) {
  const r = objeto(resposta);
  return r && typeof r.fase === "string" ? r : null;
}

function mesmoEstado(a, b) {
  return (
    a.fase === b.fase &&
    a.numero === b.numero &&
    a.desde_seg === b.desde_seg &&
    a.motivo === b.motivo &&
    a.duracao_seg === b.duracao_seg
  );
}

/** Uma chamada que toca legível ({origem, nome, contato}), ou null. */
function chamadaTocandoValida(resposta) {
  const r = objeto(resposta);
  if (!r) return null;
  return { origem: texto(r.origem), nome: typeof r.nome === "string" ? r.nome : null, contato: objeto(r.contato) };
}

function mesmaChamadaTocando(a, b) {
  if (a === null || b === null) return a === b;
  return JSON.stringify(a) === JSON.stringify(b);
}

// O aviso de fim fica até o usuário agir; ações que o tiram passam por aqui.
function semAvisoDeFim(chamada) {
  return chamada.fase === FASE.encerrada ? OCIOSA : chamada;
}

function semUltimo(numero) {
  return Array.from(numero).slice(0, -1).join("");
}

function alternarPainel(e, painel) {
  if (e.painel !== painel) return { ...e, painel };
  return { ...e, painel: derivar(e).linhaAtiva ? "contato" : null };
}

/** Aplica uma ação; com o histórico aberto, as perdidas que ele mostra contam como vistas. */
export function reduzir(e, acao) {
  const novo = transicao(e, acao);
  if (novo.painel !== "historico") return novo;
  const perdidas = contarPerdidas(novo.historico);
  return perdidas === novo.perdidasVistas ? novo : { ...novo, perdidasVistas: perdidas };
}

function transicao(e, acao) {
  switch (acao.tipo) {
    // --- sondagens ---
    case "resposta_estado": {
      const r = estadoChamadaValido(acao.resposta);
      if (!r) return e;
      let novo = e;
      // O núcleo entrega o fim uma vez e depois responde "ociosa": o aviso de fim fica.
      if (!(r.fase === FASE.ociosa && e.chamada.fase === FASE.encerrada) && !mesmoEstado(e.chamada, r)) {
        novo = { ...novo, chamada: r };
      }
      // A falha de uma ação sobre a chamada (transferir, espera, mudo) não sobrevive a ela: o
      // fim pelo outro lado a tira, como o "Encerrar" da tela.
      if (derivar(e).linhaOcupada && !derivar(novo).linhaOcupada && novo.erro !== null) {
        novo = { ...novo, erro: null };
      }
      // Os controles da chamada voltam ao repouso nas telas de chamada, quando a fase muda.
      if ((r.fase === FASE.ociosa || r.fase === FASE.encerrada) && novo.contatoChamada !== null) {
        novo = { ...novo, contatoChamada: null };
      }
      return novo;
    }
    case "resposta_tocando": {
      const tocando = chamadaTocandoValida(acao.resposta);
      let novo = mesmaChamadaTocando(e.tocando, tocando) ? e : { ...e, tocando };
      // Uma chamada nova tocando com a linha livre começa do zero: a falha e o aviso de fim da
      // anterior não aparecem na tela dela nem voltam ao teclado depois dela.
      if (tocando !== null && chaveToque(tocando) !== chaveToque(e.tocando) && !derivar(e).linhaOcupada) {
        novo = { ...novo, erro: null, chamada: semAvisoDeFim(novo.chamada) };
      }
      // O contato de quem liga vira o contato da chamada, mas não por cima de uma chamada em
      // curso: quem liga durante uma discagem não é quem foi chamado.
      if (tocando?.contato && !derivar(e).linhaOcupada && !mesmaChamadaTocando(e.contatoChamada, tocando.contato)) {
        novo = { ...novo, contatoChamada: tocando.contato };
      }
      return novo;
    }
    case "numero_pendente": {
      if (typeof acao.numero !== "string" || acao.numero === "") return e;
      return { ...e, numero: acao.numero, contato: null, buscaAberta: false };
    }
    case "identificado":
      return { ...e, contato: objeto(acao.contato) };

    // --- teclado e campo ---
    case "tecla":
      return { ...e, numero: e.numero + acao.tecla, chamada: semAvisoDeFim(e.chamada), contato: null };
    case "retroceder": // Backspace da janela
      return { ...e, numero: semUltimo(e.numero), chamada: semAvisoDeFim(e.chamada), contato: null };
    case "apagar": // botão Apagar: o aviso de fim fica
      return { ...e, numero: semUltimo(e.numero), contato: null };
    case "editar":
      return { ...e, numero: limparEntradaTelefonica(acao.texto), chamada: semAvisoDeFim(e.chamada), contato: null };

    // --- discar ---
    case "discar_inicio":
      return {
        ...e,
        geracao: e.geracao + 1,
        erro: null,
        chamada: OCIOSA,
        contatoChamada: e.contato,
        discando: true,
      };
    case "discar_fim": {
      if (acao.erro !== undefined) return { ...e, discando: false, erro: String(acao.erro) };
      // A resposta sobe a geração de novo: uma consulta que saiu com a discagem em voo viu o
      // núcleo antes da tentativa ("ociosa") e não pode desfazer o "chamando".
      const r = estadoChamadaValido(acao.resposta);
      return { ...e, discando: false, chamada: r ?? e.chamada, geracao: e.geracao + 1 };
    }

    // --- o que as telas de chamada mudam no estado do discador ---
    case "definir_estado_chamada": {
      const r = estadoChamadaValido(acao.valor);
      return r ? { ...e, chamada: r } : e;
    }
    case "definir_tocando": {
      const tocando = chamadaTocandoValida(acao.valor);
      // Largar a chamada que toca (atender, recusar) derruba as respostas de tui_tocando a
      // caminho: uma delas traria a chamada de volta e a anunciaria de novo.
      if (tocando === null) return { ...e, tocando: null, geracaoToque: e.geracaoToque + 1 };
      return { ...e, tocando };
    }
    case "definir_contato_chamada":
      return { ...e, contatoChamada: objeto(acao.valor) };
    case "definir_erro":
      return { ...e, erro: acao.valor == null ? null : String(acao.valor) };
    case "elevar_geracao":
      return { ...e, geracao: e.geracao + 1 };
    case "atender_em_voo":
      return { ...e, atendendo: acao.valor === true };

    // --- painéis laterais e busca ---
    case "painel":
      return e.painel === acao.painel ? e : { ...e, painel: acao.painel ?? null };
    case "alternar_painel":
      return alternarPainel(e, acao.painel);
    case "linha_ativa":
      if (acao.ativa) return e.painel === "contato" ? e : { ...e, painel: "contato" };
      return e.painel === "contato" ? { ...e, painel: null } : e;
    case "abrir_busca":
      return { ...e, buscaAberta: true };
    case "fechar_busca":
      return { ...e, buscaAberta: false };
    case "escolher_contato": {
      const c = objeto(acao.contato);
      if (!c) return e;
      return { ...e, numero: texto(c.numero), contato: c, buscaAberta: false };
    }
    case "escolher_historico":
      return { ...e, numero: texto(acao.numero), contato: null };
    case "historico_inicio":
      return acao.comIndicador ? { ...e, historicoCarregando: true } : e;
    case "historico_resposta":
      return {
        ...e,
        historico: Array.isArray(acao.lista) ? acao.lista : [],
        historicoErro: null,
        historicoCarregando: false,
      };
    case "historico_falha":
      return { ...e, historicoErro: String(acao.erro), historicoCarregando: false };
    default:
      return e;
  }
}

/**
 * A dica da bandeja para o estado: {situacao, detalhe}, ou null enquanto uma chamada toca sem
 * linha ocupada (o anúncio do toque é quem empurra "tocando").
 */
export function situacaoBandeja(e, registrado) {
  const d = derivar(e);
  if (d.linhaOcupada) {
    const nome = e.contatoChamada?.nome;
    return { situacao: SITUACAO_BANDEJA.emChamada, detalhe: typeof nome === "string" && nome !== "" ? nome : null };
  }
  if (d.entranteVisivel) return null;
  return { situacao: registrado ? SITUACAO_BANDEJA.disponivel : SITUACAO_BANDEJA.desconectado, detalhe: null };
}

const TIPOS_NAO_TEXTO = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);

/** O foco está num campo de texto, área de texto ou lista de seleção. */
export function alvoEditavel(alvo) {
  if (!alvo || typeof alvo.tagName !== "string") return false;
  const tag = alvo.tagName.toUpperCase();
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") return !TIPOS_NAO_TEXTO.has(String(alvo.type || "text").toLowerCase());
  return Boolean(alvo.isContentEditable);
}

/**
 * A ação de uma tecla apertada na janela, ou null quando a tecla não é do discador.
 * `evento`: {key, ctrlKey, metaKey, altKey, editavel}; `contexto`: {buscaAberta, linhaAtiva}.
 * Enter devolve "discar" mesmo com o botão desabilitado: quem discar confere.
 */
export function acaoDaTecla(evento, { buscaAberta, linhaAtiva }) {
  if (buscaAberta || linhaAtiva) return null;
  if (evento.editavel || evento.ctrlKey || evento.metaKey || evento.altKey) return null;
  const k = evento.key;
  if (k === "Enter") return { tipo: "discar" };
  if (k === "Backspace") return { tipo: "retroceder" };
  if (typeof k === "string" && k.length === 1 && "0123456789*#+".includes(k)) return { tipo: "tecla", tecla: k };
  return null;
}
