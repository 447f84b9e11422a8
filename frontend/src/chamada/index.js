// Provisório até as telas de chamada chegarem, com o mesmo contrato: o discador desenha
// TelaEntrante ou TelaChamada com as props dele (estado, derivados, despachar, lerEstado,
// dispositivos, atualizarHistorico) e deixa AvisosChamada montado enquanto está na tela. Aqui
// só quem está na linha e os botões de encerrar, atender e recusar.
import { h } from "preact";
import { invocar } from "../ponte.js";
import { formatarDuracao, formatarNumero } from "../discador/numero.js";

const texto = (e) => e?.message ?? String(e);

export function AvisosChamada() {
  return null;
}

export function TelaChamada({ estado, derivados, despachar, atualizarHistorico }) {
  const chamando = estado.chamada.fase === "chamando";
  const encerrar = async () => {
    despachar({ tipo: "desligar_inicio" });
    try {
      await invocar("tui_desligar");
      atualizarHistorico(false);
      despachar({ tipo: "desligar_fim" });
    } catch (e) {
      despachar({ tipo: "desligar_fim", erro: texto(e) });
    }
  };
  return h(
    "div",
    { class: "sf-chamada" },
    h("span", { class: "sf-chamada__estado" }, chamando ? "Chamando" : "Em chamada"),
    h("h2", null, estado.contatoChamada?.nome || formatarNumero(derivados.numeroLinha)),
    h("div", { class: "sf-chamada__duracao" }, chamando ? "Aguardando atendimento" : formatarDuracao(estado.chamada.desde_seg)),
    estado.erro ? h("div", { class: "sf-aviso sf-aviso--erro" }, estado.erro) : null,
    h("button", { type: "button", class: "sf-encerrar", onClick: encerrar }, chamando ? "Cancelar" : "Encerrar"),
  );
}

export function TelaEntrante({ estado, despachar, dispositivos }) {
  const t = estado.tocando;
  const atender = async () => {
    despachar({ tipo: "atender_inicio" });
    try {
      despachar({ tipo: "atender_fim", resposta: await invocar("tui_atender", { dispositivos }) });
    } catch (e) {
      despachar({ tipo: "atender_fim", erro: texto(e) });
    }
  };
  const recusar = async () => {
    try {
      await invocar("tui_recusar");
      despachar({ tipo: "recusar_fim" });
    } catch (e) {
      despachar({ tipo: "recusar_fim", erro: texto(e) });
    }
  };
  return h(
    "div",
    { class: "sf-chamada" },
    h("span", { class: "sf-chamada__estado sf-chamada__estado--tocando" }, " Chamada recebida"),
    h("h2", null, t.contato?.nome || t.nome || "Número desconhecido"),
    h("div", { class: "sf-chamada__numero" }, formatarNumero(t.origem)),
    h("button", { type: "button", class: "sf-recusar", title: "Recusar", onClick: recusar }, "Recusar"),
    h("button", { type: "button", class: "sf-atender", title: "Atender", onClick: atender }, "Atender"),
  );
}
