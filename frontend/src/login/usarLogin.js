// O estado de entrada que a moldura guarda enquanto a página vive: o formulário, o método, as
// etapas do código, o segundo fator e o QR, com as operações. A moldura passa o resultado
// inteiro para `TelaLogin` e chama `limparAoSair` na saída da conta.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { API_PADRAO } from "../moldura/constantes.js";
import { criarLoja } from "../comum/loja.js";
import { relogioDaPagina } from "../comum/relogio.js";
import { invocar } from "../ponte.js";
import { criarOperacoesLogin, estadoInicialLogin } from "./estado.js";
import { gerarImagemQr } from "./imagemQr.js";
import { criarControleQr } from "./qr.js";

/**
 * `painelInicial`: o formulário lido do armazenamento (já sem senha). `aplicarConta(conta)`
 * conecta a conta e entra; rejeita com o texto de `sip_conectar`, que vira o aviso da tela.
 * `logado`: enquanto verdadeiro, a entrada por QR não roda.
 */
export function usarLogin({ painelInicial, logado, aplicarConta, apiPadrao = API_PADRAO }) {
  const aplicarRef = useRef(aplicarConta);
  aplicarRef.current = aplicarConta;

  const montado = useRef(null);
  if (montado.current === null) {
    const loja = criarLoja(estadoInicialLogin({ ...painelInicial, senha: "" }));
    const concluir = (conta) => aplicarRef.current(conta);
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

  const [estado, setEstado] = useState(loja.estado);
  useEffect(() => {
    setEstado(loja.estado());
    return loja.ouvir(setEstado);
  }, [loja]);

  // Antes da pintura: ao entrar na conta a consulta do QR cai sem esperar um quadro.
  useLayoutEffect(() => {
    controleQr.definirLogado(logado);
  }, [controleQr, logado]);
  useEffect(() => () => controleQr.desligar(), [controleQr]);

  return { ...estado, ...operacoes };
}
