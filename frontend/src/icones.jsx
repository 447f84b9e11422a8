// Os dois conjuntos de ícones da página. Os dois tomam a cor do texto ao redor:
// `AssetIcon` pinta a cor corrente através do desenho usado como máscara; `Icone` é um SVG
// em linha com traço currentColor.
import { DESENHOS_ASSET, DESENHOS_ICONE, TRACO_ICONE, urlDoAsset } from "./desenhos-icones.js";

/** Os nomes do conjunto `AssetIcon`. */
export const ASSETS = Object.keys(DESENHOS_ASSET);

/** Os nomes do conjunto `Icone`. */
export const ICONES = Object.keys(DESENHOS_ICONE);

// Cada máscara é montada uma vez, ao carregar o módulo.
const MASCARAS = Object.fromEntries(ASSETS.map((nome) => [nome, `url("${urlDoAsset(nome)}")`]));

function juntarClasses(...classes) {
  return classes.filter(Boolean).join(" ");
}

export function AssetIcon({ nome, tamanho = 24, titulo, class: classe, className }) {
  const mascara = MASCARAS[nome];
  const lado = `${tamanho}px`;
  const acessivel = titulo ? { role: "img", "aria-label": titulo } : { "aria-hidden": "true" };
  return (
    <span
      class={juntarClasses("asset-icon", classe, className)}
      data-icone={nome}
      style={{
        width: lado,
        height: lado,
        // Um nome fora do conjunto guarda o lugar sem pintar o quadrado inteiro.
        ...(mascara ? { WebkitMaskImage: mascara, maskImage: mascara } : { background: "none" }),
      }}
      {...acessivel}
    />
  );
}

export function Icone({ nome, tamanho = 20, class: classe, className, ...resto }) {
  const desenho = DESENHOS_ICONE[nome];
  if (!desenho) return null;
  return (
    <svg
      width={tamanho}
      height={tamanho}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      {...TRACO_ICONE}
      aria-hidden="true"
      focusable="false"
      {...resto}
      class={juntarClasses("icone", classe, className)}
      data-icone={nome}
    >
      {desenho.map(([Marca, atributos], i) => (
        <Marca key={i} {...atributos} />
      ))}
    </svg>
  );
}

// A animação do telefone tocando é procurada pelas telas junto com os ícones.
export { AnimacaoTelefone } from "./animacao/TelefoneTocando.jsx";
