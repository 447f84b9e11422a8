// A tela da chamada feita ou em curso: estado, contato, duração, teclado DTMF, transferência,
// os quatro controles e o botão vermelho.
//
// Props: `chamada`, o que `useChamada(d)` devolve ao discador (ele a mostra enquanto a linha está
// ocupada). O número mostrado é o do estado da chamada.

import { useEffect, useRef } from "preact/hooks";
import { Avatar } from "../comum/Avatar.jsx";
import { formatarDuracao, formatarNumero, TECLAS } from "../comum/numero.js";
import { Icone } from "../icones.jsx";
import { Controle } from "./Controle.jsx";
import { numeroLinha, textosTelaChamada } from "./logica.js";

function FormularioTransferencia({ chamada }) {
  const campo = useRef(null);
  useEffect(() => {
    campo.current?.focus();
  }, []);
  const vazio = chamada.destino.trim() === "";
  return (
    <div class="sf-transferencia">
      <input
        ref={campo}
        type="tel"
        inputMode="tel"
        autoComplete="off"
        placeholder="Ramal ou número de destino"
        value={chamada.destino}
        onInput={(e) => chamada.definirDestino(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            chamada.transferirChamada();
          }
        }}
      />
      <button type="button" disabled={vazio} onClick={chamada.transferirChamada}>
        Transferir agora
      </button>
    </div>
  );
}

export function TelaChamada({ chamada }) {
  const t = textosTelaChamada(
    {
      estadoChamada: chamada.estadoChamada,
      mudo: chamada.mudo,
      emEspera: chamada.emEspera,
      esperaEmVoo: chamada.esperaEmVoo,
      contatoChamada: chamada.contatoChamada,
      numero: numeroLinha(chamada.estadoChamada, null),
    },
    { formatarNumero, formatarDuracao },
  );

  return (
    <div class="sf-chamada">
      <span class="sf-chamada__estado">{t.estado}</span>
      <Avatar contato={chamada.contatoChamada} nome={t.nomeAvatar} />
      <h2 title={t.titulo}>{t.titulo}</h2>
      {t.subtitulo !== null ? (
        <div class="sf-chamada__numero" title={t.subtitulo}>
          {t.subtitulo}
        </div>
      ) : null}
      <div class="sf-chamada__duracao">{t.duracao}</div>
      {t.aviso !== null ? (
        <div class="sf-aviso sf-aviso--erro" role="status">
          {t.aviso}
        </div>
      ) : null}
      {chamada.erro ? (
        <div class="sf-aviso sf-aviso--erro" role="alert">
          {chamada.erro}
        </div>
      ) : null}
      {chamada.tecladoAberto ? (
        <div class="sf-teclado">
          {TECLAS.map((tecla) => (
            <button type="button" key={tecla} class="sf-tecla" onClick={() => chamada.enviarDigito(tecla)}>
              {tecla}
            </button>
          ))}
        </div>
      ) : null}
      {chamada.transferenciaAberta ? <FormularioTransferencia chamada={chamada} /> : null}
      <div class="sf-chamada__espaco" />
      {t.mostrarControles ? (
        <div class="sf-controles">
          <Controle ativo={t.mudo.ativo} icone={t.mudo.icone} rotulo={t.mudo.rotulo} onClick={chamada.alternarMudo} />
          <Controle
            ativo={t.espera.ativo}
            desabilitado={t.espera.desabilitado}
            icone={t.espera.icone}
            rotulo={t.espera.rotulo}
            onClick={chamada.alternarEspera}
          />
          <Controle ativo={chamada.tecladoAberto} icone="teclado" rotulo="Teclado" onClick={chamada.alternarTeclado} />
          <Controle
            ativo={chamada.transferenciaAberta}
            icone="transferir"
            rotulo="Transferir"
            onClick={chamada.alternarTransferencia}
          />
        </div>
      ) : null}
      <div class="sf-chamada__botoes">
        <button
          type="button"
          class="sf-encerrar"
          title={t.encerrar.dica}
          aria-label={t.encerrar.dica}
          onClick={chamada.encerrarChamada}
        >
          <Icone nome="desligar" tamanho={24} />
        </button>
        <span>{t.encerrar.legenda}</span>
      </div>
    </div>
  );
}
