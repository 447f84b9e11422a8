// A conexão do ramal vista pela página: conectar é de um voo só (a trava é lida na hora, sem
// esperar o Preact), e as respostas da sondagem de sip_estado só valem quando nenhuma conexão
// está em voo e quando são mais novas que o último estado aplicado. A sondagem regular é de quem
// chama; aqui fica só o acompanhamento logo depois de uma conexão.
import { criarComandosNucleo, REGISTRO } from "../contrato.js";

/**
 * Quando sip_conectar responde "conectando" (numa conta de transporte fixo o registro acabou de
 * começar), o REGISTER se resolve em milissegundos, mas a sondagem regular só o veria no tique
 * seguinte, até 1,5 s depois: a página pergunta de novo nestes intervalos, enquanto a resposta
 * for "conectando". Somam um período da sondagem regular, que segue depois.
 */
export const ACOMPANHAMENTO_MS = Object.freeze([100, 200, 400, 800]);

/**
 * `invocar(cmd, args)` chama o núcleo; `definirRegistro(estado)` e `definirConectando(bool)`
 * levam o estado para a tela; `depois(funcao, ms)` (o do relógio da página, que devolve quem
 * cancela) agenda o acompanhamento de uma conexão; sem ele, só a sondagem regular vê o registro.
 */
export function criarConexao({ invocar, definirRegistro, definirConectando = () => {}, depois = null }) {
  const nucleo = criarComandosNucleo(invocar);
  let trava = false;
  // Cada sondagem leva um número; só vale a resposta mais nova que a última aplicada. Aplicar o
  // desfecho de uma conexão também conta: uma sondagem que saiu antes dele traz um estado velho
  // (o de antes ou o de durante a conexão) e não pode desfazer o resultado dela.
  let enviadas = 0;
  let ultimaAplicada = 0;
  let pararAcompanhamento = () => {};

  function aplicar(estado) {
    pararAcompanhamento();
    ultimaAplicada = enviadas;
    definirRegistro(estado);
  }

  /** Um pedido de sip_estado; devolve o estado que aplicou, ou null quando a resposta não valeu. */
  async function consultarEstado() {
    const numero = ++enviadas;
    let estado;
    try {
      estado = await nucleo.estadoSip();
    } catch {
      return null;
    }
    if (trava || numero <= ultimaAplicada || estado == null) return null;
    ultimaAplicada = numero;
    definirRegistro(estado);
    return estado;
  }

  function acompanhar(passo) {
    if (depois === null || passo >= ACOMPANHAMENTO_MS.length) return;
    pararAcompanhamento = depois(async () => {
      pararAcompanhamento = () => {};
      const estado = await consultarEstado();
      if (estado?.estado === REGISTRO.conectando) acompanhar(passo + 1);
    }, ACOMPANHAMENTO_MS[passo]);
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

    /**
     * A resposta de uma conexão vira o estado do registro (uma resposta nula não muda nada);
     * "conectando" é acompanhado até o desfecho.
     */
    aplicarResposta(estado) {
      if (estado == null) return;
      aplicar(estado);
      if (estado.estado === REGISTRO.conectando) acompanhar(0);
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
      await consultarEstado();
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
