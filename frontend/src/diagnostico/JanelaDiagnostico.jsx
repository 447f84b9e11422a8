// A janela de diagnóstico: a página aberta com ?janela=diagnostico mostra só o log ao vivo.
import { useEffect } from "preact/hooks";

import { PainelDiagnostico } from "./PainelDiagnostico.jsx";

export function JanelaDiagnostico() {
  useEffect(() => {
    document.body.classList.add("sf-diagnostico-body");
    return () => document.body.classList.remove("sf-diagnostico-body");
  }, []);
  return (
    <main class="sf-ajustes sf-diagnostico-janela">
      <PainelDiagnostico aberto={true} />
    </main>
  );
}

export default JanelaDiagnostico;
