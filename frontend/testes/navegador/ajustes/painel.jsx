// Página só de teste: a pilha de ajustes da lateral do discador (os ajustes, o cartão do
// diagnóstico e a linha da versão) sob a folha de estilo de verdade, com o tema ligado como a
// moldura o liga, e um botão que fecha e reabre o painel.
import { render } from "preact";
import { useState } from "preact/hooks";
import "../../../src/estilos/index.css";
import { ConfiguracaoAudio } from "../../../src/ajustes/ConfiguracaoAudio.jsx";
import { LogSip } from "../../../src/ajustes/LogSip.jsx";
import { VersaoDoApp } from "../../../src/ajustes/VersaoDoApp.jsx";
import { aplicarPreferencia, aplicarTema, preferenciaSalva, temaPreferido } from "../../../src/tema.js";

aplicarTema(temaPreferido());

function Painel() {
  const [aberto, setAberto] = useState(true);
  const [tema, setTema] = useState(temaPreferido);
  const [preferenciaTema, setPreferenciaTema] = useState(preferenciaSalva);
  const escolherTema = (preferencia) => {
    setPreferenciaTema(preferencia);
    setTema(aplicarPreferencia(preferencia));
  };
  return (
    <div class="sf-app" style={{ minHeight: "100vh" }}>
      <button type="button" id="alternar-painel" onClick={() => setAberto(!aberto)}>
        {aberto ? "Fechar painel" : "Abrir painel"}
      </button>
      {aberto && (
        <aside class="sf-lateral">
          <div class="sf-ajustes">
            <ConfiguracaoAudio tema={tema} preferenciaTema={preferenciaTema} escolherTema={escolherTema} />
            <LogSip />
            <VersaoDoApp />
          </div>
        </aside>
      )}
    </div>
  );
}

render(<Painel />, document.getElementById("root"));
