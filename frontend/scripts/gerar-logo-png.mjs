// Gera src/assets/app-icon-transparent.png (1254 × 1254, RGBA com transparência, a fonte do ícone
// do aplicativo) e o logo da página nos tamanhos em que ela o mostra (src/assets/logo-66.png e
// logo-132.png: 66 px, em telas comuns e nas de escala 2), a partir do desenho em
// src/assets/logo.svg, pelo Chromium do sistema. A página não usa o de 1254: decodificado, ele
// ocupava 6 MiB do processo web para aparecer em 66 px. Rodar de frontend/ depois de mudar o SVG:
//   node scripts/gerar-logo-png.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const origem = fileURLToPath(new URL("../src/assets/logo.svg", import.meta.url));
const destinos = [
  [1254, "app-icon-transparent.png"],
  [66, "logo-66.png"],
  [132, "logo-132.png"],
].map(([lado, nome]) => [lado, fileURLToPath(new URL(`../src/assets/${nome}`, import.meta.url))]);
const perfil = mkdtempSync(join(tmpdir(), "brivo-logo-"));

const svg = readFileSync(origem, "utf8");
const navegador = await chromium.launchPersistentContext(perfil, {
  executablePath: process.env.BRIVO_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1254, height: 1254 },
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const pagina = await navegador.newPage();
  pagina.setDefaultTimeout(15000);
  for (const [lado, destino] of destinos) {
    await pagina.setContent(
      `<html><body style="margin:0;background:transparent">` +
        `<img style="display:block;width:${lado}px;height:${lado}px" src="data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}">` +
        `</body></html>`,
    );
    await pagina.waitForFunction(() => document.images[0].complete && document.images[0].naturalWidth > 0);
    const png = await pagina.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: lado, height: lado } });
    writeFileSync(destino, png);
    console.log(`escrito ${destino} (${png.length} bytes)`);
  }
} finally {
  await navegador.close();
  rmSync(perfil, { recursive: true, force: true });
}
