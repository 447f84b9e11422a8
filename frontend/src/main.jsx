import { options, render } from "preact";
import { App } from "./App.jsx";
import { Atualizador } from "./atualizador/Atualizador.jsx";
import { agendadorDeEfeitos } from "./comum/efeitos.js";
import { relogioDaPagina } from "./comum/relogio.js";
import { JanelaDiagnostico } from "./diagnostico/JanelaDiagnostico.jsx";
import { aplicarTema, temaPreferido } from "./tema.js";

// A folha de estilo única das duas janelas.
import "./estilos/index.css";

options.requestAnimationFrame = agendadorDeEfeitos(relogioDaPagina, (funcao) => requestAnimationFrame(funcao));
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
