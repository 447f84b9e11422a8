// Provisório até o discador chegar: só a aba "Ajustes" e o botão de sair.
import { useState } from "preact/hooks";

export function Discador({ desconectar, aoMudarPainel }) {
  const [painel, setPainel] = useState(null);
  const alternar = () => {
    const novo = painel === "ajustes" ? null : "ajustes";
    setPainel(novo);
    aoMudarPainel?.(novo);
  };
  return (
    <div class="sf-conteudo">
      <div class="sf-coluna">
        <nav class="sf-abas">
          <button type="button" class={painel === "ajustes" ? "sf-aba ativo" : "sf-aba"} onClick={alternar}>
            Ajustes
          </button>
        </nav>
      </div>
      {painel === "ajustes" && (
        <aside class="sf-lateral sf-ajustes">
          <button type="button" class="botao-perigo-outline" onClick={desconectar}>
            Desconectar e voltar ao login
          </button>
        </aside>
      )}
    </div>
  );
}

export default Discador;
