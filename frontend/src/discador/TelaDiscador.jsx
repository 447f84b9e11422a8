// O teclado do discador: visor com o número e o contato identificado, avisos, as doze teclas e
// a fileira de ações (buscar, ligar, apagar).
import { FASE } from "../contrato.js";
import { AssetIcon, Icone } from "../icones.jsx";
import { formatarDuracao, formatarEntrada, letrasDaTecla, rotuloTipo, TECLAS, urlFotoSegura } from "../comum/numero.js";

function Visor({ estado, despachar, lerEstado, aoDiscar }) {
  const aoEditar = (evento) => {
    const campo = evento.currentTarget;
    despachar({ tipo: "editar", texto: campo.value });
    // Um caractere recusado não muda o estado, e então nada redesenharia o campo.
    const mostrado = formatarEntrada(lerEstado().numero);
    if (campo.value !== mostrado) campo.value = mostrado;
  };
  const contato = estado.contato;
  const foto = urlFotoSegura(contato?.avatar_url);
  return (
    <div class="sf-visor">
      <input
        class="sf-visor__numero"
        type="tel"
        inputMode="tel"
        autoComplete="off"
        aria-label="Número"
        placeholder="Digite um número"
        value={formatarEntrada(estado.numero)}
        onInput={aoEditar}
        onKeyDown={(evento) => {
          if (evento.key === "Enter") {
            evento.preventDefault();
            aoDiscar();
          }
        }}
      />
      {contato ? (
        <button
          type="button"
          class="sf-visor__contato"
          title="Ver dados do contato"
          onClick={() => despachar({ tipo: "painel", painel: "contato" })}
        >
          {foto ? <img class="sf-visor__foto" src={foto} alt="" /> : <Icone nome="perfil" tamanho={12} />}
          <span>{typeof contato.nome === "string" ? contato.nome : ""}</span>
          <small>{rotuloTipo(contato.tipo)}</small>
        </button>
      ) : (
        <span class="sf-visor__dica">Ramal direto ou número com DDD</span>
      )}
    </div>
  );
}

function AvisoDeFim({ chamada }) {
  const duracao = Number(chamada.duracao_seg) || 0;
  const motivo = typeof chamada.motivo === "string" ? chamada.motivo : "";
  return (
    <div class={duracao > 0 ? "sf-aviso sf-aviso--desfecho" : "sf-aviso sf-aviso--desfecho sf-aviso--erro"} role="alert">
      <strong>{duracao > 0 ? "Chamada encerrada" : "Chamada não completada"}</strong>
      <span>{duracao > 0 ? formatarDuracao(duracao) : motivo || "A central não completou a chamada."}</span>
    </div>
  );
}

export function TelaDiscador({ estado, derivados, desligando, despachar, lerEstado, aoDiscar, aoBuscar }) {
  return (
    <div class="sf-discador">
      <Visor estado={estado} despachar={despachar} lerEstado={lerEstado} aoDiscar={aoDiscar} />
      {estado.chamada.fase === FASE.encerrada && <AvisoDeFim chamada={estado.chamada} />}
      {desligando && (
        <div class="sf-aviso sf-aviso--desfecho" role="status">
          <strong>Encerrando chamada</strong>
          <span>Aguardando a confirmação da central.</span>
        </div>
      )}
      {estado.erro && <div class="sf-aviso sf-aviso--erro">{estado.erro}</div>}
      <div class="sf-teclado">
        {TECLAS.map((tecla) => (
          <button key={tecla} type="button" class="sf-tecla" onClick={() => despachar({ tipo: "tecla", tecla })}>
            {tecla}
            <small>{letrasDaTecla(tecla)}</small>
          </button>
        ))}
      </div>
      <div class="sf-acoes">
        <button type="button" class="sf-acao-lateral" title="Buscar contato pelo nome" aria-label="Buscar contato pelo nome" onClick={aoBuscar}>
          <Icone nome="busca" tamanho={21} />
        </button>
        <button type="button" class="sf-ligar" title="Ligar" aria-label="Ligar" disabled={!derivados.podeDiscar} onClick={aoDiscar}>
          <AssetIcon nome="chamada" tamanho={26} />
        </button>
        {estado.numero !== "" ? (
          <button type="button" class="sf-acao-lateral" title="Apagar" aria-label="Apagar" onClick={() => despachar({ tipo: "apagar" })}>
            <Icone nome="apagar" tamanho={21} />
          </button>
        ) : (
          <span class="sf-acao-lateral" aria-hidden="true" />
        )}
      </div>
    </div>
  );
}
