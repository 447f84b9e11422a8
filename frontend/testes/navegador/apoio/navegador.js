// O Chromium do Debian pelo playwright-core (nunca um navegador baixado), sem som por padrão.
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.BRIVO_CHROMIUM || "/usr/bin/chromium";

export const OPCOES_CHROMIUM = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
  // Nenhum tráfego fora do loopback: nenhum nome resolve além de localhost, e sem proxy.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1", "--no-proxy-server",
];

/**
 * @param {{comSom?: boolean}} opcoes comSom: sem o --mute-audio que o Playwright põe (para um
 *   teste que grava o som da página no alto-falante virtual).
 */
export function abrirNavegador({ comSom = false } = {}) {
  // O Playwright já dá a cada execução um perfil novo (--user-data-dir numa pasta temporária).
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: OPCOES_CHROMIUM,
    ignoreDefaultArgs: comSom ? ["--mute-audio"] : [],
    timeout: 30_000,
  });
}
