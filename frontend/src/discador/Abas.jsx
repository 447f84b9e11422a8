// As três abas sob a coluna: Discador (ou Contato com a linha ativa), Chamadas e Ajustes.
import { AssetIcon, Icone } from "../icones.jsx";

function Aba({ ativa, titulo, rotulo, onClick, children }) {
  return (
    <button type="button" class={ativa ? "sf-aba ativo" : "sf-aba"} title={titulo} aria-pressed={ativa} onClick={onClick}>
      {children}
      <span>{rotulo}</span>
    </button>
  );
}

export function Abas({ estado, derivados, despachar }) {
  const { painel } = estado;
  const { linhaAtiva, marcador } = derivados;
  const historico = <AssetIcon nome="historico" tamanho={19} />;
  return (
    <nav class="sf-abas">
      {linhaAtiva ? (
        <Aba
          ativa={painel === null || painel === "contato"}
          titulo="Ver quem está na linha"
          rotulo="Contato"
          onClick={() => despachar({ tipo: "painel", painel: "contato" })}
        >
          <AssetIcon nome="usuario" tamanho={19} />
        </Aba>
      ) : (
        <Aba ativa={painel === null} titulo="Só o discador" rotulo="Discador" onClick={() => despachar({ tipo: "painel", painel: null })}>
          <AssetIcon nome="teclado" tamanho={19} />
        </Aba>
      )}
      <Aba ativa={painel === "historico"} rotulo="Chamadas" onClick={() => despachar({ tipo: "alternar_painel", painel: "historico" })}>
        {marcador > 0 ? <span class="sf-aba__marcador">{historico}</span> : historico}
      </Aba>
      <Aba ativa={painel === "ajustes"} rotulo="Ajustes" onClick={() => despachar({ tipo: "alternar_painel", painel: "ajustes" })}>
        <Icone nome="ajustes" tamanho={19} />
      </Aba>
    </nav>
  );
}
