// Peças de outras partes da página que o build inclui quando seus arquivos existem: os ícones,
// a animação do toque e os painéis laterais (perfil, histórico, ajustes) com a busca de
// contatos. Sem elas o discador desenha o resto; um painel ausente deixa a lateral vazia.

const semNada = () => null;

const icones = Object.values(import.meta.glob("../icones.jsx", { eager: true }))[0] ?? {};

/** `Icone` (nome, tamanho), `AssetIcon` (nome, tamanho, titulo) e `AnimacaoTelefone` (tamanho). */
export const Icone = icones.Icone ?? semNada;
export const AssetIcon = icones.AssetIcon ?? semNada;
export const AnimacaoTelefone = icones.AnimacaoTelefone ?? semNada;

const modulos = {
  ...import.meta.glob("../contatos/*.jsx", { eager: true }),
  ...import.meta.glob("../ajustes/*.jsx", { eager: true }),
};

function componente(nome) {
  for (const modulo of Object.values(modulos)) if (typeof modulo[nome] === "function") return modulo[nome];
  return null;
}

/** Componentes dos painéis laterais e da busca, ou null enquanto não existem. */
export const PAINEIS = {
  PerfilContato: componente("PerfilContato"),
  PainelHistorico: componente("PainelHistorico"),
  BuscaContatos: componente("BuscaContatos"),
  ConfiguracaoAudio: componente("ConfiguracaoAudio"),
  LogSip: componente("LogSip"),
  VersaoDoApp: componente("VersaoDoApp"),
};
