// A tela da chamada que toca: quem liga, Recusar e Atender.
//
// Props: `chamada`, o que `useChamada(d)` devolve ao discador (ele a mostra enquanto a chamada
// recebida aparece: há chamada tocando e a linha não está ocupada). Todo texto de fora (nome de
// exibição SIP, número, dados do contato) entra como texto.

import { Avatar } from "../comum/Avatar.jsx";
import { formatarNumero, rotuloTipo } from "../comum/numero.js";
import { AnimacaoTelefone, AssetIcon } from "../icones.jsx";
import { nomeChamador } from "./logica.js";

export function TelaChamadaRecebida({ chamada }) {
  const { tocando, erro, atenderChamada, recusarChamada } = chamada;
  const contato = tocando?.contato ?? null;
  const nome = nomeChamador(tocando);
  const numero = formatarNumero(tocando?.origem ?? "");
  const tipo = contato ? rotuloTipo(contato.tipo) : null;

  return (
    <div class="sf-chamada">
      <span class="sf-chamada__estado sf-chamada__estado--tocando">
        <AssetIcon nome="tocando" tamanho={14} />
        {" Chamada recebida"}
      </span>
      <div class="sf-chamada__animacao">
        <AnimacaoTelefone tamanho={54} />
      </div>
      <Avatar contato={contato} nome={nome} pulsando />
      <h2 title={nome}>{nome}</h2>
      <div class="sf-chamada__numero" title={numero}>
        {numero}
      </div>
      {tipo ? <span class="sf-chamada__tipo">{tipo}</span> : null}
      {erro ? (
        <div class="sf-aviso sf-aviso--erro" role="alert">
          {erro}
        </div>
      ) : null}
      <div class="sf-chamada__espaco" />
      <div class="sf-chamada__botoes">
        <button type="button" class="sf-recusar" title="Recusar" aria-label="Recusar" onClick={recusarChamada}>
          <AssetIcon nome="cancelar" tamanho={24} />
        </button>
        <button type="button" class="sf-atender" title="Atender" aria-label="Atender" onClick={atenderChamada}>
          <AssetIcon nome="receber" tamanho={24} />
        </button>
      </div>
    </div>
  );
}
