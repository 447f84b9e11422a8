// Quando o Preact roda os efeitos (useEffect) de uma renderização: depois do próximo quadro, ou
// num prazo de 35 ms se o quadro não vier, como ele faz sozinho. A diferença é que o prazo não é
// cancelado quando o quadro chega: o WebKitGTK às vezes perde o setTimeout criado dentro do
// requestAnimationFrame logo depois de a página recarregar, e com o agendamento do Preact nenhum
// efeito rodava, a página ficava em "Abrindo sua sessão..." para sempre, sem consultar o núcleo.

export const PRAZO_DOS_EFEITOS = 35;

/**
 * O agendador para `options.requestAnimationFrame` do Preact. `relogio` é o da página
 * (src/comum/relogio.js); `quadro(funcao)` pede o próximo quadro.
 */
export function agendadorDeEfeitos(relogio, quadro) {
  return (rodar) => {
    let cancelarPrazo = null;
    const umaVez = () => {
      if (cancelarPrazo === null) return;
      cancelarPrazo();
      cancelarPrazo = null;
      rodar();
    };
    cancelarPrazo = relogio.depois(umaVez, PRAZO_DOS_EFEITOS);
    quadro(() => relogio.depois(umaVez, 0));
  };
}
