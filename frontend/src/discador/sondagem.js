// As consultas periódicas do discador. Cada pedido leva um número de sequência e só uma
// resposta mais nova que a última aplicada vale: uma resposta atrasada nunca desfaz um estado
// mais recente (a sondagem do toque não é exclusiva, e uma resposta velha fora de ordem
// anunciaria de novo uma chamada que já foi atendida).

/** Sequência de pedidos: `novo()` numera um pedido, `aceitar(n)` diz se a resposta dele vale. */
export function criarGuarda() {
  let enviados = 0;
  let aplicado = 0;
  return {
    novo: () => ++enviados,
    aceitar(n) {
      if (n <= aplicado) return false;
      aplicado = n;
      return true;
    },
    /** Torna velhas todas as respostas em voo. */
    invalidar() {
      aplicado = enviados;
    },
  };
}

/**
 * Uma sondagem a cada `periodo` ms; o primeiro pedido sai um período depois de `iniciar`.
 * - `pedir()`: a promessa da resposta; uma falha é ignorada.
 * - `aplicar(resposta)`: recebe só respostas atuais.
 * - `exclusiva`: um pedido em voo faz o tique seguinte passar em branco.
 * - `geracao()`: a geração das ações do usuário; se mudou enquanto o pedido voava, a resposta cai.
 * - `suspensa()`: enquanto vale, os tiques passam em branco. Para uma ação do usuário em voo cujo
 *   fim muda o que a consulta responde: uma resposta que o núcleo entrega uma vez só (o fim de
 *   uma tentativa recusada na hora) cairia pela geração, e ninguém mais a veria.
 * - `semNovidade(resposta)`: respostas que não dizem nada novo (o número pendente vazio) nem
 *   se aplicam nem tornam velhas as que ainda estão em voo: tui_pendente retira o número do
 *   núcleo, e descartar essa resposta perderia o número.
 */
export function criarSondagem({
  periodo,
  relogio,
  pedir,
  aplicar,
  exclusiva = false,
  geracao = () => 0,
  semNovidade = null,
  suspensa = () => false,
}) {
  const guarda = criarGuarda();
  let pararTique = null;
  let emVoo = false;
  let parada = false;

  function tique() {
    if (parada || (exclusiva && emVoo) || suspensa()) return;
    const n = guarda.novo();
    const g = geracao();
    emVoo = true;
    Promise.resolve()
      .then(pedir)
      .then(
        (resposta) => {
          if (parada || geracao() !== g) return;
          if (semNovidade && semNovidade(resposta)) return;
          if (guarda.aceitar(n)) aplicar(resposta);
        },
        () => undefined,
      )
      .finally(() => {
        emVoo = false;
      });
  }

  return {
    iniciar() {
      if (pararTique === null && !parada) pararTique = relogio.repetir(tique, periodo);
    },
    parar() {
      parada = true;
      pararTique?.();
      pararTique = null;
    },
    tique,
    invalidar: () => guarda.invalidar(),
  };
}
