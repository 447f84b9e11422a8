// O que liga o discador ao núcleo e à janela, fora do desenho: a loja do estado, as telas de
// chamada, a discagem, as quatro sondagens e o histórico enquanto o discador está na tela (do
// login ao logout, com a janela visível ou não), a identificação do número enquanto se digita, as
// teclas da janela inteira, a dica da bandeja e o painel lateral contado à moldura.
// Discador.jsx só desenha o que `usarDiscador` devolve.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { CHAVE_MIC, CHAVE_SAIDA } from "../ajustes/preferencias.js";
import { definirLinhaAtiva } from "../atualizador/linha.js";
import { useChamada } from "../chamada/index.js";
import { avisarBandeja } from "../comum/bandeja.js";
import { criarLoja } from "../comum/loja.js";
import { relogioDaPagina } from "../comum/relogio.js";
import { nucleo } from "../contrato.js";
import { acaoDaTecla, alvoEditavel, argumentoDispositivos, derivar, estadoInicial, reduzir, situacaoBandeja } from "./estado.js";
import { criarHistorico } from "./historico.js";
import { criarIdentificador } from "./identificacao.js";
import { criarSondagem } from "./sondagem.js";

export const PERIODO_ESTADO_MS = 500;
export const PERIODO_TOQUE_MS = 700;
export const PERIODO_PENDENTE_MS = 900;

function lerPreferencia(chave) {
  try {
    return globalThis.localStorage?.getItem(chave) ?? "";
  } catch {
    return "";
  }
}

/** As consultas do estado da chamada, da chamada que toca e do número pendente. */
function criarSondagens(loja, relogio) {
  const despachar = loja.despachar;
  return [
    criarSondagem({
      periodo: PERIODO_ESTADO_MS,
      relogio,
      exclusiva: true,
      geracao: () => loja.estado().geracao,
      // Com tui_discar em voo, uma consulta pode achar no núcleo o fim da tentativa (recusada
      // em milissegundos) e cair pela geração quando a resposta da discagem chega; com
      // tui_atender em voo, o fim da chamada que quem ligou desligou logo depois do atendimento.
      suspensa: () => loja.estado().discando || loja.estado().atendendo,
      pedir: () => nucleo.estadoChamada(),
      aplicar: (resposta) => despachar({ tipo: "resposta_estado", resposta }),
    }),
    criarSondagem({
      periodo: PERIODO_TOQUE_MS,
      relogio,
      geracao: () => loja.estado().geracaoToque,
      pedir: () => nucleo.tocando(),
      aplicar: (resposta) => despachar({ tipo: "resposta_tocando", resposta }),
    }),
    criarSondagem({
      periodo: PERIODO_PENDENTE_MS,
      relogio,
      semNovidade: (resposta) => typeof resposta !== "string" || resposta === "",
      pedir: () => nucleo.pendente(),
      aplicar: (numero) => despachar({ tipo: "numero_pendente", numero }),
    }),
  ];
}

/** O estado desenhado segue a loja; as sondagens e o histórico vivem enquanto o discador está na tela. */
function usarSondagens(loja, historico, relogio, setEstado) {
  useEffect(() => {
    const parar = loja.ouvir(setEstado);
    // Uma ação despachada entre o primeiro desenho e esta inscrição não fica para trás.
    setEstado(loja.estado());
    const sondagens = criarSondagens(loja, relogio);
    for (const s of sondagens) s.iniciar();
    historico.iniciar();
    return () => {
      parar();
      for (const s of sondagens) s.parar();
      historico.parar();
    };
  }, []);
}

/** Identificação do número enquanto se digita; o prazo começa na mudança do número, não no desenho seguinte. */
function usarIdentificacao(loja, relogio) {
  const identificador = useMemo(
    () =>
      criarIdentificador({
        relogio,
        consultar: (numero) => nucleo.identificar(numero),
        aoIdentificar: (contato) => loja.despachar({ tipo: "identificado", contato }),
      }),
    [],
  );
  useEffect(() => {
    let anterior = loja.estado();
    const parar = loja.ouvir((e) => {
      const mudou =
        e.numero !== anterior.numero || e.buscaAberta !== anterior.buscaAberta || (e.contato === null) !== (anterior.contato === null);
      anterior = e;
      if (mudou) identificador.atualizar({ numero: e.numero, buscaAberta: e.buscaAberta, contato: e.contato });
    });
    return () => {
      parar();
      identificador.parar();
    };
  }, []);
}

