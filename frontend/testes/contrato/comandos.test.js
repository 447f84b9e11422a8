// O contrato da página com o aplicativo: cada comando que a página chama (as funções de
// src/contrato.js) existe na tabela do núcleo ou na da casca, como o build as monta
// (brivo-tui-lista-comandos, em BRIVO_LISTA_COMANDOS), as fases e os estados do contrato são os
// que o núcleo serializa, e nenhum outro arquivo da página escreve o nome de um comando. Um
// comando renomeado de um lado só falha aqui, e não no clique do usuário.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { criarComandosCasca, criarComandosNucleo, FASE, REGISTRO } from "../../src/contrato.js";

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

function listaDoBuild() {
  const ferramenta =
    process.env.BRIVO_LISTA_COMANDOS ?? join(process.env.BRIVO_BUILD ?? join(frontend, "../build"), "brivo-tui-lista-comandos");
  assert.ok(existsSync(ferramenta), `sem ${ferramenta}: compile o alvo brivo-tui-lista-comandos (ou diga onde em BRIVO_LISTA_COMANDOS)`);
  const { nucleo, casca, fases, registro } = JSON.parse(execFileSync(ferramenta, { encoding: "utf8", timeout: 30_000 }));
  return { nucleo: new Set(nucleo), casca: new Set(casca), fases, registro };
}

/** Os nomes que a página manda: cada função do contrato chamada uma vez, sobre uma porta que só anota. */
function nomesDaPagina() {
  const nomes = [];
  const nucleo = criarComandosNucleo(async (cmd) => nomes.push(cmd));
  const casca = criarComandosCasca(async (operacao) => nomes.push(`plugin:${operacao}`));
  for (const funcao of [...Object.values(nucleo), ...Object.values(casca)]) funcao();
  return nomes;
}

function arquivos(pasta) {
  return readdirSync(pasta).flatMap((nome) => {
    const caminho = join(pasta, nome);
    if (statSync(caminho).isDirectory()) return arquivos(caminho);
    return /\.(js|jsx)$/.test(nome) ? [caminho] : [];
  });
}

test("cada comando do contrato existe no núcleo ou na casca", () => {
  const { nucleo, casca } = listaDoBuild();
  assert.ok(nucleo.has("tui_discar") && casca.has("plugin:window|show"), "a lista do build veio vazia");
  const nomes = nomesDaPagina();
  assert.equal(new Set(nomes).size, nomes.length, "duas funções do contrato mandam o mesmo comando");
  const desconhecidos = nomes.filter((nome) => !nucleo.has(nome) && !casca.has(nome));
  assert.deepEqual(desconhecidos, [], "comandos que a página chama e o aplicativo não tem");
});

test("as fases da chamada e os estados do registro são os que o núcleo escreve", () => {
  const { fases, registro } = listaDoBuild();
  assert.deepEqual(Object.values(FASE).sort(), [...fases].sort());
  assert.deepEqual(Object.values(REGISTRO).sort(), [...registro].sort());
});

test("só o contrato escreve o nome de um comando", () => {
  // invocar("…"), casca("…"), janela("…") e as formas com crase: a porta chamada com um nome escrito.
  const chamadaComNome = /\b(invocar|casca|janela)\(\s*["'`]/;
  const src = join(frontend, "src");
  const fora = [];
  for (const arquivo of arquivos(src)) {
    const nome = relative(src, arquivo);
    if (nome === "contrato.js" || nome === "ponte.js") continue;
    readFileSync(arquivo, "utf8")
      .split("\n")
      .forEach((linha, i) => {
        if (chamadaComNome.test(linha)) fora.push(`${nome}:${i + 1}: ${linha.trim()}`);
      });
  }
  assert.deepEqual(fora, [], "chame a função de src/contrato.js em vez de escrever o nome do comando");
});
