import { render } from "preact";
import "./estilos/index.css";

// Ponto de entrada: a janela de diagnóstico (?janela=diagnostico) ou a janela principal.
const parametros = new URLSearchParams(window.location.search);
const raiz = document.getElementById("root");

if (parametros.get("janela") === "diagnostico") {
  render(<p>Diagnóstico</p>, raiz);
} else {
  render(<p>Brivo Tui</p>, raiz);
}
