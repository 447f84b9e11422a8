import logotipo from "../assets/logo-66.png";
import logotipoDuplo from "../assets/logo-132.png";

/** Enquanto a sessão salva é aberta. O logo vem no tamanho em que aparece (e no dobro, para telas de escala 2). */
export function TelaRestaurando() {
  return (
    <main class="tela-restaurando">
      <img src={logotipo} srcset={`${logotipo} 1x, ${logotipoDuplo} 2x`} width="66" height="66" alt="" />
      <span class="spinner" />
      <strong>Abrindo sua sessão...</strong>
    </main>
  );
}
