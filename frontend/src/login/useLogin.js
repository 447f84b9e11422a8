// O estado de entrada que a moldura guarda enquanto a página vive: o formulário (lido do
// armazenamento local), o método, as etapas do código, o segundo fator e o QR. A moldura chama
// `useLogin(aplicarConta, logado)` e passa o resultado inteiro para `TelaLogin`.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { invocar } from "../ponte.js";
import { API_PADRAO } from "./configuracao.js";
import {
  criarLoja,
  criarOperacoesLogin,
  estadoInicialLogin,
  lerPainelSalvo,
  salvarPainel,
} from "./estado.js";
import { gerarImagemQr } from "./imagemQr.js";
import { criarControleQr } from "./qr.js";

function armazenamentoLocal() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const relogioDaPagina = {
  setInterval: (f, ms) => setInterval(f, ms),
  clearInterval: (id) => clearInterval(id),
};

/**
 * `aplicarConta(conta)` conecta a conta e entra (rejeita com o texto de `sip_conectar`).
 * Depois dele o formulário é guardado com a senha vazia. Devolve o estado da tela de entrada
 * com as operações, nos nomes que `TelaLogin` recebe, e `redefinirAoSair` para a saída.
 */
export function useLogin(aplicarConta, logado, apiPadrao = API_PADRAO) {
  const aplicarRef = useRef(aplicarConta);
  aplicarRef.current = aplicarConta;

  const montado = useRef(null);
  if (montado.current === null) {
    const armazenamento = armazenamentoLocal();
    const loja = criarLoja(estadoInicialLogin(lerPainelSalvo(armazenamento, apiPadrao)));
    const concluir = async (conta) => {
      await aplicarRef.current(conta);
      salvarPainel(armazenamento, loja.obter().painel);
    };
    const operacoes = criarOperacoesLogin({ loja, invocar, concluir, apiPadrao });
    const controleQr = criarControleQr({
      loja,
      invocar,
      gerarImagem: gerarImagemQr,
      concluir,
      apiPadrao,
      relogio: relogioDaPagina,
    });
    montado.current = { loja, operacoes, controleQr };
  }
  const { loja, operacoes, controleQr } = montado.current;

  const [estado, setEstado] = useState(loja.obter);
  useEffect(() => {
    setEstado(loja.obter());
    return loja.ouvir(setEstado);
  }, [loja]);

  useLayoutEffect(() => {
    controleQr.definirLogado(logado);
  }, [controleQr, logado]);
  useEffect(() => () => controleQr.desligar(), [controleQr]);

  const { tratarRespostaLogin: _interna, ...expostas } = operacoes;
  return { ...estado, ...expostas };
}
