// O painel de chamadas na lateral: o topo com "Atualizar", os filtros e a lista do histórico.
// Um clique numa linha põe o número dela no teclado (a identificação roda de novo); a discagem
// é do botão Ligar.
import { useState } from "preact/hooks";
import { AssetIcon, Icone } from "../icones.jsx";
import { descreverChamada, filtrarHistorico, FILTROS, filtroValido, vistaDoHistorico } from "./chamadas.js";
import { doDiscador } from "./porDiscador.js";

function LinhaChamada({ linha, agora, aoEscolher }) {
  const d = descreverChamada(linha, agora);
  return (
    <button type="button" class="sf-item" title={d.dica} onClick={() => aoEscolher(linha)}>
      <span class={d.direcao.classe}>
        <AssetIcon nome={d.direcao.icone} tamanho={16} />
      </span>
      <div class="sf-item__corpo">
        <strong>{d.nome}</strong>
        <span>{d.detalhe}</span>
      </div>
      <div class="sf-item__tempo">
        <span>{d.momento}</span>
        <span>{d.duracao}</span>
      </div>
    </button>
  );
}

export function PainelHistorico({ estado, despachar, lerEstado, atualizarHistorico }) {
  // O filtro vive com o discador: fechar e abrir o painel não o perde.
  const guardado = doDiscador(lerEstado, "filtro", () => ({ valor: "todos" }));
  const [filtro, setFiltro] = useState(guardado.valor);
  const escolherFiltro = (valor) => {
    guardado.valor = filtroValido(valor);
    setFiltro(guardado.valor);
  };
  const filtradas = filtrarHistorico(estado.historico, filtro);
  const vista = vistaDoHistorico(estado, filtradas);
  const agora = Date.now();

  let conteudo;
  if (vista === "carregando") {
    conteudo = (
      <div class="sf-lista__carregando" role="status">
        <span class="spinner" aria-hidden="true" />
        <span>Carregando histórico...</span>
      </div>
    );
  } else if (vista === "erro") {
    conteudo = (
      <div class="sf-vazio">
        <Icone nome="telefone" tamanho={24} />
        <strong>Histórico indisponível</strong>
        <span>{String(estado.historicoErro)}</span>
      </div>
    );
  } else if (vista === "vazio") {
    conteudo = (
      <div class="sf-vazio">
        <AssetIcon nome="historico" tamanho={24} />
        <span>Nenhuma chamada neste filtro.</span>
      </div>
    );
  } else {
    conteudo = filtradas.map((linha, i) => (
      <LinhaChamada
        key={`${String(linha.id)}-${i}`}
        linha={linha}
        agora={agora}
        aoEscolher={(l) => despachar({ tipo: "escolher_historico", numero: l.numero })}
      />
    ));
  }

  return (
    <section class="sf-painel">
      <div class="sf-painel__topo">
        <div>
          <h2>Chamadas</h2>
          <p>Recebidas e realizadas</p>
        </div>
        <button
          type="button"
          class="sf-botao-icone"
          title="Atualizar"
          aria-label="Atualizar"
          onClick={() => atualizarHistorico?.(true)}
        >
          <Icone nome="atualizar" tamanho={17} />
        </button>
      </div>
      <div class="sf-filtros" role="tablist" aria-label="Filtrar chamadas">
        {FILTROS.map((f) => (
          <button
            key={f.valor}
            type="button"
            role="tab"
            aria-selected={filtro === f.valor}
            class={filtro === f.valor ? "ativo" : undefined}
            onClick={() => escolherFiltro(f.valor)}
          >
            {f.rotulo}
          </button>
        ))}
      </div>
      <div class="sf-lista">{conteudo}</div>
    </section>
  );
}

export default PainelHistorico;
