// O perfil do contato na lateral: quem está na linha (ou o contato identificado do número
// digitado), os dados do cadastro e os outros cadastros que têm o mesmo número.
import { Avatar } from "../comum/Avatar.jsx";
import { rotuloTipo } from "../comum/numero.js";
import { Icone } from "../icones.jsx";
import {
  contatoValido,
  detalheProprio,
  entradasDados,
  linhasDoPerfil,
  nomeDoPerfil,
  relacionadosDe,
  rodapeDoPerfil,
  tituloPerfil,
} from "./perfil.js";

function texto(valor) {
  return typeof valor === "string" ? valor : "";
}

function ListaDados({ entradas, classe }) {
  return (
    <dl class={classe}>
      {entradas.map(({ rotulo, valor, dica }, i) => (
        <div key={i}>
          <dt>{rotulo}</dt>
          <dd title={dica}>{valor}</dd>
        </div>
      ))}
    </dl>
  );
}

// A folha de estilos não tem regra para o miolo do cartão: só o arranjo (sem cor) vai aqui.
const LINHA_DO_CARTAO = { display: "flex", alignItems: "center", gap: "10px", minWidth: 0 };
const NOME_DO_CARTAO = { display: "flex", flexDirection: "column", minWidth: 0 };

/** O cartão de outro cadastro com o mesmo número. */
export function CadastroRelacionado({ contato }) {
  const nome = texto(contato?.nome);
  const detalhe = detalheProprio(contato);
  const dados = entradasDados(contato?.dados).map(([rotulo, valor]) => ({ rotulo, valor, dica: valor }));
  return (
    <div class="sf-perfil__outro">
      <div style={LINHA_DO_CARTAO}>
        <Avatar contato={contato} nome={nome} pequeno />
        <div style={NOME_DO_CARTAO}>
          <strong title={nome}>{nome}</strong>
          <small>{rotuloTipo(texto(contato?.tipo) || null)}</small>
        </div>
      </div>
      {detalhe && <span title={detalhe}>{detalhe}</span>}
      {dados.length > 0 && <ListaDados entradas={dados} classe="sf-perfil__dados" />}
    </div>
  );
}

/**
 * `contato`: o contato do perfil (o de quem liga, ou o da chamada); `numero`: o da linha, ou o
 * digitado; `emChamada`: a linha ocupada. Com a linha livre e sem contato de chamada, o perfil
 * é o do contato identificado no teclado (é ele que o chip "Ver dados do contato" abre).
 */
export function PerfilContato({ contato: doPerfil, numero, emChamada, estado, derivados }) {
  const contato = contatoValido(doPerfil) ?? (derivados && !derivados.linhaAtiva ? contatoValido(estado?.contato) : null);
  const nome = nomeDoPerfil(contato);
  const relacionados = relacionadosDe(contato);
  const rotulo = contato ? rotuloTipo(texto(contato.tipo) || null) : "";
  return (
    <section class="sf-perfil">
      <div class="sf-perfil__topo">
        <span>{tituloPerfil(contato)}</span>
        {contato ? (
          <span class="identificado" title="Contato identificado">
            <Icone nome="check" tamanho={12} />
          </span>
        ) : (
          <span>?</span>
        )}
      </div>
      <div class="sf-perfil__identidade">
        <Avatar contato={contato} nome={nome} />
        <h2 title={nome}>{nome}</h2>
        {contato ? (
          rotulo && <span class="sf-chamada__tipo">{rotulo}</span>
        ) : (
          <span class="sf-chamada__tipo sf-chamada__tipo--neutro">Número externo</span>
        )}
      </div>
      <ListaDados entradas={linhasDoPerfil(contato, numero)} classe="sf-perfil__dados" />
      {relacionados.length > 0 && (
        <>
          <div class="sf-perfil__topo">
            <span>Outros cadastros com este número</span>
            <span>{relacionados.length}</span>
          </div>
          {relacionados.map((r, i) => (
            <CadastroRelacionado key={i} contato={r} />
          ))}
        </>
      )}
      <div class="sf-perfil__rodape">
        <Icone nome={contato ? "check" : "perfil"} tamanho={15} />
        <span>{rodapeDoPerfil(contato, emChamada)}</span>
      </div>
    </section>
  );
}

export default PerfilContato;
