// O diálogo de atualização da janela principal: nada enquanto não há o que dizer; senão uma
// caixa sobre a janela inteira. As regras ficam em estado.js; aqui só se desenha.
import { useEffect, useRef, useState } from "preact/hooks";
import { relogioDaPagina } from "../comum/relogio.js";
import { Icone } from "../icones.jsx";
import { EVENTO_VERIFICAR_ATUALIZACAO, MOTIVO_NAO_CONFIGURADA, ladoAtualizacao } from "./atualizacao.js";
import { DISPENSAVEIS, ESTADO_INICIAL, agendarVerificacoes, criarAtualizador } from "./estado.js";
import { linhaAtiva, ouvirLinhaAtiva } from "./linha.js";
import { porcentagem } from "./progresso.js";

function Corpo({ estado, atualizacao, progresso, falha }) {
  const total = progresso?.total ?? 0;
  const pct = porcentagem(progresso);
  return (
    <div class="sf-atz__corpo">
      {estado === "atualizado" && <p class="sf-atz__suave">Você já está na versão mais recente.</p>}
      {estado === "nao_configurada" && <p class="sf-atz__suave">{MOTIVO_NAO_CONFIGURADA}</p>}
      {atualizacao && estado !== "atualizado" && (
        <p class="sf-atz__versao">
          Nova versão <strong>{atualizacao.versao}</strong>
          <span class="sf-atz__suave"> · você tem {atualizacao.versaoAtual}</span>
        </p>
      )}
      {estado === "disponivel" && atualizacao?.notas && (
        <div class="sf-atz__notas">
          <span>Novidades</span>
          <pre>{atualizacao.notas}</pre>
        </div>
      )}
      {estado === "disponivel" && (
        <p class="sf-atz__suave">
          A instalação leva alguns segundos e o app reinicia no fim. Se estiver em ligação, deixe para depois.
        </p>
      )}
      {estado === "baixando" && (
        <div class="sf-atz__progresso">
          <div
            class="sf-atz__barra"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={total > 0 ? pct : undefined}
          >
            {total > 0 ? (
              <div class="sf-atz__preenchimento" style={{ width: `${pct}%` }} />
            ) : (
              <div class="sf-atz__preenchimento" data-indeterminado="sim" />
            )}
          </div>
          <p class="sf-atz__suave">{total > 0 ? `Baixando… ${pct}%` : "Baixando atualização…"}</p>
        </div>
      )}
      {estado === "pronta" && (
        <p class="sf-atz__suave">
          Atualização instalada. Reinicie para concluir a ligação em curso, se houver, será encerrada.
        </p>
      )}
      {estado === "erro" && (
        <>
          <p class="sf-atz__erro">
            {falha?.etapa === "verificar"
              ? "Não foi possível verificar se há atualização."
              : "Não foi possível instalar a atualização."}
          </p>
          {falha?.motivo && <pre class="sf-atz__motivo">{falha.motivo}</pre>}
          <p class="sf-atz__suave">O detalhe acima também fica no log, em Ajustes.</p>
        </>
      )}
    </div>
  );
}

function Botao({ principal, ...resto }) {
  return (
    <button type="button" class={principal ? "sf-atz__botao sf-atz__botao--principal" : "sf-atz__botao"} {...resto} />
  );
}

function Rodape({ estado, atualizacao, dialogo }) {
  return (
    <div class="sf-atz__rodape">
      {estado === "disponivel" && (
        <>
          <Botao onClick={dialogo.dispensarAtualizacao}>Depois</Botao>
          <Botao principal onClick={dialogo.instalarAtualizacao}>
            Atualizar agora
          </Botao>
        </>
      )}
      {estado === "baixando" && (
        <Botao principal disabled>
          {"Baixando…"}
        </Botao>
      )}
      {estado === "pronta" && (
        <Botao principal onClick={dialogo.reiniciar}>
          Reiniciar agora
        </Botao>
      )}
      {estado === "erro" && (
        <>
          <Botao onClick={dialogo.dispensarAtualizacao}>Fechar</Botao>
          {atualizacao && (
            <Botao principal onClick={dialogo.instalarAtualizacao}>
              Tentar novamente
            </Botao>
          )}
        </>
      )}
      {(estado === "atualizado" || estado === "nao_configurada") && (
        <Botao principal onClick={dialogo.dispensarAtualizacao}>
          Entendi
        </Botao>
      )}
    </div>
  );
}

/**
 * `lado` e `repetir` existem para a vitrine e os testes; a janela usa a ponte e o relógio da
 * página.
 */
export function Atualizador({ lado = ladoAtualizacao, repetir = relogioDaPagina.repetir }) {
  const [vista, setVista] = useState(ESTADO_INICIAL);
  const [emChamada, setEmChamada] = useState(linhaAtiva);
  const dialogo = useRef(null);
  if (dialogo.current === null) dialogo.current = criarAtualizador({ ...lado, aoMudar: setVista });
  const d = dialogo.current;

  useEffect(() => {
    const pararAgenda = agendarVerificacoes(d.procurarAtualizacao, repetir);
    const aPedido = () => d.procurarAtualizacao(false);
    window.addEventListener(EVENTO_VERIFICAR_ATUALIZACAO, aPedido);
    return () => {
      pararAgenda();
      window.removeEventListener(EVENTO_VERIFICAR_ATUALIZACAO, aPedido);
    };
  }, []);
  useEffect(() => {
    setEmChamada(linhaAtiva());
    return ouvirLinhaAtiva(setEmChamada);
  }, []);

  const { estado } = vista;
  // Uma chamada tocando ou em curso vem antes: nada cobre "Atender" nem "Encerrar". O download
  // segue e o diálogo volta quando a linha fica livre.
  if (estado === "oculto" || emChamada) return null;
  const dispensavel = DISPENSAVEIS.has(estado);
  let titulo = "Atualização disponível";
  if (estado === "atualizado") titulo = "Tudo em dia";
  else if (estado === "nao_configurada") titulo = "Atualizações";
  return (
    <div
      class="sf-atz"
      onClick={() => {
        if (dispensavel) d.dispensarAtualizacao();
      }}
    >
      <div
        class="sf-atz__caixa"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sf-atz-titulo"
        onClick={(e) => e.stopPropagation()}
      >
        <div class="sf-atz__topo">
          <h2 id="sf-atz-titulo">{titulo}</h2>
          {dispensavel && (
            <button type="button" class="sf-botao-icone" aria-label="Fechar" onClick={d.dispensarAtualizacao}>
              <Icone nome="fechar" tamanho={14} />
            </button>
          )}
        </div>
        <Corpo {...vista} />
        <Rodape estado={estado} atualizacao={vista.atualizacao} dialogo={d} />
      </div>
    </div>
  );
}
