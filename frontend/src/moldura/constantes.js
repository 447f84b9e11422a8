// Constantes da moldura da página: a conta antes de qualquer login, as escolhas de transporte,
// o prazo da restauração e as chaves do armazenamento local (todas começam com "brivo-tui.").

/** A conta mantida antes de qualquer login. */
export const CONTA_VAZIA = Object.freeze({
  servidor: "",
  porta: 5060,
  usuario: "",
  senha: "",
  dominio: "",
  expira: 300,
});

/** Escolhas do transporte local; o id vazio devolve a escolha ao painel. */
export const TRANSPORTES = Object.freeze([
  { id: "", rotulo: "Do painel" },
  { id: "auto", rotulo: "Automático" },
  { id: "udp", rotulo: "UDP" },
  { id: "tcp", rotulo: "TCP" },
  { id: "tls", rotulo: "TLS" },
]);

/**
 * Endereço padrão do painel quando o formulário de login não traz nenhum. É um ajuste do build:
 * vem de VITE_BRIVO_API_PADRAO (frontend/.env, ou do ambiente de quem roda o build). Fora do
 * Vite (os testes em node) não há import.meta.env e o valor fica vazio.
 */
export const API_PADRAO = import.meta.env?.VITE_BRIVO_API_PADRAO ?? "";

/** A restauração da sessão salva espera no máximo isto; o núcleo segue com ela depois. */
export const LIMITE_RESTAURACAO = 25_000;
export const MENSAGEM_LIMITE_RESTAURACAO = "A abertura da sessão salva demorou demais.";

export const CHAVE_TRANSPORTE = "brivo-tui.transporte-local";
export const CHAVE_PAINEL = "brivo-tui.painel";
export const CHAVE_TEMA = "brivo-tui.tema";

/** Transportes que o armazenamento pode guardar; qualquer outro texto vale como "Do painel". */
export const TRANSPORTES_GUARDAVEIS = Object.freeze(["auto", "udp", "tcp", "tls"]);
