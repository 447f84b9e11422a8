// A tela de quem entrou: a coluna (chamada recebida, chamada, busca ou teclado) com as abas
// embaixo, e o painel lateral ao lado. O que liga a tela ao núcleo e à janela (sondagens,
// histórico, teclas, bandeja) fica em usarDiscador.js; aqui só se desenha.
import { ConfiguracaoAudio } from "../ajustes/ConfiguracaoAudio.jsx";
import { LogSip } from "../ajustes/LogSip.jsx";
import { VersaoDoApp } from "../ajustes/VersaoDoApp.jsx";
import { TelaChamada, TelaChamadaRecebida } from "../chamada/index.js";
import { BuscaContatos } from "../contatos/BuscaContatos.jsx";
import { PainelHistorico } from "../contatos/PainelHistorico.jsx";
import { PerfilContato } from "../contatos/PerfilContato.jsx";
import { Icone } from "../icones.jsx";
import { Abas } from "./Abas.jsx";
import { TelaDiscador } from "./TelaDiscador.jsx";
import { usarDiscador } from "./usarDiscador.js";

function PainelLateral({ painel, props }) {
  const { estado, derivados } = props;
  if (painel === "contato") {
    const contato = derivados.entranteVisivel ? estado.tocando.contato : estado.contatoChamada;
    return (
      <PerfilContato
        {...props}
        contato={contato}
        numero={derivados.numeroLinha || estado.numero}
        emChamada={derivados.linhaOcupada}
      />
    );
  }
  if (painel === "historico") return <PainelHistorico {...props} />;
  if (painel === "ajustes") {
    return (
      <div class="sf-ajustes">
        <ConfiguracaoAudio {...props} />
        <LogSip {...props} />
        <VersaoDoApp {...props} />
        <button type="button" class="botao-perigo-outline" onClick={props.desconectar}>
          <Icone nome="sair" tamanho={16} />
          Desconectar e voltar ao login
        </button>
      </div>
    );
  }
  return null;
}

export function Discador({ registrado, tema, preferenciaTema, escolherTema, desconectar, aoMudarPainel, relogio }) {
  const { estado, derivados, despachar, lerEstado, dispositivos, historico, chamada, desligando, ligarNumero, abrirBusca } =
    usarDiscador({ registrado, aoMudarPainel, relogio });

  const props = {
    estado,
    derivados,
    desligando,
    despachar,
    lerEstado,
    dispositivos,
    atualizarHistorico: historico.atualizar,
    tema,
    preferenciaTema,
    escolherTema,
    desconectar,
  };

  let vista;
  if (derivados.vista === "entrante") vista = <TelaChamadaRecebida chamada={chamada} />;
  else if (derivados.vista === "chamada") vista = <TelaChamada chamada={chamada} />;
  else if (derivados.vista === "busca") vista = <BuscaContatos {...props} />;
  else vista = <TelaDiscador {...props} aoDiscar={ligarNumero} aoBuscar={abrirBusca} />;

  return (
    <div class="sf-conteudo">
      <div class="sf-coluna">
        {vista}
        <Abas estado={estado} derivados={derivados} despachar={despachar} />
      </div>
      {estado.painel !== null && (
        <aside class="sf-lateral">
          <PainelLateral painel={estado.painel} props={props} />
        </aside>
      )}
    </div>
  );
}

export default Discador;
