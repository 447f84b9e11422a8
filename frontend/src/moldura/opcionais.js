// Peças de outras partes da página que o build inclui quando seus arquivos existem: o conjunto
// de ícones e o logotipo. Sem elas a moldura desenha o resto normalmente.

const icones = import.meta.glob("../icones.jsx", { eager: true });
const semIcone = () => null;

/** O componente `Icone` (nome, tamanho), ou um que não desenha nada. */
export const Icone = Object.values(icones)[0]?.Icone ?? semIcone;

const logos = import.meta.glob("../assets/*.png", { eager: true, query: "?url", import: "default" });

/** Endereço do logotipo embutido, ou null. */
export const LOGOTIPO = Object.values(logos)[0] ?? null;
