// A entrada por QR Code: gera a sessão no painel, desenha o código e consulta o estado a cada
// 2 s. Uma rodada para de vez quando a aba muda, um código novo é pedido, o segundo fator
// aparece ou a entrada acontece; a partir daí nenhuma resposta dela mexe na tela.

import { criarComandosNucleo } from "../contrato.js";
import { enderecoPainel, textoDoErro } from "./estado.js";

export const INTERVALO_STATUS_QR = 2000;

/** O desenho do código: 210 px, margem de 1 módulo, correção de erro M. */
export const OPCOES_IMAGEM_QR = Object.freeze({
  width: 210,
  margin: 1,
  color: Object.freeze({ dark: "#09283d", light: "#ffffff" }),
  errorCorrectionLevel: "M",
});

export const TEXTOS_QR = {
  gerando: "Gerando QR Code...",
  leia: "Leia com o app Brivo Orvento",
  autorizado: "Acesso autorizado",
  lido: "QR lido. Confirme o acesso no celular",
  expirado: "QR Code expirado",
  recusado: "Acesso recusado no celular",
  falhaGerar: "Não foi possível gerar o QR Code",
};

/**
 * Uma rodada do QR. Devolve `parar`. `gerarImagem(texto)` promete a URL data: da imagem;
 * `relogio` é o de comum/relogio.js (injetado, para os testes e para o relógio da página).
 */
export function iniciarRodadaQr({ loja, invocar, gerarImagem, concluir, endereco, relogio }) {
  const nucleo = criarComandosNucleo(invocar);
  let encerrada = false; // parada de fora ou por um estado final: nada mais é aplicado
  let temporizador = null;
  let enviadas = 0;
  let ultimaAplicada = 0; // respostas de consultas anteriores à última aplicada não contam

  function encerrar() {
    encerrada = true;
    if (temporizador !== null) {
      temporizador();
      temporizador = null;
    }
  }

  async function consultar(codigo) {
    const minha = ++enviadas;
    let resposta;
    try {
      resposta = await nucleo.estadoQr(endereco, codigo);
    } catch (erro) {
      if (encerrada || minha < ultimaAplicada) return;
      ultimaAplicada = minha;
      loja.mudar({ aviso: textoDoErro(erro) });
      return;
    }
    if (encerrada || minha < ultimaAplicada) return;
    ultimaAplicada = minha;
    const status = resposta?.status;
    if (status === "autenticado" && resposta.conta) {
      encerrar();
      loja.mudar({ statusQr: TEXTOS_QR.autorizado });
      try {
        await concluir(resposta.conta);
      } catch (erro) {
        loja.mudar({ aviso: textoDoErro(erro) });
      }
    } else if (status === "scanned") {
      loja.mudar({ statusQr: TEXTOS_QR.lido });
    } else if (status === "expired") {
      encerrar();
      loja.mudar({ statusQr: TEXTOS_QR.expirado });
    } else if (status === "denied") {
      encerrar();
      loja.mudar({ statusQr: TEXTOS_QR.recusado });
    }
  }

  loja.mudar({ aviso: null, sessaoQr: null, imagemQr: "", statusQr: TEXTOS_QR.gerando });

  (async () => {
    let sessao;
    let imagem;
    try {
      sessao = await nucleo.gerarQr(endereco);
      if (encerrada) return;
      imagem = await gerarImagem(String(sessao?.conteudo ?? ""));
    } catch (erro) {
      if (!encerrada) loja.mudar({ statusQr: TEXTOS_QR.falhaGerar, aviso: textoDoErro(erro) });
      return;
    }
    if (encerrada) return;
    loja.mudar({ sessaoQr: sessao, imagemQr: imagem, statusQr: TEXTOS_QR.leia });
    const codigo = sessao.codigo;
    temporizador = relogio.repetir(() => {
      consultar(codigo);
    }, INTERVALO_STATUS_QR);
  })();

  return encerrar;
}

/**
 * Decide quando a rodada corre: com o método "qr", sem segundo fator pendente e fora da conta.
 * Ouve a loja e age na mesma hora em que ela muda (trocar de aba para a consulta sem esperar
 * um quadro); cada geração nova ou endereço novo do painel começa outra rodada.
 */
export function criarControleQr({ loja, invocar, gerarImagem, concluir, apiPadrao, relogio }) {
  let logado = false;
  let chaveAtual = null;
  let parar = null;

  function avaliar() {
    const e = loja.estado();
    const ativo = e.metodo === "qr" && !e.tempToken2fa && !logado;
    const chave = ativo ? `${e.geracaoQr}\u0000${e.painel.base_url}` : null;
    if (chave === chaveAtual) return;
    if (parar) parar();
    parar = null;
    chaveAtual = chave;
    if (ativo) {
      parar = iniciarRodadaQr({
        loja,
        invocar,
        gerarImagem,
        concluir,
        endereco: enderecoPainel(e.painel, apiPadrao),
        relogio,
      });
    }
  }

  const pararDeOuvir = loja.ouvir(avaliar);

  return {
    definirLogado(valor) {
      logado = Boolean(valor);
      avaliar();
    },
    avaliar,
    desligar() {
      pararDeOuvir();
      if (parar) parar();
      parar = null;
      chaveAtual = null;
    },
  };
}
