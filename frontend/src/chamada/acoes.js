// As ações das telas de chamada (atender, recusar, encerrar, mudo, espera, dígito, transferência),
// o anúncio de uma chamada que toca e a busca do contato da chamada em curso.
//
// Tudo chega por `ctx`, para rodar igual na página e nos testes:
//   invocar(cmd, args)      comando do núcleo; rejeita com o texto do erro
//   ler()                   o estado de agora: { tocando, estadoChamada, contatoChamada, dispositivos,
//                           mudo, emEspera, esperaEmVoo, destino }
//   definir(parcial)        muda o estado (do discador: estadoChamada, tocando, contatoChamada, erro;
//                           desta tela: mudo, emEspera, esperaEmVoo, tecladoAberto,
//                           transferenciaAberta, destino, encerrando); a leitura seguinte já o vê
//   elevarGeracao()         descarta a resposta de consulta do estado da chamada que estava a caminho
//   atualizarHistorico(comIndicador)
//   pararToque()
// Uma falha vira o erro com o texto do comando, sem mudança.

import { criarComandosCasca, criarComandosNucleo, FASE, SITUACAO_BANDEJA } from "../contrato.js";
import { chaveToque, dadosNotificacao, decidirAnuncio, nomeChamador } from "./logica.js";

const textoDe = (e) => (e instanceof Error ? e.message : String(e));

export const CONTROLES_EM_REPOUSO = { mudo: false, emEspera: false, tecladoAberto: false, transferenciaAberta: false };

export function criarAcoesChamada(ctx) {
  const { ler, definir } = ctx;
  const nucleo = criarComandosNucleo(ctx.invocar);
  const historico = () => ctx.atualizarHistorico?.(false);

  async function atenderChamada() {
    const { tocando, dispositivos } = ler();
    // como o discar e o desligar: a consulta do estado que estava a caminho ("ociosa", de antes do
    // atendimento) não desfaz a chamada atendida
    ctx.elevarGeracao();
    definir({ erro: null });
    ctx.pararToque();
    if (tocando?.contato) definir({ contatoChamada: tocando.contato });
    // A consulta do estado espera o atendimento: o fim de uma chamada desligada logo depois dele
    // o núcleo entrega uma vez só, e a resposta que o trouxesse cairia pela geração abaixo.
    ctx.marcarAtendimento?.(true);
    try {
      const estado = await nucleo.atender(dispositivos);
      ctx.elevarGeracao();
      // Uma consulta que saiu durante o atendimento responde "ociosa" e limpa o contato: ele
      // volta com a chamada atendida.
      definir({ estadoChamada: estado, tocando: null, ...(tocando?.contato ? { contatoChamada: tocando.contato } : {}) });
    } catch (e) {
      // o núcleo também soltou a chamada que não atendeu: a próxima da fila vem na próxima consulta
      definir({ erro: textoDe(e), tocando: null });
    } finally {
      ctx.marcarAtendimento?.(false);
    }
  }

  async function recusarChamada() {
    definir({ erro: null });
    ctx.pararToque();
    try {
      await nucleo.recusar();
    } catch (e) {
      definir({ erro: textoDe(e) });
    }
    definir({ tocando: null, contatoChamada: null });
    historico();
  }

  async function encerrarChamada() {
    ctx.elevarGeracao();
    definir({
      erro: null,
      encerrando: true,
      estadoChamada: { fase: FASE.ociosa },
      contatoChamada: null,
      ...CONTROLES_EM_REPOUSO,
      esperaEmVoo: false,
    });
    try {
      await nucleo.desligar();
      historico();
    } catch (e) {
      definir({ erro: textoDe(e) });
    } finally {
      definir({ encerrando: false });
    }
  }

  async function alternarMudo() {
    try {
      const mudo = await nucleo.mudo(!ler().mudo);
      definir({ mudo: mudo === true });
    } catch (e) {
      definir({ erro: textoDe(e) });
    }
  }

  async function alternarEspera() {
    const { esperaEmVoo, emEspera } = ler();
    if (esperaEmVoo) return;
    definir({ erro: null, esperaEmVoo: true });
    try {
      const resposta = await nucleo.espera(!emEspera);
      definir({ emEspera: resposta === true });
    } catch (e) {
      definir({ erro: textoDe(e) });
    } finally {
      definir({ esperaEmVoo: false });
    }
  }

  async function enviarDigito(digito) {
    try {
      await nucleo.dtmf(digito);
    } catch (e) {
      definir({ erro: textoDe(e) });
    }
  }

  async function transferirChamada() {
    const destino = (ler().destino ?? "").trim();
    if (!destino) return;
    try {
      await nucleo.transferir(destino);
      ctx.elevarGeracao(); // a consulta a caminho ainda traria a chamada transferida de volta
      // a falha de uma tentativa anterior de transferir não fica no teclado depois da que deu certo
      definir({ erro: null, transferenciaAberta: false, destino: "", estadoChamada: { fase: FASE.ociosa }, contatoChamada: null });
    } catch (e) {
      definir({ erro: textoDe(e) });
    }
  }

  return { atenderChamada, recusarChamada, encerrarChamada, alternarMudo, alternarEspera, enviarDigito, transferirChamada };
}

/**
 * O contato da chamada em curso, pedido ao núcleo uma vez enquanto a linha está ocupada sem
 * contato conhecido. `valida()` diz se a busca ainda vale (nada mudou desde o pedido: a linha
 * continua ocupada e ninguém pôs um contato); a resposta de uma busca vencida é descartada.
 */
export async function buscarContatoAtual({ invocar, definir }, valida) {
  try {
    const contato = await criarComandosNucleo(invocar).contatoAtual();
    if (contato && valida()) definir({ contatoChamada: contato });
  } catch {
    // sem contato: a tela mostra o número
  }
}

/**
 * Anuncia a chamada que toca quando a chave do toque muda. `anuncio`: { ultima } (a última chave
 * anunciada, guardada entre chamadas) e as saídas: iniciarToque, pararToque,
 * notificarNovaChamada(dados), avisarBandeja(situacao, detalhe), levantarJanela(), e o
 * formatador formatarNumero.
 */
export function anunciarToque(anuncio, tocando) {
  const { ultima, acoes } = decidirAnuncio(chaveToque(tocando), anuncio.ultima);
  anuncio.ultima = ultima;
  for (const acao of acoes) {
    if (acao === "pararToque") anuncio.pararToque();
    else if (acao === "iniciarToque") anuncio.iniciarToque();
    else if (acao === "notificar") {
      Promise.resolve()
        .then(() => anuncio.notificarNovaChamada(dadosNotificacao(tocando, anuncio)))
        .catch(() => {});
    } else if (acao === "bandeja") anuncio.avisarBandeja(SITUACAO_BANDEJA.tocando, nomeChamador(tocando));
    else if (acao === "levantarJanela") anuncio.levantarJanela();
  }
}

/** Mostra, desminimiza e foca a janela, cada passo depois do anterior dar certo; falha encerra em silêncio. */
export function levantarJanela(casca) {
  const janela = criarComandosCasca(casca);
  return janela
    .mostrarJanela()
    .then(() => janela.desminimizarJanela())
    .then(() => janela.focarJanela())
    .catch(() => {});
}
