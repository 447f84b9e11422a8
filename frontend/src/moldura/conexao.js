// A conexão do ramal vista pela página: conectar é de um voo só (a trava é lida na hora, sem
// esperar o Preact), e as respostas da sondagem de sip_estado só valem quando nenhuma conexão
// está em voo e quando são mais novas que o último estado aplicado. Sem relógio: quem chama
// decide quando sondar.
import { criarComandosNucleo, REGISTRO } from "../contrato.js";

/**
 * `invocar(cmd, args)` chama o núcleo; `definirRegistro(estado)` e `definirConectando(bool)`
 * levam o estado para a tela.
 */
export function criarConexao({ invocar, definirRegistro, definirConectando = () => {} }) {
  const nucleo = criarComandosNucleo(invocar);
  let trava = false;
  // Cada sondagem leva um número; só vale a resposta mais nova que a última aplicada. Aplicar o
  // desfecho de uma conexão também conta: uma sondagem que saiu antes dele traz um estado velho
  // (o de antes ou o de durante a conexão) e não pode desfazer o resultado dela.
  let enviadas = 0;
  let ultimaAplicada = 0;

  function aplicar(estado) {
    ultimaAplicada = enviadas;
    definirRegistro(estado);
  }

  return {
    /** Verdadeiro enquanto um sip_conectar está em voo. */
    get conectando() {
      return trava;
    },

    /**
     * Conecta a conta e devolve o EstadoRegistro da resposta, ou null sem fazer nada quando já
     * há uma conexão em voo. A falha rejeita com o texto do núcleo. Quem chama decide o que
     * fazer com a resposta (aplicarResposta, aplicarFalha).
     */
    async conectarSip(conta) {
      if (trava) return null;
      trava = true;
      definirConectando(true);
      aplicar({ estado: REGISTRO.conectando });
      try {
        return await nucleo.conectarSip(conta);
      } finally {
        trava = false;
        definirConectando(false);
      }
    },

    /** A resposta de uma conexão vira o estado do registro (uma resposta nula não muda nada). */
    aplicarResposta(estado) {
      if (estado != null) aplicar(estado);
    },

    /** Uma conexão que falhou: o texto do erro vira o motivo, palavra por palavra. */
    aplicarFalha(erro) {
      aplicar({ estado: REGISTRO.falha, motivo: erro instanceof Error ? erro.message : String(erro) });
    },

    /** Um desligamento pela própria página (o logout). */
    aplicarDesconectado() {
      aplicar({ estado: REGISTRO.desconectado });
    },

    /** Um tique da sondagem: cada um manda o próprio pedido; a falha é ignorada. */
    async sondar() {
      const numero = ++enviadas;
      let estado;
      try {
        estado = await nucleo.estadoSip();
      } catch {
        return;
      }
      if (trava || numero <= ultimaAplicada || estado == null) return;
      ultimaAplicada = numero;
      definirRegistro(estado);
    },
  };
}

/**
 * Reconecta a conta: nada quando não há central; o transporte é o dado, senão o local, e
 * quando há um ele substitui o da conta. A resposta ou a falha viram o estado do registro.
 */
export async function reconectarSip(conexao, conta, transporteLocal, transporte) {
  if (!conta?.servidor) return;
  const escolhido = transporte || transporteLocal;
  const alvo = escolhido ? { ...conta, transporte: escolhido } : conta;
  try {
    conexao.aplicarResposta(await conexao.conectarSip(alvo));
  } catch (e) {
    conexao.aplicarFalha(e);
  }
}
