import { Icone } from "../icones.jsx";

/** Botão de controle da chamada: o ícone a 19 px sobre o rótulo; "ativo" entra nas classes. */
export function Controle({ ativo, desabilitado = false, icone, onClick, rotulo }) {
  return (
    <button
      type="button"
      class={ativo ? "sf-controle ativo" : "sf-controle"}
      aria-pressed={ativo ? "true" : "false"}
      disabled={desabilitado}
      onClick={onClick}
    >
      <Icone nome={icone} tamanho={19} />
      <span>{rotulo}</span>
    </button>
  );
}
