import { LOGOTIPO } from "./opcionais.js";

/** Enquanto a sessão salva é aberta. */
export function TelaRestaurando() {
  return (
    <main class="tela-restaurando">
      {LOGOTIPO && <img src={LOGOTIPO} alt="" />}
      <span class="spinner" />
      <strong>Abrindo sua sessão...</strong>
    </main>
  );
}
