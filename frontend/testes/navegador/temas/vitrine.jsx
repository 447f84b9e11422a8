// Página só de teste: os dois conjuntos de ícones inteiros em fundos de cores diferentes, os
// botões redondos das telas de chamada e a animação, sob a folha de estilo de verdade.
import { render } from "preact";
import "../../../src/estilos/index.css";
import { ASSETS, AssetIcon, ICONES, Icone } from "../../../src/icones.jsx";
import { AnimacaoTelefone } from "../../../src/animacao/TelefoneTocando.jsx";

function Conjuntos({ id, cor, fundo }) {
  return (
    <div id={id} style={{ color: cor, background: fundo, display: "flex", flexWrap: "wrap", gap: "8px", padding: "8px" }}>
      {ASSETS.map((nome) => (
        <AssetIcon key={`a-${nome}`} nome={nome} tamanho={32} />
      ))}
      {ICONES.map((nome) => (
        <Icone key={`i-${nome}`} nome={nome} tamanho={32} />
      ))}
    </div>
  );
}

function Vitrine() {
  return (
    <div style={{ minHeight: "100vh" }}>
      <Conjuntos id="tema" cor="var(--texto)" fundo="var(--superficie)" />
      <Conjuntos id="vermelho" cor="rgb(255, 0, 0)" fundo="rgb(255, 255, 255)" />
      <Conjuntos id="branco" cor="rgb(255, 255, 255)" fundo="rgb(0, 0, 0)" />
      <div id="botoes" style={{ display: "flex", gap: "12px", padding: "8px" }}>
        <button type="button" class="sf-recusar">
          <AssetIcon nome="cancelar" tamanho={24} />
        </button>
        <button type="button" class="sf-atender">
          <AssetIcon nome="receber" tamanho={24} />
        </button>
        <button type="button" class="sf-encerrar">
          <Icone nome="desligar" tamanho={24} />
        </button>
        <button type="button" class="botao-perigo-outline" style={{ width: "60px" }}>
          <AssetIcon nome="chamada" tamanho={24} />
        </button>
      </div>
      <div id="animacao" class="sf-chamada__animacao">
        <AnimacaoTelefone tamanho={104} />
      </div>
      <Icone nome="nao-existe" />
      <span id="desconhecido" style={{ color: "rgb(255, 0, 0)" }}>
        <AssetIcon nome="nao-existe" />
      </span>
    </div>
  );
}

render(<Vitrine />, document.getElementById("root"));
window.vitrinePronta = true;
