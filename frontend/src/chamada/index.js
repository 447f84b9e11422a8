// As telas de chamada: o discador chama useChamada(d) e desenha uma das duas telas com o resultado.
export { useChamada } from "./useChamada.js";
export { TelaChamada } from "./TelaChamada.jsx";
export { TelaChamadaRecebida } from "./TelaChamadaRecebida.jsx";
export { Controle } from "./Controle.jsx";
