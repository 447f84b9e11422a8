// O cartão do diagnóstico nos ajustes: abre a janela de diagnóstico (ou a traz de volta).

import { useEffect, useRef, useState } from "preact/hooks";
import { Icone } from "../icones.jsx";
import { casca, emAplicativo, ouvir } from "../ponte.js";
import { criarAberturaDiagnostico } from "./diagnostico.js";

export function LogSip() {
  const [estado, setEstado] = useState(null);
  const abridor = useRef(null);
  if (abridor.current === null) {
    abridor.current = criarAberturaDiagnostico({
      emAplicativo,
      casca,
      ouvir,
      abrirNoNavegador: (url, nome) => window.open(url, nome),
      caminhoDaPagina: () => window.location.pathname,
      aoMudar: setEstado,
    });
  }
  const e = estado ?? abridor.current.estado;
  // O cartão costuma ficar no pé da lateral rolada: a falha aparece sob o botão, à vista.
  const aviso = useRef(null);
  useEffect(() => {
    if (e.aviso) aviso.current?.scrollIntoView({ block: "nearest" });
  }, [e.aviso]);
  return (
    <section class="ajustes-audio sf-log-atalho">
      <div class="ajustes-audio__topo">
        <Icone nome="dispositivos" tamanho={22} />
        <div>
          <strong>Diagnóstico da linha</strong>
          <span>Abra os registros SIP, testes da central e ferramentas de suporte.</span>
        </div>
        <button type="button" class="sf-log__alternar" disabled={e.abrindo} onClick={() => abridor.current.abrir()}>
          {e.abrindo ? "Abrindo..." : "Abrir"}
        </button>
      </div>
      {e.aviso && (
        <div class="aviso erro" ref={aviso}>
          {e.aviso}
        </div>
      )}
    </section>
  );
}

export default LogSip;
