// A moldura da janela principal contra o núcleo de verdade: a restauração da sessão (sem sessão,
// e a que passa do prazo no relógio da página), a faixa de falha com a escolha do transporte e o
// "Reconectar" de um voo só, o vigia de reconexão, a geometria pedida à casca, a ordem do logout
// e a janela de diagnóstico, que não restaura nem sonda nada.
//
// Só a resposta de painel_restaurar_sessao é roteirizada quando o teste precisa de uma conta (ou
// de um atraso): uma sessão salva de verdade pede o painel. O resto vai ao driver: a central "   "
// faz o sip_conectar de verdade falhar com o texto do núcleo.
import assert from "node:assert/strict";
import { it } from "node:test";

import { usarPagina } from "./apoio/index.js";
import { anotarInstantes } from "./apoio/esperas.js";

const suite = usarPagina();

const CONTA = {
  servidor: "   ",
  porta: 5060,
  usuario: "",
  senha: "segredo-sip",
  dominio: "",
  expira: 300,
  transporte: "udp",
  auth_usuario: null,
};
const MOTIVO = "Error: Informe o endereço da central.";
const DESCONECTADO = "O ramal está desconectado da central. Você não recebe chamadas assim.";

/**
 * Pausa o relógio da página logo depois da primeira pintura (antes, os efeitos não rodam). Com o
 * relógio pausado os efeitos do Preact esperam o relógio andar: depois de cada ação que muda o
 * estado, `efeitos(s)`.
 */
async function pausarRelogio(s) {
  await s.esperarPintura();
  const agora = await s.pagina.evaluate(() => Date.now());
  await s.pagina.clock.pauseAt(agora + 1_000);
}

const efeitos = (s) => s.pagina.clock.runFor(200);


/** Abre logado: a restauração responde a conta, e o sip_conectar de verdade falha. */
async function abrirLogado(t, opcoes = {}) {
  const s = await suite.abrir(t, {
    relogio: true,
    respostas: { painel_restaurar_sessao: { ok: CONTA } },
    ...opcoes,
    carregar: false,
  });
  // Até o teste soltar (s.soltarSondagens()), a sondagem do registro responde a mesma falha da
  // conexão: numa máquina carregada a primeira sondagem de verdade ("desconectado") chegava antes
  // das verificações da faixa e trocava o motivo.
  s.soltarSondagens = s.ligacao.roteirizar("sip_estado", { ok: { estado: "falha", motivo: MOTIVO } });
  await anotarInstantes(s);
  await s.carregar();
  await pausarRelogio(s);
  await s.ligacao.esperarChamada("sip_conectar");
  await s.pagina.locator(".sf-falha").waitFor();
  await efeitos(s);
  return s;
}

function operacoesJanela(s) {
  return s.casca.chamadas
    .map((c) => [c.cmd.replace("plugin:window|", ""), c.args])
    .filter(([op]) => ["set_min_size", "set_size", "set_resizable", "center"].includes(op));
}

