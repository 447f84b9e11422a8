// Onde estão o projeto, o build e os artefatos dos testes. O build vem de BRIVO_BUILD (o CTest
// o define); sem ela, build/ na raiz do projeto.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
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

// Os arquivos dos processos de um arquivo de teste ficam em artefatos/execucoes/ARQUIVO, só os da
// última execução dele (o node --test roda cada arquivo num processo próprio).
const arquivoTeste = path.basename(process.argv[1] ?? "avulso").replace(/\.test\.js$|\.m?js$/, "");
let execucaoLimpa = false;

/** Uma pasta nova sob artefatos/execucoes/ARQUIVO para os arquivos de um processo (logs, chaveiro). */
export function pastaNova(prefixo) {
  const base = path.join(dirArtefatos, "execucoes", arquivoTeste);
  if (!execucaoLimpa) {
    rmSync(base, { recursive: true, force: true });
    execucaoLimpa = true;
  }
  mkdirSync(base, { recursive: true });
  return mkdtempSync(path.join(base, `${prefixo}-`));
}
