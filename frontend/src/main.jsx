import { render } from "preact";
import { App } from "./App.jsx";
import { aplicarTema, temaPreferido } from "./tema.js";

// A folha de estilo única das duas janelas.
import.meta.glob("./estilos/*.css", { eager: true });

// A janela de diagnóstico e o diálogo de atualização entram quando seus módulos estão no build;
// sem eles, nada é desenhado no lugar.
const diagnostico = Object.values(import.meta.glob("./diagnostico/JanelaDiagnostico.jsx", { eager: true }))[0];
const atualizador = Object.values(import.meta.glob("./atualizador/Atualizador.jsx", { eager: true }))[0];
const JanelaDiagnostico = diagnostico?.JanelaDiagnostico ?? diagnostico?.default ?? (() => null);
const Atualizador = atualizador?.Atualizador ?? atualizador?.default ?? (() => null);

aplicarTema(temaPreferido());

const raiz = document.getElementById("root");
if (new URLSearchParams(window.location.search).get("janela") === "diagnostico") {
  render(<JanelaDiagnostico />, raiz);
} else {
  render(
    <>
      <App />
      <Atualizador />
    </>,
    raiz,
  );
}
