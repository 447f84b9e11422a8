// O painel do log ao vivo: nível, filtro, a lista das linhas, o aviso e o rodapé com os botões.
// Todo texto que vem do núcleo (mensagem, origem) entra como texto.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { relogioDaPagina } from "../comum/relogio.js";
import { Icone } from "../icones.jsx";
import { emAplicativo, invocar } from "../ponte.js";
import { escreverNaAreaDeTransferencia } from "./areaDeTransferencia.js";
import { NIVEIS } from "./constantes.js";
import { classeNivel, descreverNivel, filtrarLinhas, hora, textoContagem, textoVazio } from "./linhas.js";
import { criarPainelDiagnostico } from "./painel.js";

function armazenamentoLocal() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function usarPainel() {
  const [estado, definirEstado] = useState(null);
  const painel = useMemo(
    () =>
      criarPainelDiagnostico({
        invocar,
        emAplicativo,
        armazenamento: armazenamentoLocal(),
        repetir: relogioDaPagina.repetir,
        depois: relogioDaPagina.depois,
        copiarTexto: (texto) => escreverNaAreaDeTransferencia(texto),
        aoMudar: (novo) => definirEstado(novo),
      }),
    [],
  );
  return [painel, estado ?? painel.estado];
}

function LinhaDoLog({ linha }) {
  const origem = String(linha.origem ?? "");
  return (
    <div class={`sf-log__linha ${classeNivel(linha.nivel)}`}>
      <span class="sf-log__hora">{hora(linha.em)}</span>
      <span class="sf-log__origem" title={origem}>
        {origem}
      </span>
      <span class="sf-log__mensagem">{String(linha.mensagem ?? "")}</span>
    </div>
  );
}

export function PainelDiagnostico({ aberto }) {
  const [painel, estado] = usarPainel();
  const lista = useRef(null);

  useEffect(() => {
    if (!aberto) return undefined;
    painel.abrir();
    return () => painel.fechar();
  }, [aberto]);

  const mostradas = useMemo(() => filtrarLinhas(estado.linhas, estado.filtro), [estado.linhas, estado.filtro]);

  useEffect(() => {
    if (estado.acompanhar && lista.current) lista.current.scrollTop = lista.current.scrollHeight;
  }, [mostradas, estado.acompanhar]);

  const nivel = descreverNivel(estado.nivel);

  return (
    <section class="ajustes-audio sf-log">
      <div class="ajustes-audio__topo">
        <Icone nome="dispositivos" tamanho={22} />
        <div>
          <h2>Diagnóstico da linha</h2>
          <p>Registro da conversa com a central: registro SIP, chamadas e áudio.</p>
        </div>
      </div>

      {aberto && (
        <div class="sf-log__controles">
          <label class="sf-log__nivel">
            <span>Detalhamento</span>
            <select value={nivel.id} onChange={(e) => painel.mudarNivel(e.currentTarget.value)}>
              {NIVEIS.map((n) => (
                <option key={n.id} value={n.id}>
                  {n.rotulo}
                </option>
              ))}
            </select>
          </label>
          <label class="sf-log__filtro">
            <span>Filtrar</span>
            <div>
              <Icone nome="busca" tamanho={14} />
              <input
                type="text"
                placeholder="texto ou origem"
                value={estado.filtro}
                onInput={(e) => painel.mudarFiltro(e.currentTarget.value)}
              />
            </div>
          </label>
        </div>
      )}

      <p class="sf-log__ajuda">{nivel.ajuda}</p>

      {aberto && (
        <div class="sf-log__lista" ref={lista}>
          {mostradas.length === 0 ? (
            <div class="sf-log__vazio">{textoVazio(estado.linhas.length)}</div>
          ) : (
            mostradas.map((linha) => <LinhaDoLog key={linha.id} linha={linha} />)
          )}
        </div>
      )}

      {estado.aviso && (
        <div class="aviso erro" role="alert">
          {estado.aviso}
        </div>
      )}

      <div class="sf-log__rodape">
        <label class="sf-log__acompanhar">
          <input
            type="checkbox"
            checked={estado.acompanhar}
            onChange={(e) => painel.mudarAcompanhar(e.currentTarget.checked)}
          />
          <span>Acompanhar o final</span>
        </label>
        <span class="sf-log__contagem">{textoContagem(mostradas.length, estado.linhas.length, estado.filtro)}</span>
        <button
          type="button"
          title="Testa UDP, TCP e TLS a partir deste computador"
          disabled={estado.sondando}
          onClick={() => painel.testarCentral()}
        >
          <Icone nome="busca" tamanho={14} />
          {estado.sondando ? "Testando..." : "Testar central"}
        </button>
        <button type="button" onClick={() => painel.copiar()}>
          <Icone nome={estado.copiado ? "check" : "dispositivos"} tamanho={14} />
          {estado.copiado ? "Copiado" : "Copiar"}
        </button>
        <button type="button" onClick={() => painel.limpar()}>
          <Icone nome="apagar" tamanho={14} />
          Limpar
        </button>
      </div>
    </section>
  );
}
