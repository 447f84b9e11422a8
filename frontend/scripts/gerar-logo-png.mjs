// Gera src/assets/app-icon-transparent.png (1254 × 1254, RGBA com transparência) a partir do
// desenho em src/assets/logo.svg, pelo Chromium do sistema. Rodar de frontend/ depois de mudar
// o SVG:  node scripts/gerar-logo-png.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const LADO = 1254;
const origem = fileURLToPath(new URL("../src/assets/logo.svg", import.meta.url));
const destino = fileURLToPath(new URL("../src/assets/app-icon-transparent.png", import.meta.url));
const perfil = mkdtempSync(join(tmpdir(), "brivo-logo-"));

const svg = readFileSync(origem, "utf8");
const navegador = await chromium.launchPersistentContext(perfil, {
  executablePath: process.env.BRIVO_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  viewport: { width: LADO, height: LADO },
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const pagina = await navegador.newPage();
  pagina.setDefaultTimeout(15000);
  await pagina.setContent(
    `<html><body style="margin:0;background:transparent">` +
      `<img style="display:block;width:${LADO}px;height:${LADO}px" src="data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}">` +
      `</body></html>`,
  );
  await pagina.waitForFunction(() => document.images[0].complete && document.images[0].naturalWidth > 0);
  const png = await pagina.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: LADO, height: LADO } });
  writeFileSync(destino, png);
  console.log(`escrito ${destino} (${png.length} bytes)`);
} finally {
  await navegador.close();
  rmSync(perfil, { recursive: true, force: true });
}
