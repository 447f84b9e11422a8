// Provisório até a tela de chamada recebida chegar: quem liga, Recusar e Atender.
import { invocar } from "../ponte.js";
import { formatarNumero } from "../discador/numero.js";

export function TelaEntrante({ estado, despachar, dispositivos }) {
  const tocando = estado.tocando;
  const atender = async () => {
    despachar({ tipo: "atender_inicio" });
    try {
      despachar({ tipo: "atender_fim", resposta: await invocar("tui_atender", { dispositivos }) });
    } catch (erro) {
      despachar({ tipo: "atender_fim", erro: erro.message });
    }
  };
  const recusar = async () => {
    try {
      await invocar("tui_recusar");
      despachar({ tipo: "recusar_fim" });
    } catch (erro) {
      despachar({ tipo: "recusar_fim", erro: erro.message });
    }
  };
  return (
    <div class="sf-chamada">
      <span class="sf-chamada__estado sf-chamada__estado--tocando"> Chamada recebida</span>
      <h2>{tocando.contato?.nome || tocando.nome || "Número desconhecido"}</h2>
      <span class="sf-chamada__numero">{formatarNumero(tocando.origem)}</span>
      <button type="button" class="sf-recusar" title="Recusar" onClick={recusar}>
        Recusar
      </button>
      <button type="button" class="sf-atender" title="Atender" onClick={atender}>
        Atender
      </button>
    </div>
  );
}
