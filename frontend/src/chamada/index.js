// Provisório até as telas de chamada chegarem, com o mesmo contrato: o discador chama
// useChamada(d) e desenha TelaChamada ou TelaChamadaRecebida com o resultado. Aqui só o estado,
// quem está na linha e os botões de encerrar, atender e recusar.
import { h } from "preact";
import { invocar } from "../ponte.js";
import { formatarDuracao, formatarNumero } from "../discador/numero.js";

export function useChamada(d) {
  const erro = (e) => d.definirErro(e?.message ?? String(e));
  return {
    estadoChamada: d.estadoChamada,
    tocando: d.tocando,
    contatoChamada: d.contatoChamada,
    erro: d.erro,
    encerrando: false,
    async encerrarChamada() {
      d.elevarGeracao();
      d.definirEstadoChamada({ fase: "ociosa" });
      await invocar("tui_desligar").then(() => d.atualizarHistorico?.(false), erro);
    },
    async atenderChamada() {
      d.elevarGeracao();
      await invocar("tui_atender", { dispositivos: d.dispositivos }).then(d.definirEstadoChamada, erro);
      d.definirTocando(null);
    },
    async recusarChamada() {
      await invocar("tui_recusar").catch(erro);
      d.definirTocando(null);
    },
  };
}

export function TelaChamada({ chamada }) {
  const { estadoChamada: e, contatoChamada } = chamada;
  const chamando = e.fase === "chamando";
  return h(
    "div",
    { class: "sf-chamada" },
    h("span", { class: "sf-chamada__estado" }, chamando ? "Chamando" : "Em chamada"),
    h("h2", null, contatoChamada?.nome || formatarNumero(e.numero ?? "")),
    h("div", { class: "sf-chamada__duracao" }, chamando ? "Aguardando atendimento" : formatarDuracao(e.desde_seg)),
    chamada.erro ? h("div", { class: "sf-aviso sf-aviso--erro" }, chamada.erro) : null,
    h("button", { type: "button", class: "sf-encerrar", onClick: chamada.encerrarChamada }, chamando ? "Cancelar" : "Encerrar"),
  );
}

export function TelaChamadaRecebida({ chamada }) {
  const t = chamada.tocando;
  return h(
    "div",
    { class: "sf-chamada" },
    h("span", { class: "sf-chamada__estado sf-chamada__estado--tocando" }, " Chamada recebida"),
    h("h2", null, t?.contato?.nome || t?.nome || "Número desconhecido"),
    h("div", { class: "sf-chamada__numero" }, formatarNumero(t?.origem ?? "")),
    h("button", { type: "button", class: "sf-recusar", title: "Recusar", onClick: chamada.recusarChamada }, "Recusar"),
    h("button", { type: "button", class: "sf-atender", title: "Atender", onClick: chamada.atenderChamada }, "Atender"),
  );
}
