// Os pares dos testes pelo apoio da página: a página (pela ponte, com o núcleo de verdade) entra
// no painel falso, a sessão fica no chaveiro do driver e volta na partida seguinte; o ramal que o
// painel deu registra no kamailio e liga para um baresip, que atende. Sem os scripts do
// aplicativo: só os comandos do teste passam pela ponte.
import assert from "node:assert/strict";
import { it } from "node:test";

import { Baresip, Kamailio, PainelFalso, perfilPara, usarPagina } from "./apoio/index.js";

const suite = usarPagina();

function pedir(pagina, cmd, args = {}) {
  return pagina.evaluate(
    ([c, a]) => window.webkit.messageHandlers.brivo.postMessage({ cmd: c, args: a }).catch((e) => ({ erro: e.message })),
    [cmd, args],
  );
}

async function ate(condicao, prazoMs = 10_000) {
  const fim = Date.now() + prazoMs;
  for (;;) {
    const valor = await condicao();
    if (valor) return valor;
    if (Date.now() > fim) throw new Error("a condição não chegou no prazo");
    await new Promise((r) => setTimeout(r, 100));
  }
}

it("entra no painel falso, a sessão volta do chaveiro, e o ramal liga para o baresip", async (t) => {
  const [painel, kam] = await Promise.all([PainelFalso.iniciar(t), Kamailio.iniciar(t, { chamadas: true })]);
  await painel.definirPerfil("joana", perfilPara(kam, { base: painel.perfilPadrao }));
  const baresip = await Baresip.iniciar(t, { conta: kam.conta("7002", { answermode: "auto" }) });
  await ate(async () => (await baresip.log()).includes("200 OK"));

  const s = await suite.abrir(t, { semAplicativo: true });
  const login = await pedir(s.pagina, "painel_entrar", {
    credenciais: { base_url: painel.baseUrl + "/", usuario: "joana", senha: "s3nha", tenant: null },
  });
  assert.equal(login.etapa, "autenticado", JSON.stringify(login));
  assert.equal(login.conta.usuario, "7001");
  assert.equal(login.conta.porta, kam.porta);
  assert.deepEqual(await pedir(s.pagina, "painel_usuario"), { nome: "Joana Silva", avatarUrl: "https://exemplo.com.br/joana.png" });
  assert.ok((await painel.diario()).some((r) => r.caminho === "/api/membership/auth/login"));

  // A sessão salva no chaveiro deste driver volta numa página nova.
  await s.pagina.reload();
  const restaurada = await pedir(s.pagina, "painel_restaurar_sessao");
  assert.equal(restaurada?.usuario, "7001", JSON.stringify(restaurada));

  // Já entrado antes da carga (abrir com `entrar`): a página só restaura.
  const outra = await suite.abrir(t, { semAplicativo: true, entrar: { painel } });
  assert.equal(outra.login.etapa, "autenticado");
  assert.equal((await pedir(outra.pagina, "painel_restaurar_sessao"))?.usuario, "7001");
  await outra.fechar();

  await pedir(s.pagina, "sip_conectar", { conta: login.conta });
  await ate(async () => (await pedir(s.pagina, "sip_estado")).estado === "registrado");
  await pedir(s.pagina, "tui_discar", { numero: "7002" });
  await ate(async () => (await pedir(s.pagina, "tui_estado_chamada")).fase === "em_chamada");
  assert.equal(await pedir(s.pagina, "tui_desligar"), null);
  await ate(async () => (await baresip.log()).includes("session closed"));
});
