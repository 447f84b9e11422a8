// A única porta da página para o aplicativo: os comandos do núcleo, as operações da janela,
// as notificações e os eventos da casca passam todos por aqui. Toda rejeição chega como um
// Error cuja mensagem é o texto em português, pronto para mostrar.

const FORA_DO_APLICATIVO = "Esta página só funciona dentro do Brivo Tui.";

function manipulador() {
  return globalThis.window?.webkit?.messageHandlers?.brivo ?? null;
}

/** Verdadeiro só quando a página roda na janela do aplicativo (a ponte existe). */
export const emAplicativo = manipulador() !== null;

function comoErro(motivo) {
  if (motivo instanceof Error) return motivo;
  return new Error(typeof motivo === "string" ? motivo : String(motivo?.message ?? motivo));
}

/**
 * Um comando com nome e argumentos; resolve com a resposta ou rejeita com o texto do erro. Os
 * nomes ficam em contrato.js, uma função por comando.
 */
export async function invocar(cmd, args = {}) {
  const ponte = manipulador();
  if (!ponte) throw new Error(FORA_DO_APLICATIVO);
  try {
    return await ponte.postMessage({ cmd, args });
  } catch (e) {
    throw comoErro(e);
  }
}

/** Uma operação da casca ("window|hide", "app|version", ...). Os nomes ficam em contrato.js. */
export function casca(operacao, args = {}) {
  return invocar(`plugin:${operacao}`, args);
}

const ouvintes = new Map();

/** Ouve um evento da casca ("resized", "created", "tema-sistema", ...); devolve quem para de ouvir. */
export function ouvir(nome, funcao) {
  if (!ouvintes.has(nome)) ouvintes.set(nome, new Set());
  ouvintes.get(nome).add(funcao);
  return () => ouvintes.get(nome)?.delete(funcao);
}

// A casca chama esta função com o nome do evento e a carga.
if (globalThis.window) {
  window.brivoEvento = (nome, carga) => {
    for (const funcao of [...(ouvintes.get(nome) ?? [])]) {
      try {
        funcao(carga);
      } catch (e) {
        console.error("[Brivo Tui] ouvinte de evento falhou:", e);
      }
    }
  };
}

export { FORA_DO_APLICATIVO };
