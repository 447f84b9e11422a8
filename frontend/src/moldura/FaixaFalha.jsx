import { Icone } from "../icones.jsx";
import { TRANSPORTES } from "./constantes.js";
import { textoFalha } from "./registro.js";

/** A faixa de ramal fora do ar: o motivo, a escolha do transporte e "Reconectar". */
export function FaixaFalha({ registro, transporteLocal, conectando, escolherTransporte, reconectar }) {
  return (
    <div class="sf-falha" role="alert">
      <Icone nome="escudo" tamanho={16} />
      <span>{textoFalha(registro)}</span>
      <label class="sf-falha__transporte">
        Transporte
        <select value={transporteLocal} onChange={(e) => escolherTransporte(e.currentTarget.value)}>
          {TRANSPORTES.map((t) => (
            <option key={t.id} value={t.id}>
              {t.rotulo}
            </option>
          ))}
        </select>
      </label>
      <button type="button" disabled={conectando} onClick={reconectar}>
        {conectando ? "Conectando..." : "Reconectar"}
      </button>
    </div>
  );
}
