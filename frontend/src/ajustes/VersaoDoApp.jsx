// A linha da versão nos ajustes, com o botão que pede a procura de uma atualização.

import { useEffect, useState } from "preact/hooks";
import { Icone } from "../icones.jsx";
import { casca, emAplicativo } from "../ponte.js";
import { pedirVerificacao, versaoInstalada } from "./versao.js";

export function VersaoDoApp() {
  const [versao, setVersao] = useState(null);
  useEffect(() => {
    let vivo = true;
    versaoInstalada({ emAplicativo, casca }).then((v) => vivo && setVersao(v));
    return () => {
      vivo = false;
    };
  }, []);
  return (
    <div class="sf-versao">
      <span>
        Brivo Tui <strong>{versao === null ? "…" : `v${versao}`}</strong>
      </span>
      <button type="button" onClick={() => pedirVerificacao()}>
        <Icone nome="atualizar" tamanho={14} />
        Verificar atualizações
      </button>
    </div>
  );
}

export default VersaoDoApp;
