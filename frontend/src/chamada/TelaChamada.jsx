// Provisório até a tela de chamada chegar: o estado, o número, o tempo e o botão de encerrar.
import { invocar } from "../ponte.js";
import { formatarDuracao, formatarNumero } from "../discador/numero.js";

export function TelaChamada({ estado, derivados, despachar, atualizarHistorico }) {
  const chamando = estado.chamada.fase === "chamando";
  const encerrar = async () => {
    despachar({ tipo: "desligar_inicio" });
    try {
      await invocar("tui_desligar");
      atualizarHistorico(false);
      despachar({ tipo: "desligar_fim" });
    } catch (erro) {
      despachar({ tipo: "desligar_fim", erro: erro.message });
    }
  };
  const rotulo = chamando ? "Cancelar" : "Encerrar";
  return (
    <div class="sf-chamada">
      <span class="sf-chamada__estado">{chamando ? "Chamando" : "Em chamada"}</span>
      <h2>{estado.contatoChamada?.nome || formatarNumero(derivados.numeroLinha)}</h2>
      <span class="sf-chamada__duracao">{chamando ? "Aguardando atendimento" : formatarDuracao(estado.chamada.desde_seg)}</span>
      {estado.erro && <div class="sf-aviso sf-aviso--erro">{estado.erro}</div>}
      <button type="button" class="sf-encerrar" title={chamando ? "Cancelar a chamada" : "Encerrar"} onClick={encerrar}>
        {rotulo}
      </button>
    </div>
  );
}