/** Teclas da janela inteira. */
function usarTeclas(loja, ligarNumero) {
  useEffect(() => {
    const aoTeclar = (evento) => {
      const atual = loja.estado();
      const acao = acaoDaTecla(
        {
          key: evento.key,
          ctrlKey: evento.ctrlKey,
          metaKey: evento.metaKey,
          altKey: evento.altKey,
          editavel: alvoEditavel(evento.target),
        },
        { buscaAberta: atual.buscaAberta, linhaAtiva: derivar(atual).linhaAtiva },
      );
      if (!acao) return;
      evento.preventDefault();
      if (acao.tipo === "discar") ligarNumero();
      else loja.despachar(acao);
    };
    window.addEventListener("keydown", aoTeclar);
    return () => window.removeEventListener("keydown", aoTeclar);
  }, []);
}

/** Dica da bandeja: ao mostrar e a cada mudança do que ela diz. */
function usarBandeja(estado, registrado) {
  const bandeja = situacaoBandeja(estado, registrado);
  const chaveBandeja = bandeja ? `${bandeja.situacao}\n${bandeja.detalhe ?? ""}` : "";
  useEffect(() => {
    if (bandeja) avisarBandeja(bandeja.situacao, bandeja.detalhe);
  }, [chaveBandeja]);
}

/**
 * O discador ligado: devolve o estado desenhado e os derivados, `despachar`, `lerEstado` (o
 * estado da loja agora), os dispositivos, o histórico, as telas de chamada (`chamada`,
 * `desligando`), `ligarNumero` e `abrirBusca`.
 */
export function usarDiscador({ registrado, aoMudarPainel, relogio = relogioDaPagina }) {
  const loja = useMemo(() => criarLoja(estadoInicial(), reduzir), []);
  const [estado, setEstado] = useState(loja.estado);
  const despachar = loja.despachar;

  // Lidos uma vez, quando o discador é montado (a cada login).
  const dispositivos = useMemo(
    () => argumentoDispositivos({ microfone: lerPreferencia(CHAVE_MIC), altoFalante: lerPreferencia(CHAVE_SAIDA) }),
    [],
  );

  const historico = useMemo(() => criarHistorico({ relogio, pedir: () => nucleo.historico(30), despachar }), []);

  // As telas de chamada: seus efeitos (anúncio do toque, tom de chamando, contato da chamada)
  // valem enquanto o discador está na tela, mesmo sem nenhuma delas à mostra. Os campos são lidos
  // da loja na hora, para uma ação que acabou de mudar o estado já ver a mudança.
  const chamada = useChamada({
    get estadoChamada() {
      return loja.estado().chamada;
    },
    definirEstadoChamada: (valor) => despachar({ tipo: "definir_estado_chamada", valor }),
    get tocando() {
      return loja.estado().tocando;
    },
    definirTocando: (valor) => despachar({ tipo: "definir_tocando", valor }),
    get contatoChamada() {
      return loja.estado().contatoChamada;
    },
    definirContatoChamada: (valor) => despachar({ tipo: "definir_contato_chamada", valor }),
    get erro() {
      return loja.estado().erro;
    },
    definirErro: (valor) => despachar({ tipo: "definir_erro", valor }),
    elevarGeracao: () => despachar({ tipo: "elevar_geracao" }),
    marcarAtendimento: (emVoo) => despachar({ tipo: "atender_em_voo", valor: emVoo }),
    dispositivos,
    atualizarHistorico: historico.atualizar,
  });
  const desligando = Boolean(chamada.encerrando);
  const desligandoAgora = useRef(desligando);
  desligandoAgora.current = desligando;
  const derivados = derivar(estado, { desligando });

  const ligarNumero = useMemo(
    () => async () => {
      const atual = loja.estado();
      const numero = atual.numero.trim();
      if (numero === "" || atual.discando || desligandoAgora.current) return;
      despachar({ tipo: "discar_inicio" });
      try {
        const resposta = await nucleo.discar(numero, dispositivos);
        despachar({ tipo: "discar_fim", resposta });
      } catch (erro) {
        despachar({ tipo: "discar_fim", erro: erro?.message ?? String(erro) });
      }
    },
    [],
  );

  usarSondagens(loja, historico, relogio, setEstado);
  usarIdentificacao(loja, relogio);
  usarTeclas(loja, ligarNumero);
  usarBandeja(estado, registrado);

  // Painel lateral: segue a linha e é contado à moldura.
  useEffect(() => {
    despachar({ tipo: "linha_ativa", ativa: derivados.linhaAtiva });
    // O diálogo de atualização não fica sobre uma chamada.
    definirLinhaAtiva(derivados.linhaAtiva);
  }, [derivados.linhaAtiva]);
  useEffect(() => () => definirLinhaAtiva(false), []);
  useEffect(() => {
    aoMudarPainel?.(estado.painel);
  }, [estado.painel]);

  const abrirBusca = () => {
    despachar({ tipo: "abrir_busca" });
    relogio.depois(() => document.querySelector(".sf-busca input")?.focus(), 30);
  };

  return {
    estado,
    derivados,
    despachar,
    lerEstado: loja.estado,
    dispositivos,
    historico,
    chamada,
    desligando,
    ligarNumero,
    abrirBusca,
  };
}
