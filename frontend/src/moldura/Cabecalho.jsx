import { useState } from "preact/hooks";
import { Icone } from "../icones.jsx";
import { aplicativo, emSilencio } from "../contrato.js";
import { iniciaArrasto } from "./arraste.js";
import { avatarSeguro, descreverRegistro, iniciais } from "./registro.js";

/** Identidade, situação do registro, faixa de arrastar e os botões de tema, esconder e fechar. */
export function Cabecalho({ nome, avatarUrl, registro, ramal, tema, escolherTema }) {
  const situacao = descreverRegistro(registro, ramal);
  const foto = avatarSeguro(avatarUrl);
  // Uma foto que não carrega (endereço morto, sem rede) dá lugar às iniciais, como nos contatos.
  const [fotoQueFalhou, definirFotoQueFalhou] = useState(null);
  const escuro = tema === "escuro";
  const aoPressionar = (evento) => {
    if (iniciaArrasto(evento)) emSilencio(aplicativo.arrastarJanela());
  };
  return (
    <header class="sf-topo" onMouseDown={aoPressionar}>
      <div class="sf-identidade" title={nome}>
        <div class="sf-avatar">
          {foto && fotoQueFalhou !== foto ? (
            <img src={foto} alt="" onError={() => definirFotoQueFalhou(foto)} />
          ) : (
            iniciais(nome)
          )}
        </div>
        <div>
          <strong>{nome}</strong>
          <div class="sf-registro" data-estado={registro?.estado} title={situacao}>
            <span class="sf-registro__ponto" aria-hidden="true" />
            <span class="sf-registro__texto">{situacao}</span>
          </div>
        </div>
      </div>
      <div class="sf-arraste" aria-hidden="true" />
      <div class="sf-topo__acoes">
        <button
          type="button"
          class="sf-botao-icone"
          title={escuro ? "Usar tema claro" : "Usar tema escuro"}
          onClick={() => escolherTema(escuro ? "claro" : "escuro")}
        >
          <Icone nome={escuro ? "sol" : "lua"} tamanho={16} />
        </button>
        <button type="button" class="sf-botao-icone" title="Esconder na bandeja" onClick={() => emSilencio(aplicativo.esconderJanela())}>
          <Icone nome="minimizar" tamanho={16} />
        </button>
        <button
          type="button"
          class="sf-botao-icone sf-botao-icone--fechar"
          aria-label="Fechar"
          title="Fechar (continua na bandeja)"
          onClick={() => emSilencio(aplicativo.fecharJanela())}
        >
          <Icone nome="fechar" tamanho={15} />
        </button>
      </div>
    </header>
  );
}
