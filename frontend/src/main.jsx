import { render } from "preact";
import { App } from "./App.jsx";
import { Atualizador } from "./atualizador/Atualizador.jsx";
import { JanelaDiagnostico } from "./diagnostico/JanelaDiagnostico.jsx";
import { aplicarTema, temaPreferido } from "./tema.js";

// A folha de estilo única das duas janelas.
import "./estilos/index.css";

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
