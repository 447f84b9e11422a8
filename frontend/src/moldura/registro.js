// O que o cabeçalho mostra da conta e do registro: o texto de situação, o ramal, o nome, as
// iniciais, a foto e quando a faixa de falha aparece. Funções puras.
import { REGISTRO } from "../contrato.js";

/** Texto da linha de situação do cabeçalho. */
export function descreverRegistro(estado, ramal) {
  switch (estado?.estado) {
    case REGISTRO.registrado:
      return `Ramal ${ramal} · disponível`;
    case REGISTRO.conectando:
      return "Conectando à central...";
    case REGISTRO.falha:
      return String(estado.motivo ?? "");
    default:
      return "Desconectado da central";
  }
}

/** Primeira letra, em maiúscula, de cada uma das duas primeiras palavras; "BT" quando não há nenhuma. */
export function iniciais(nome) {
  const palavras = String(nome ?? "").trim().split(/\s+/).filter(Boolean).slice(0, 2);
  // Array.from separa por ponto de código: uma letra fora do plano básico não vira meia letra.
  const letras = palavras.map((p) => Array.from(p)[0].toUpperCase()).join("");
  return letras || "BT";
}

/** O ramal mostrado: o usuário da conta, ou "204" quando ele está vazio. */
export function numeroRamal(conta) {
  return conta?.usuario ? conta.usuario : "204";
}

/** O nome mostrado: o do perfil, senão o usuário do formulário de login, senão "Ramal {n}". */
export function nomeExibido(perfil, usuarioFormulario, ramal) {
  const doPerfil = String(perfil?.nome ?? "").trim();
  if (doPerfil) return doPerfil;
  const doFormulario = String(usuarioFormulario ?? "").trim();
  if (doFormulario) return doFormulario;
  return `Ramal ${ramal}`;
}

/** A foto só entra de http(s): ou data:image/; qualquer outro endereço fica de fora. */
export function avatarSeguro(url) {
  if (typeof url !== "string") return null;
  const limpo = url.trim();
  return /^(https?:|data:image\/)/i.test(limpo) ? limpo : null;
}

/** A faixa de falha aparece logado, com central informada, e o registro em falha ou desconectado. */
export function mostraFalha(logado, conta, estado) {
  return Boolean(logado && conta?.servidor && (estado?.estado === REGISTRO.falha || estado?.estado === REGISTRO.desconectado));
}

/** Texto da faixa de falha. */
export function textoFalha(estado) {
  return estado?.estado === REGISTRO.falha
    ? String(estado.motivo ?? "")
    : "O ramal está desconectado da central. Você não recebe chamadas assim.";
}

/** A conta com o transporte local por cima, quando há um; senão a própria conta. */
export function comTransporteLocal(conta, transporteLocal) {
  return transporteLocal ? { ...conta, transporte: transporteLocal } : conta;
}