/** Espera as últimas operações de geometria pedidas à casca serem `ultimas` (até 5 s). */
async function esperarJanela(s, ultimas) {
  const fim = Date.now() + 5_000;
  for (;;) {
    const vistas = operacoesJanela(s).slice(-ultimas.length);
    try {
      assert.deepEqual(vistas, ultimas);
      return;
    } catch (e) {
      if (Date.now() > fim) throw e;
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

it("sem sessão salva: a tela de login, na geometria de deslogado", async (t) => {
  const s = await suite.abrir(t);
  await s.pagina.locator(".tela-login").waitFor({ state: "attached" });
  const restauracao = await s.ligacao.esperarChamada("painel_restaurar_sessao");
  assert.equal(restauracao.resposta.ok, null);
  assert.equal(restauracao.roteirizado, false);
  assert.equal(await s.pagina.locator(".sf-app").count(), 0);
  await s.ligacao.esperarChamada("sip_estado");
  await esperarJanela(s, [
    ["set_min_size", { width: 380, height: 560 }],
    ["set_size", { width: 480, height: 600 }],
    ["set_resizable", { value: false }],
    ["center", {}],
  ]);
  assert.equal(operacoesJanela(s).length, 4);
  assert.equal(s.ligacao.chamadasDe("painel_usuario").length, 0);
});

it("restauração que responde depois de 25 s: login aos 25 s e a linha no console", async (t) => {
  let soltar;
  const solta = new Promise((r) => (soltar = r));
  const s = await suite.abrir(t, {
    relogio: true,
    permitirErros: true,
    carregar: false,
    respostas: {
      painel_restaurar_sessao: async () => {
        await solta;
        return CONTA;
      },
    },
  });
  await anotarInstantes(s);
  await s.carregar();
  await pausarRelogio(s);
  await s.pagina.locator(".tela-restaurando").waitFor();
  assert.match(await s.pagina.locator(".tela-restaurando").innerText(), /Abrindo sua sessão\.\.\./);
  // O logo chega no tamanho em que aparece: 66 px (132 px em telas de escala 2), não o original.
  const logo = s.pagina.locator(".tela-restaurando img");
  await logo.evaluate((img) => img.decode());
  assert.deepEqual(await logo.evaluate((img) => [img.naturalWidth, img.naturalHeight, img.width]), [66, 66, 66]);
  await s.fotografarTemas("moldura-restaurando");
  const [pedido, agora] = await s.pagina.evaluate(() => [window.__instantes.painel_restaurar_sessao[0], Date.now()]);
  await s.pagina.clock.runFor(pedido + 25_000 - agora - 1);
  assert.equal(await s.pagina.locator(".tela-restaurando").count(), 1);
  assert.equal(s.errosPagina.length, 0);
  await s.pagina.clock.runFor(1);
  await s.pagina.locator(".tela-login").waitFor({ state: "attached" });
  assert.equal(s.errosPagina.length, 1, JSON.stringify(s.errosPagina));
  assert.ok(
    s.errosPagina[0].includes("[Brivo Tui] Não foi possível restaurar a sessão:") &&
      s.errosPagina[0].includes("A abertura da sessão salva demorou demais."),
    s.errosPagina[0],
  );
  // A resposta tardia do núcleo não muda mais nada.
  soltar();
  await s.ligacao.esperarChamada("painel_restaurar_sessao");
  await s.pagina.clock.runFor(3_000);
  assert.equal(await s.pagina.locator(".tela-login").count(), 1);
  assert.equal(s.ligacao.chamadasDe("sip_conectar").length, 0);
});

it("faixa de falha: o texto do núcleo, o transporte guardado e o Reconectar de um voo só", async (t) => {
  const s = await abrirLogado(t);
  const faixa = s.pagina.locator(".sf-falha");
  assert.equal(await faixa.getAttribute("role"), "alert");
  assert.match(await faixa.innerText(), new RegExp(MOTIVO.replace(/\./g, "\\.")));
  const registro = s.pagina.locator(".sf-registro");
  assert.equal(await registro.getAttribute("data-estado"), "falha");
  assert.equal(await registro.getAttribute("title"), MOTIVO);
  assert.equal(await s.pagina.locator(".sf-identidade").getAttribute("title"), "Ramal 204");
  assert.equal(await s.pagina.locator(".sf-avatar").innerText(), "R2");
  assert.equal(s.ligacao.chamadasDe("sip_conectar")[0].args.conta.transporte, "udp");
  await s.ligacao.esperarChamada("painel_usuario");

  // Escolher TCP guarda a escolha e reconecta com ela; "Do painel" apaga a chave e volta ao da conta.
  const transporte = s.pagina.getByLabel("Transporte");
  assert.deepEqual(
    await transporte.locator("option").allInnerTexts(),
    ["Do painel", "Automático", "UDP", "TCP", "TLS"],
  );
  await transporte.selectOption("tcp");
  await s.ligacao.esperarChamada("sip_conectar", { predicado: (c) => c.args.conta.transporte === "tcp" });
  assert.equal(await s.pagina.evaluate(() => localStorage.getItem("brivo-tui.transporte-local")), "tcp");
  await transporte.selectOption("");
  const doPainel = await s.ligacao.esperarChamada("sip_conectar", {
    predicado: (c) => s.ligacao.chamadasDe("sip_conectar").indexOf(c) === 2,
  });
  assert.equal(doPainel.args.conta.transporte, "udp");
  assert.equal(await s.pagina.evaluate(() => localStorage.getItem("brivo-tui.transporte-local")), null);

  // Dois cliques seguidos: um sip_conectar.
  let soltar;
  const solta = new Promise((r) => (soltar = r));
  s.ligacao.roteirizar("sip_conectar", async (_args, chamada) => {
    await solta;
    return chamada.real();
  });
  const antes = s.ligacao.chamadasDe("sip_conectar").length;
  await s.pagina.locator(".sf-falha button:not([disabled])").waitFor();
  await s.pagina.evaluate(() => {
    const botao = document.querySelector(".sf-falha button");
    botao.click();
    botao.click();
  });
  // Enquanto conecta, o registro diz "conectando" e a faixa sai (ela só aparece em falha ou
  // desconectado); o segundo clique não mandou nada.
  await s.pagina.locator(".sf-registro[data-estado=conectando]").waitFor();
  assert.equal(await faixa.count(), 0);
  assert.equal(s.ligacao.chamadasDe("sip_conectar").length, antes + 1);
  // Uma sondagem durante a conexão não desfaz o "conectando".
  await s.pagina.clock.runFor(1_500);
  await s.ligacao.esperarChamada("sip_estado", { predicado: (c) => c.resposta && s.ligacao.chamadasDe("sip_estado").at(-1) === c });
  assert.equal(await s.pagina.locator(".sf-registro").getAttribute("data-estado"), "conectando");
  soltar();
  await s.pagina.getByRole("button", { name: "Reconectar" }).waitFor();
  assert.equal(await s.pagina.locator(".sf-registro").getAttribute("title"), MOTIVO);
  assert.equal(s.ligacao.chamadasDe("sip_conectar").length, antes + 1);

  // A próxima sondagem traz o estado do núcleo, que troca o motivo pelo texto de desconectado.
  s.soltarSondagens();
  await s.pagina.clock.runFor(1_500);
  await s.pagina.locator(".sf-registro[data-estado=desconectado]").waitFor();
  assert.match(await faixa.innerText(), new RegExp(DESCONECTADO));
  await s.fotografarTemas("moldura-faixa-falha");
});

it("vigia: acordar de um sono reconecta uma vez; 'online' só 60 s depois disso", async (t) => {
  const s = await abrirLogado(t);
  const conectar = () => s.ligacao.chamadasDe("sip_conectar").length;
  const chegar = (n) => s.ligacao.esperarChamada("sip_conectar", { predicado: () => conectar() === n });
  const online = () => s.pagina.evaluate(() => window.dispatchEvent(new Event("online")));
  const inicial = conectar();

  // O computador dorme 10 minutos: o primeiro tique depois de acordar reconecta.
  const agora = await s.pagina.evaluate(() => Date.now());
  await s.pagina.clock.setSystemTime(agora + 10 * 60_000);
  await s.pagina.clock.runFor(60_000);
  await chegar(inicial + 1);
  await s.pagina.locator(".sf-falha button:not([disabled])").waitFor();
  await efeitos(s);

  // A rede volta a menos de 60 s dessa reconexão: nada; 60 s depois dela: reconecta.
  const [reconexao, agora2] = await s.pagina.evaluate(() => [window.__instantes.sip_conectar.at(-1), Date.now()]);
  assert.ok(reconexao >= agora + 10 * 60_000, "a reconexão veio do tique depois do sono");
  await s.pagina.clock.runFor(reconexao + 59_000 - agora2);
  await online();
  await efeitos(s);
  assert.equal(conectar(), inicial + 1);
  await s.pagina.clock.runFor(800);
  await online();
  await chegar(inicial + 2);
});

it("geometria: logado, painel de ajustes, largura do usuário mantida e esquecida no logout", async (t) => {
  const s = await abrirLogado(t);
  await esperarJanela(s, [
    ["set_min_size", { width: 380, height: 560 }],
    ["set_size", { width: 400, height: 720 }],
    ["set_resizable", { value: true }],
  ]);
  assert.equal(s.casca.janela().redimensionavel, true);

  // O "resized" que a casca mandou logo depois do nosso set_size não é do usuário; este, 1 s
  // depois, é.
  await s.pagina.clock.runFor(1_000);
  const escalas = s.ligacao.chamadasDe("plugin:window|scale_factor").length;
  await s.emitir("resized", { janela: "main", largura: 950, altura: 720 });
  await s.ligacao.esperarChamada("plugin:window|scale_factor", {
    predicado: (c) => s.ligacao.chamadasDe("plugin:window|scale_factor").indexOf(c) >= escalas,
  });
  const ajustes = s.pagina.getByRole("button", { name: "Ajustes" });
  await ajustes.click();
  await efeitos(s);
  await esperarJanela(s, [
    ["set_min_size", { width: 700, height: 560 }],
    ["set_size", { width: 950, height: 720 }],
    ["set_resizable", { value: true }],
  ]);
  await ajustes.click();
  await efeitos(s);
  await esperarJanela(s, [
    ["set_min_size", { width: 380, height: 560 }],
    ["set_size", { width: 950, height: 720 }],
    ["set_resizable", { value: true }],
  ]);

  // Logout: painel_sair termina antes de sip_desconectar sair; depois a geometria de deslogado.
  await ajustes.click();
  await s.pagina.getByRole("button", { name: "Desconectar e voltar ao login" }).click();
  await s.pagina.locator(".tela-login").waitFor({ state: "attached" });
  await efeitos(s);
  const cmds = s.ligacao.chamadas.map((c) => c.cmd);
  const sair = cmds.indexOf("painel_sair");
  const desconectar = cmds.indexOf("sip_desconectar");
  assert.ok(sair >= 0 && desconectar > sair, cmds.join(", "));
  assert.equal(s.ligacao.chamadas[sair].resposta.ok, null);
  assert.equal(s.ligacao.chamadas[desconectar].resposta.ok, null);
  await esperarJanela(s, [
    ["set_min_size", { width: 380, height: 560 }],
    ["set_size", { width: 480, height: 600 }],
    ["set_resizable", { value: false }],
    ["center", {}],
  ]);
});

it("cabeçalho: tema, esconder, fechar e arrastar pela faixa", async (t) => {
  const s = await abrirLogado(t, { tema: "claro" });
  await s.pagina.getByTitle("Usar tema escuro").click();
  assert.equal(await s.pagina.evaluate(() => document.documentElement.getAttribute("data-tema")), "escuro");
  assert.equal(await s.pagina.evaluate(() => localStorage.getItem("brivo-tui.tema")), "escuro");
  await s.pagina.getByTitle("Usar tema claro").waitFor();

  // Um clique simples do botão principal fora dos botões arrasta; o segundo clique de um duplo
  // clique, o botão secundário e um clique num botão não.
  const pressionar = (seletor, init) => s.pagina.locator(seletor).dispatchEvent("mousedown", { bubbles: true, ...init });
  await pressionar(".sf-arraste", { button: 0, detail: 1 });
  await pressionar(".sf-arraste", { button: 0, detail: 2 });
  await pressionar(".sf-arraste", { button: 2, detail: 1 });
  await pressionar(".sf-identidade", { button: 0, detail: 1 });
  await pressionar(".sf-botao-icone--fechar", { button: 0, detail: 1 });
  await s.pagina.getByTitle("Esconder na bandeja").click();
  await s.pagina.getByRole("button", { name: "Fechar" }).click();
  await s.ligacao.esperarChamada("plugin:window|close");
  const ops = s.casca.chamadas.map((c) => c.cmd.replace("plugin:window|", ""));
  assert.deepEqual(
    ops.filter((op) => ["start_dragging", "hide", "close"].includes(op)),
    ["start_dragging", "start_dragging", "hide", "close"],
  );
  assert.equal(s.casca.janela().visivel, false);
});

it("janela de diagnóstico: sem restauração, sem sondagem, sem verificar atualização", async (t) => {
  const s = await suite.abrir(t, { janela: "diagnostico", relogio: true });
  await s.pagina.waitForLoadState("load");
  const agora = await s.pagina.evaluate(() => Date.now());
  await s.pagina.clock.pauseAt(agora + 1_000);
  await s.pagina.clock.runFor(10_000);
  const cmds = s.ligacao.chamadas.map((c) => c.cmd);
  for (const proibido of ["painel_restaurar_sessao", "sip_estado", "painel_usuario", "plugin:updater|check"])
    assert.ok(!cmds.includes(proibido), `${proibido} em ${cmds.join(", ")}`);
  assert.equal(await s.pagina.locator(".sf-app, .tela-login, .tela-restaurando").count(), 0);
});
