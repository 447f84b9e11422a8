// A tela de quem entrou: a coluna (chamada recebida, chamada, busca ou teclado) com as abas
// embaixo, e o painel lateral ao lado. Consulta o núcleo em quatro sondagens enquanto está na
// tela (do login ao logout, com a janela visível ou não) e mantém a dica da bandeja.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { ConfiguracaoAudio } from "../ajustes/ConfiguracaoAudio.jsx";
import { LogSip } from "../ajustes/LogSip.jsx";
import { VersaoDoApp } from "../ajustes/VersaoDoApp.jsx";
import { definirLinhaAtiva } from "../atualizador/linha.js";
import { TelaChamada, TelaChamadaRecebida, useChamada } from "../chamada/index.js";
import { BuscaContatos } from "../contatos/BuscaContatos.jsx";
import { PainelHistorico } from "../contatos/PainelHistorico.jsx";
import { PerfilContato } from "../contatos/PerfilContato.jsx";
import { Icone } from "../icones.jsx";
import { invocar } from "../ponte.js";
import { Abas } from "./Abas.jsx";
import { avisarBandeja } from "./bandeja.js";
import { acaoDaTecla, alvoEditavel, argumentoDispositivos, derivar, estadoInicial, reduzir, situacaoBandeja } from "./estado.js";
import { criarHistorico } from "./historico.js";
import { criarIdentificador } from "./identificacao.js";
import { criarLoja } from "./loja.js";
import { relogioDaPagina } from "./relogio.js";
import { criarSondagem } from "./sondagem.js";
import { TelaDiscador } from "./TelaDiscador.jsx";

export const CHAVE_MIC = "brivo-tui.microfone";
export const CHAVE_SAIDA = "brivo-tui.altofalante";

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

function PainelLateral({ painel, props }) {
  const { estado, derivados } = props;
  if (painel === "contato") {
    const contato = derivados.entranteVisivel ? estado.tocando.contato : estado.contatoChamada;
    return (
      <PerfilContato
        {...props}
        contato={contato}
        numero={derivados.numeroLinha || estado.numero}
        emChamada={derivados.linhaOcupada}
      />
    );
  }
  if (painel === "historico") return <PainelHistorico {...props} />;
  if (painel === "ajustes") {
    return (
      <div class="sf-ajustes">
        <ConfiguracaoAudio {...props} />
        <LogSip {...props} />
        <VersaoDoApp {...props} />
        <button type="button" class="botao-perigo-outline" onClick={props.desconectar}>
          <Icone nome="sair" tamanho={16} />
          Desconectar e voltar ao login
        </button>
      </div>
    );
  }
  return null;
}

export function Discador({ registrado, tema, preferenciaTema, escolherTema, desconectar, aoMudarPainel, relogio = relogioDaPagina }) {
  const loja = useMemo(() => criarLoja(reduzir, estadoInicial()), []);
  const [estado, setEstado] = useState(loja.estado);
  const despachar = loja.despachar;

  // Lidos uma vez, quando o discador é montado (a cada login).
  const dispositivos = useMemo(
    () => argumentoDispositivos({ microfone: lerPreferencia(CHAVE_MIC), altoFalante: lerPreferencia(CHAVE_SAIDA) }),
    [],
  );

  const historico = useMemo(
    () => criarHistorico({ relogio, pedir: () => invocar("painel_historico", { quantidade: 30 }), despachar }),
    [],
  );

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
        const resposta = await invocar("tui_discar", { numero, dispositivos });
        despachar({ tipo: "discar_fim", resposta });
      } catch (erro) {
        despachar({ tipo: "discar_fim", erro: erro?.message ?? String(erro) });
      }
    },
    [],
  );

  // As sondagens e o histórico vivem enquanto o discador está na tela.
  useEffect(() => {
    const parar = loja.ouvir(setEstado);
    // Uma ação despachada entre o primeiro desenho e esta inscrição não fica para trás.
    setEstado(loja.estado());
    const sondagens = [
      criarSondagem({
        periodo: PERIODO_ESTADO_MS,
        relogio,
        exclusiva: true,
        geracao: () => loja.estado().geracao,
        // Com tui_discar em voo, uma consulta pode achar no núcleo o fim da tentativa (recusada
        // em milissegundos) e cair pela geração quando a resposta da discagem chega; com
        // tui_atender em voo, o fim da chamada que quem ligou desligou logo depois do atendimento.
        suspensa: () => loja.estado().discando || loja.estado().atendendo,
        pedir: () => invocar("tui_estado_chamada"),
        aplicar: (resposta) => despachar({ tipo: "resposta_estado", resposta }),
      }),
      criarSondagem({
        periodo: PERIODO_TOQUE_MS,
        relogio,
        geracao: () => loja.estado().geracaoToque,
        pedir: () => invocar("tui_tocando"),
        aplicar: (resposta) => despachar({ tipo: "resposta_tocando", resposta }),
      }),
      criarSondagem({
        periodo: PERIODO_PENDENTE_MS,
        relogio,
        semNovidade: (resposta) => typeof resposta !== "string" || resposta === "",
        pedir: () => invocar("tui_pendente"),
        aplicar: (numero) => despachar({ tipo: "numero_pendente", numero }),
      }),
    ];
    for (const s of sondagens) s.iniciar();
    historico.iniciar();
    return () => {
      parar();
      for (const s of sondagens) s.parar();
      historico.parar();
    };
  }, []);

  // Identificação do número enquanto se digita.
  const identificador = useMemo(
    () =>
      criarIdentificador({
        relogio,
        consultar: (numero) => invocar("tui_identificar", { numero }),
        aoIdentificar: (contato) => despachar({ tipo: "identificado", contato }),
      }),
    [],
  );
  // O prazo começa na mudança do número, não no desenho seguinte: a loja avisa na hora.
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

  // Teclas da janela inteira.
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
      else despachar(acao);
    };
    window.addEventListener("keydown", aoTeclar);
    return () => window.removeEventListener("keydown", aoTeclar);
  }, []);

  // Dica da bandeja: ao mostrar e a cada mudança do que ela diz.
  const bandeja = situacaoBandeja(estado, registrado);
  const chaveBandeja = bandeja ? `${bandeja.situacao}\n${bandeja.detalhe ?? ""}` : "";
  useEffect(() => {
    if (bandeja) avisarBandeja(bandeja.situacao, bandeja.detalhe);
  }, [chaveBandeja]);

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
    relogio.agendar(() => document.querySelector(".sf-busca input")?.focus(), 30);
  };

  const props = {
    estado,
    derivados,
    desligando,
    despachar,
    lerEstado: loja.estado,
    dispositivos,
    atualizarHistorico: historico.atualizar,
    tema,
    preferenciaTema,
    escolherTema,
    desconectar,
  };

  let vista;
  if (derivados.vista === "entrante") vista = <TelaChamadaRecebida chamada={chamada} />;
  else if (derivados.vista === "chamada") vista = <TelaChamada chamada={chamada} />;
  else if (derivados.vista === "busca") vista = <BuscaContatos {...props} />;
  else vista = <TelaDiscador {...props} aoDiscar={ligarNumero} aoBuscar={abrirBusca} />;

  return (
    <div class="sf-conteudo">
      <div class="sf-coluna">
        {vista}
        <Abas estado={estado} derivados={derivados} despachar={despachar} />
      </div>
      {estado.painel !== null && (
        <aside class="sf-lateral">
          <PainelLateral painel={estado.painel} props={props} />
        </aside>
      )}
    </div>
  );
}

export default Discador;
