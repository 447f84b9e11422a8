// O telefone tocando da tela de chamada recebida: a animação vetorial em laço.
// O tocador "light" só desenha em SVG e não avalia expressões (nada de eval), o que cabe na
// política de conteúdo da página.
import { useEffect, useRef } from "preact/hooks";
import lottie from "lottie-web/build/player/lottie_light";
import dadosTelefone from "../assets/telefone-tocando.json";

export function AnimacaoTelefone({ tamanho = 52, class: classe, className }) {
  const caixa = useRef(null);

  useEffect(() => {
    // O tocador anota o que recebe; cada instância leva a sua cópia dos dados.
    const animacao = lottie.loadAnimation({
      container: caixa.current,
      renderer: "svg",
      loop: true,
      autoplay: true,
      animationData: JSON.parse(JSON.stringify(dadosTelefone)),
      rendererSettings: { preserveAspectRatio: "xMidYMid meet", progressiveLoad: false },
    });
    return () => animacao.destroy();
  }, []);

  const lado = `${tamanho}px`;
  return (
    <div
      ref={caixa}
      class={["animacao-telefone", classe, className].filter(Boolean).join(" ")}
      role="img"
      aria-label="Telefone tocando"
      style={{ width: lado, height: lado }}
    />
  );
}

export default AnimacaoTelefone;
