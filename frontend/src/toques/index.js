// Toques, tom de chamando e notificação de chamada recebida, ligados à página de verdade: os
// arquivos da pasta de toques (servidos pelo build), o <audio> da página, a síntese de áudio e a
// notificação da casca (dentro do aplicativo) ou a da página (fora dele).

import { relogioDaPagina } from "../comum/relogio.js";
import { casca, emAplicativo } from "../ponte.js";
import { montarToques } from "./lista.js";
import { criarNotificacoes } from "./notificacao.js";
import { criarSons } from "./sons.js";

export { METADADOS } from "./lista.js";
export { CHAVE_CHAMANDO, CHAVE_NOTIFICACOES, CHAVE_SOM_HABILITADO, CHAVE_TOQUE } from "./preferencias.js";

/** Os toques que a página leva, montados uma vez quando ela carrega. */
export const TOQUES = montarToques(
  import.meta.glob("../assets/toques/*", { eager: true, query: "?url", import: "default" }),
);

function armazenamentoLocal() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Os bytes de cada arquivo viram um Blob uma vez; a URL blob: vale pela vida da página.
const urlsBlob = new Map();

function carregarUrl(url) {
  if (!urlsBlob.has(url)) {
    const promessa = fetch(url)
      .then((resposta) => {
        if (!resposta.ok) throw new Error(`toque indisponível (${resposta.status})`);
        return resposta.arrayBuffer();
      })
      .then((bytes) => URL.createObjectURL(new Blob([bytes], { type: "audio/wav" })));
    promessa.catch(() => urlsBlob.delete(url)); // a próxima vez tenta de novo
    urlsBlob.set(url, promessa);
  }
  return urlsBlob.get(url);
}

const sons = criarSons({
  toques: TOQUES,
  armazenamento: armazenamentoLocal(),
  carregarUrl,
  criarAudio: (url) => new Audio(url),
  relogio: relogioDaPagina,
  criarContextoAudio: () => new (globalThis.AudioContext || globalThis.webkitAudioContext)(),
});

const notificacoes = criarNotificacoes({
  emAplicativo,
  casca,
  Notificacao: globalThis.Notification,
  armazenamento: armazenamentoLocal(),
});

export const {
  toqueSelecionado,
  somHabilitado,
  tomChamandoHabilitado,
  iniciarToque,
  ouvirToque,
  pararToque,
  iniciarChamando,
  pararChamando,
} = sons;

export const { notificacoesHabilitadas, garantirPermissaoNotificacoes, notificarNovaChamada } = notificacoes;
