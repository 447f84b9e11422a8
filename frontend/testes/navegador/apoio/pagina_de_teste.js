// Uma página só de teste (um .html de testes/navegador com o seu módulo), construída pelo Vite
// antes dos testes do arquivo e servida em 127.0.0.1 com a política de conteúdo que o servidor da
// página embutida manda: o que ela monta roda sob as mesmas regras que a página de verdade.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";

import preact from "@preact/preset-vite";
import { build } from "vite";

import * as caminhos from "./caminhos.js";

const MIME = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".wav": "audio/wav",
};

/**
 * Registra o build (before) e a limpeza (after) da página `entrada` (relativa a frontend/) e
 * devolve a função que a serve (uma vez) e dá o seu endereço. `suite` é a de usarPagina().
 */
export function usarPaginaDeTeste(suite, entrada, prefixo) {
  const estado = { pasta: null, servidor: null, url: null };

  before(async () => {
    estado.pasta = mkdtempSync(path.join(tmpdir(), prefixo));
    await build({
      configFile: false,
      root: caminhos.raizFrontend,
      logLevel: "warn",
      plugins: [preact()],
      base: "/",
      build: {
        outDir: estado.pasta,
        emptyOutDir: true,
        assetsInlineLimit: 0,
        target: "es2020",
        rollupOptions: { input: path.join(caminhos.raizFrontend, entrada) },
      },
    });
  });

  after(async () => {
    if (estado.servidor) await new Promise((fim) => estado.servidor.close(fim));
    if (estado.pasta) rmSync(estado.pasta, { recursive: true, force: true });
  });

  return async function servir() {
    if (estado.url) return estado.url;
    const politica = (await fetch(suite.servidor.url)).headers.get("content-security-policy");
    assert.match(politica ?? "", /^default-src 'self'; script-src 'self'/);
    estado.servidor = http.createServer((pedido, resposta) => {
      const caminho = decodeURIComponent(new URL(pedido.url, "http://127.0.0.1").pathname);
      const arquivo = path.normalize(path.join(estado.pasta, caminho));
      // O navegador pede o ícone da aba por conta própria; a página de teste não tem um.
      if (caminho === "/favicon.ico") {
        resposta.writeHead(204);
        resposta.end();
        return;
      }
      if (!arquivo.startsWith(estado.pasta + path.sep) || !existsSync(arquivo)) {
        resposta.writeHead(404);
        resposta.end();
        return;
      }
      resposta.writeHead(200, {
        "content-type": MIME[path.extname(arquivo)] ?? "application/octet-stream",
        "content-security-policy": politica,
      });
      resposta.end(readFileSync(arquivo));
    });
    await new Promise((pronto) => estado.servidor.listen(0, "127.0.0.1", pronto));
    estado.url = `http://127.0.0.1:${estado.servidor.address().port}/${entrada}`;
    return estado.url;
  };
}
