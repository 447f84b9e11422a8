// O estado e os efeitos das telas de chamada, somados ao estado do discador.
//
// Contrato com o discador, que é dono do estado dele e chama `useChamada(d)` uma vez por desenho,
// enquanto estiver na tela (os efeitos valem mesmo quando nenhuma das duas telas aparece):
//   d.estadoChamada, d.definirEstadoChamada(v)    o EstadoChamada mostrado
//   d.tocando, d.definirTocando(v)                a chamada que toca ({origem, nome, contato}) ou null;
//                                                 definirTocando(null) de atender/recusar também
//                                                 deve descartar respostas de tui_tocando a caminho
//   d.contatoChamada, d.definirContatoChamada(v)  o contato da chamada em curso
//   d.erro, d.definirErro(v)                      o texto da falha da última ação
//   d.elevarGeracao()                             a geração da consulta do estado da chamada
//   d.dispositivos                                o argumento {microfone, alto_falante}
//   d.atualizarHistorico(comIndicador)            opcional (painel de histórico)
// Devolve `chamada`: o estado desta tela (mudo, emEspera, esperaEmVoo, tecladoAberto,
// transferenciaAberta, destino, encerrando), as ações, e os campos de `d` que as telas desenham.
// O discador lê `chamada.encerrando` (aviso "Encerrando chamada", ligar desabilitado) e pode chamar
// `chamada.reiniciarControles()` quando a consulta responde "ociosa" ou "encerrada" (esta tela
// também os reinicia quando a fase muda para uma delas).

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { avisarBandeja } from "../comum/bandeja.js";
import { formatarNumero } from "../comum/numero.js";
import { FASE } from "../contrato.js";
import { casca, emAplicativo, invocar } from "../ponte.js";
import { iniciarChamando, iniciarToque, notificarNovaChamada, pararChamando, pararToque } from "../toques/index.js";
import { anunciarToque, buscarContatoAtual, CONTROLES_EM_REPOUSO, criarAcoesChamada, levantarJanela } from "./acoes.js";
import { chaveToque, linhaOcupada } from "./logica.js";

const DO_DISCADOR = {
  estadoChamada: "definirEstadoChamada",
  tocando: "definirTocando",
  contatoChamada: "definirContatoChamada",
  erro: "definirErro",
};

const INICIAL = {
  mudo: false,
  emEspera: false,
  esperaEmVoo: false,
  tecladoAberto: false,
  transferenciaAberta: false,
  destino: "",
  encerrando: false,
};

export function useChamada(d) {
  const [, redesenhar] = useState(0);
  const proprio = useRef(INICIAL);
  const discador = useRef(d);
  discador.current = d;
  const ultimaChave = useRef(null);

  const ctx = useMemo(
    () => ({
      invocar,
      ler: () => {
        const { tocando, estadoChamada, contatoChamada, dispositivos } = discador.current;
        return { tocando, estadoChamada, contatoChamada, dispositivos, ...proprio.current };
      },
      // o estado desta tela muda na hora (a leitura seguinte já o vê: a espera é de um pedido por vez)
      definir(parcial) {
        let meu = null;
        for (const [chave, valor] of Object.entries(parcial)) {
          if (chave in DO_DISCADOR) discador.current[DO_DISCADOR[chave]](valor);
          else (meu ??= {})[chave] = valor;
        }
        if (meu) {
          proprio.current = { ...proprio.current, ...meu };
          redesenhar((n) => n + 1);
        }
      },
      elevarGeracao: () => discador.current.elevarGeracao(),
      marcarAtendimento: (emVoo) => discador.current.marcarAtendimento?.(emVoo),
      atualizarHistorico: (comIndicador) => discador.current.atualizarHistorico?.(comIndicador),
      pararToque,
    }),
    [],
  );
  const acoes = useMemo(() => criarAcoesChamada(ctx), [ctx]);

  // Anúncio da chamada que toca: a cada chave nova; a troca de chave e a saída do discador
  // param o toque antes de tudo.
  const chave = chaveToque(d.tocando);
  useEffect(() => {
    const anuncio = {
      ultima: ultimaChave.current,
      formatarNumero,
      iniciarToque,
      pararToque,
      notificarNovaChamada,
      avisarBandeja,
      levantarJanela: () => (emAplicativo ? levantarJanela(casca) : undefined),
    };
    anunciarToque(anuncio, discador.current.tocando);
    ultimaChave.current = anuncio.ultima;
    return () => pararToque();
  }, [chave]);

  // Tom de chamando enquanto a chamada feita toca do outro lado.
  const fase = d.estadoChamada?.fase;
  useEffect(() => {
    if (fase === FASE.chamando) iniciarChamando();
    else pararChamando();
  }, [fase]);
  useEffect(() => () => pararChamando(), []);

  // Controles em repouso quando a chamada acaba.
  useEffect(() => {
    if (fase === FASE.ociosa || fase === FASE.encerrada) ctx.definir(CONTROLES_EM_REPOUSO);
  }, [fase]);

  // Contato da chamada em curso, quando a linha está ocupada e ninguém o conhece.
  const ocupada = linhaOcupada(d.estadoChamada);
  const semContato = !d.contatoChamada;
  useEffect(() => {
    if (!ocupada || !semContato) return undefined;
    let valida = true;
    buscarContatoAtual(ctx, () => valida);
    return () => {
      valida = false;
    };
  }, [ocupada, semContato]);

  const p = proprio.current;
  return {
    ...p,
    ...acoes,
    estadoChamada: d.estadoChamada,
    tocando: d.tocando,
    contatoChamada: d.contatoChamada,
    erro: d.erro,
    definirDestino: (destino) => ctx.definir({ destino }),
    alternarTeclado: () => ctx.definir({ tecladoAberto: !proprio.current.tecladoAberto }),
    alternarTransferencia: () => ctx.definir({ transferenciaAberta: !proprio.current.transferenciaAberta }),
    reiniciarControles: () => ctx.definir(CONTROLES_EM_REPOUSO),
  };
}
