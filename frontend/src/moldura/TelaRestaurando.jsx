import logotipo from "../assets/app-icon-transparent.png";

/** Enquanto a sessão salva é aberta. */
export function TelaRestaurando() {
  return (
    <main class="tela-restaurando">
      <img src={logotipo} alt="" />
      <span class="spinner" />
      <strong>Abrindo sua sessão...</strong>
    </main>
  );
}
