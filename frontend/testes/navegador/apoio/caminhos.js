// Onde estão o projeto, o build e os artefatos dos testes. O build vem de BRIVO_BUILD (o CTest
// o define); sem ela, build/ na raiz do projeto.
import { mkdirSync, mkdtempSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const aqui = path.dirname(fileURLToPath(import.meta.url));

export const raizFrontend = path.resolve(aqui, "../../..");
export const raizProjeto = path.resolve(raizFrontend, "..");
export const dirBuild = path.resolve(process.env.BRIVO_BUILD || path.join(raizProjeto, "build"));
/** Fotos das telas e logs dos processos de cada teste. */
export const dirArtefatos = path.join(dirBuild, "artefatos");
export const dirTelas = path.join(dirArtefatos, "telas");

/** Um executável do build (brivo-tui-comandos, brivo-tui-servir-pagina, ...). */
export function executavel(nome) {
  return path.join(dirBuild, nome);
}

/** Uma pasta nova sob artefatos/execucoes para os arquivos de um processo (logs, chaveiro). */
export function pastaNova(prefixo) {
  const base = path.join(dirArtefatos, "execucoes");
  mkdirSync(base, { recursive: true });
  return mkdtempSync(path.join(base, `${prefixo}-`));
}
