// Provisório até a tela de login chegar: o estado do formulário com os nomes que a tela recebe.
import { useState } from "preact/hooks";

export function usarLogin({ painelInicial }) {
  const [painel, setPainel] = useState(painelInicial);
  const [metodo, setMetodo] = useState("senha");
  const [aviso, setAviso] = useState(null);
  const [tempToken2fa, setTempToken2fa] = useState(null);
  return {
    painel,
    setPainel,
    metodo,
    aviso,
    tempToken2fa,
    limparAoSair() {
      setAviso(null);
      setPainel((p) => ({ ...p, senha: "" }));
      setMetodo("senha");
      setTempToken2fa(null);
    },
  };
}
