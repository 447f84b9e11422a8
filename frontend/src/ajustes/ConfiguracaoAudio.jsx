// Os ajustes da lateral do discador: aparência, áudio (dispositivos e testes) e notificações
// (toque, interruptores e início com a sessão). As regras ficam em configuracao.js; aqui só se
// liga o Preact a elas. O estado nasce quando o painel abre e morre quando ele fecha.

import { useEffect, useRef, useState } from "preact/hooks";
import { relogioDaPagina } from "../comum/relogio.js";
import { Icone } from "../icones.jsx";
import { emAplicativo, invocar } from "../ponte.js";
import * as toquesDaPagina from "../toques/index.js";
import { criarConfiguracao, semSinal } from "./configuracao.js";
import { TEMAS, armazenamentoDaPagina } from "./preferencias.js";

/** Um interruptor: botão de papel "switch"; o clique passa o valor oposto. */
export function Interruptor({ titulo, valor, desabilitado = false, aoMudar }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={valor ? "true" : "false"}
      aria-label={titulo}
      class={valor ? "interruptor ativo" : "interruptor"}
      disabled={desabilitado}
      onClick={() => aoMudar(!valor)}
    >
      <span />
    </button>
  );
}

export function LinhaInterruptor({ titulo, descricao, valor, desabilitado = false, aoMudar }) {
  return (
    <div class="config-linha">
      <div>
        <strong>{titulo}</strong>
        <small>{descricao}</small>
      </div>
      <Interruptor titulo={titulo} valor={valor} desabilitado={desabilitado} aoMudar={aoMudar} />
    </div>
  );
}

function SeletorDispositivo({ icone, rotulo, valor, dispositivos, desabilitado, aoEscolher }) {
  return (
    <label>
      <span>
        <Icone nome={icone} tamanho={16} /> {rotulo}
      </span>
      <select value={valor} disabled={desabilitado} onChange={(e) => aoEscolher(e.currentTarget.value)}>
        <option value="">Padrão do sistema</option>
        {dispositivos.map((d) => (
          <option key={d.nome} value={d.nome} data-padrao={d.padrao ? "true" : undefined}>
            {d.nome}
          </option>
        ))}
      </select>
    </label>
  );
}

function Aparencia({ tema, preferenciaTema, escolherTema }) {
  return (
    <section class="ajustes-audio ajustes-aparencia">
      <div class="ajustes-audio__topo">
        <Icone nome={tema === "escuro" ? "lua" : "sol"} tamanho={22} />
        <div>
          <strong>Aparência</strong>
          <span>Tema da interface.</span>
        </div>
      </div>
      <div class="seletor-tema" role="radiogroup" aria-label="Tema da interface">
        {TEMAS.map((t) => {
          const escolhido = t.id === preferenciaTema;
          return (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={escolhido ? "true" : "false"}
              class={escolhido ? "ativo" : undefined}
              title={t.dica}
              onClick={() => escolherTema?.(t.id)}
            >
              {t.rotulo}
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function ConfiguracaoAudio({ tema, preferenciaTema, escolherTema }) {
  const [estado, setEstado] = useState(null);
  const ref = useRef(null);
  if (ref.current === null) {
    ref.current = criarConfiguracao({
      invocar,
      emAplicativo,
      armazenamento: armazenamentoDaPagina(),
      repetir: relogioDaPagina.repetir,
      agora: relogioDaPagina.agora,
      toques: toquesDaPagina,
      aoMudar: setEstado,
    });
  }
  const cfg = ref.current;
  useEffect(() => {
    cfg.abrir();
    return () => cfg.fechar();
  }, []);
  const e = estado ?? cfg.estado;
  const toques = toquesDaPagina.TOQUES;

  return (
    <div class="grupos-ajustes">
      <Aparencia tema={tema} preferenciaTema={preferenciaTema} escolherTema={escolherTema} />

      <section class="ajustes-audio">
        <div class="ajustes-audio__campos">
          <SeletorDispositivo
            icone="microfone"
            rotulo="Microfone"
            valor={e.microfone}
            dispositivos={e.entradas}
            desabilitado={e.carregandoDispositivos}
            aoEscolher={cfg.escolherMicrofone}
          />
          <SeletorDispositivo
            icone="volume"
            rotulo="Alto-falante"
            valor={e.altoFalante}
            dispositivos={e.saidas}
            desabilitado={e.carregandoDispositivos}
            aoEscolher={cfg.escolherAltoFalante}
          />
        </div>
        <div class="ajustes-audio__teste">
          <button
            type="button"
            class={e.testandoMic ? "botao-ouvir ativo" : "botao-ouvir"}
            onClick={() => (e.testandoMic ? cfg.pararTesteMic() : cfg.iniciarTesteMic())}
          >
            <Icone nome={e.testandoMic ? "pausa" : "microfone"} tamanho={15} />
            {e.testandoMic ? "Parar" : "Testar microfone"}
          </button>
          <div class="medidor" title="Fale para ver o nível">
            <span class="medidor__barra" style={{ width: `${e.nivel}%` }} />
            {semSinal(e) && <span class="medidor__aviso">sem sinal</span>}
          </div>
          <button type="button" class="botao-ouvir" disabled={e.tocandoSaida} onClick={() => cfg.testarSaida()}>
            <Icone nome={e.tocandoSaida ? "volume" : "play"} tamanho={15} />
            {e.tocandoSaida ? "Tocando..." : "Testar saída"}
          </button>
        </div>
        {e.avisoAudio && <div class="aviso erro">{e.avisoAudio}</div>}
      </section>

      <section class="ajustes-audio ajustes-notificacoes">
        <div class="toque-controle">
          <label>
            <span>
              <Icone nome="volume" tamanho={16} /> Toque de chamada
            </span>
            <select value={e.toque} onChange={(ev) => cfg.escolherToque(ev.currentTarget.value)}>
              {toques.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.nome}
                </option>
              ))}
            </select>
          </label>
          <button type="button" class="botao-ouvir" onClick={() => cfg.ouvirToque()}>
            <Icone nome="play" tamanho={15} />
            Ouvir
          </button>
          <div class="toque-controle__som" title="Reproduzir o toque escolhido enquanto a chamada estiver aguardando.">
            <span>Som de chamada</span>
            <Interruptor titulo="Som de chamada" valor={e.somLigado} aoMudar={cfg.definirSom} />
          </div>
        </div>
        <LinhaInterruptor
          titulo="Tom ao discar"
          descricao="Reproduzir o tom de chamando enquanto o outro lado não atende."
          valor={e.chamandoLigado}
          desabilitado={!e.somLigado}
          aoMudar={cfg.definirChamando}
        />
        <LinhaInterruptor
          titulo="Notificação do sistema"
          descricao="Mostrar um aviso nativo mesmo quando o app estiver em segundo plano."
          valor={e.notificacoesLigadas}
          aoMudar={cfg.definirNotificacoes}
        />
        <LinhaInterruptor
          titulo="Iniciar com o computador"
          descricao="Abrir o Brivo Tui ao entrar na sua sessão."
          valor={e.inicioAutomatico}
          desabilitado={e.carregandoInicio}
          aoMudar={cfg.definirInicioAutomatico}
        />
        {e.avisoPreferencias ? (
          <div class="aviso erro">{e.avisoPreferencias}</div>
        ) : (
          <div class="ajustes-audio__rodape">
            <Icone nome="check" tamanho={15} />
            Preferências salvas neste dispositivo.
          </div>
        )}
      </section>
    </div>
  );
}

export default ConfiguracaoAudio;
