// O discador na página de verdade, contra o núcleo de verdade: o número digitado se formata e é
// identificado no painel falso 450 ms depois, a discagem para um baresip mostra "Chamando" e
// depois a tela de chamada, o número de um link brivotui:// chega ao campo sem ser discado, e
// as sondagens saem nos seus períodos, medidos no relógio da página.
import assert from "node:assert/strict";
import { it } from "node:test";

import { Baresip, Kamailio, PainelFalso, perfilPara, usarPagina } from "./apoio/index.js";
import { ate, anotarComandos } from "./apoio/esperas.js";

const suite = usarPagina();

const ANA = {
  tipo: "cliente",
  id: 41,
  nome: "Ana <b>Souza</b>",
  detalhe: null,
  numero: "1140028922",
  avatar_url: "javascript:alert(1)",
  relacionado_nome: null,
  url: null,
  dados: null,
  relacionados: [],
};



/**
 * O painel falso com o ramal 7001 num kamailio, a sessão aberta pelo driver antes da carga (a
 * página a restaura do chaveiro, como na partida do aplicativo), e a página no discador.
 */
async function abrirDiscador(t, { relogio = false, pausarAntes = false, driver, contatos = [] } = {}) {
  const [painel, kam] = await Promise.all([PainelFalso.iniciar(t), Kamailio.iniciar(t, { chamadas: true })]);
  await painel.definirPerfil("joana", perfilPara(kam, { base: painel.perfilPadrao }));
  await painel.definirContatos(contatos);
  const s = await suite.abrir(t, { carregar: false, relogio, driver });
  const login = await s.driver.pedir("painel_entrar", {
    credenciais: { base_url: painel.baseUrl, usuario: "joana", senha: "s3nha", tenant: null },
  });
  assert.equal(login.etapa, "autenticado");
  await s.pagina.addInitScript(anotarComandos);
  if (pausarAntes) {
    // Pausado desde a carga: os efeitos do Preact só rodam nos passos do teste, então o
    // discador começa as sondagens num deles, e todo instante dali em diante é exato.
    await s.pagina.clock.pauseAt(Date.now() + 5000);
    await s.carregar();
    for (let i = 0; i < 500 && (await s.pagina.locator(".sf-discador").count()) === 0; i += 1) await andar(s, 20, 20);
  } else {
    await s.carregar();
  }
  await s.pagina.locator(".sf-discador").waitFor();
  return { s, painel, kam };
}

const comandos = (s, cmd) => s.pagina.evaluate((c) => window.__comandos.filter((x) => x.cmd === c).map((x) => x.em), cmd);

/** Pausa o relógio da página um pouco adiante de agora (ele anda enquanto o pedido vai). */
async function pausar(s) {
  const agora = await s.pagina.evaluate(() => Date.now());
  await s.pagina.clock.pauseAt(agora + 1000);
}

/**
 * Espera a resposta de cada comando que a página já mandou chegar de volta a ela. A resposta
 * chega numa tarefa da página, e o que ela desencadeia (o redutor, o desenho do Preact) corre
 * nas microtarefas dessa tarefa: na volta daqui, a página já mostra o resultado.
 */
async function assentar(s) {
  await ate(() => s.pagina.evaluate(() => window.__respondidos === window.__comandos.length));
}

/** Anda o relógio pausado `ms`, em passos, esperando as respostas do núcleo entre eles. */
async function andar(s, ms, passo = 50) {
  for (let feito = 0; feito < ms; feito += passo) {
    await s.pagina.clock.runFor(Math.min(passo, ms - feito));
    await assentar(s);
  }
}

it("digitar formata o número e o identifica no painel 450 ms depois da última tecla", async (t) => {
  const { s } = await abrirDiscador(t, { relogio: true, contatos: [ANA] });
  await s.fotografarTemas("discador-ocioso");
  const campo = s.pagina.locator(".sf-visor__numero");
  await pausar(s);

  // Linhas: o que se digita, o que o visor mostra, e se há consulta 450 ms depois.
  const casos = [
    ["11", "11", false],
    ["1*#", "1*#", false],
    ["114", "114", true],
    ["(11) 4002-8922", "(11) 4002-8922", true],
    ["1140028922#", "1140028922#", true],
    ["114002892212", "114002892212", true],
  ];
  for (const [digitado, mostrado, consulta] of casos) {
    await campo.fill("");
    await andar(s, 500);
    const antes = (await comandos(s, "tui_identificar")).length;
    await campo.pressSequentially(digitado);
    assert.equal(await campo.inputValue(), mostrado, digitado);
    await andar(s, 449, 449);
    assert.equal((await comandos(s, "tui_identificar")).length, antes, `${digitado}: nada antes de 450 ms`);
    await andar(s, 1, 1);
    assert.equal((await comandos(s, "tui_identificar")).length, antes + (consulta ? 1 : 0), digitado);
    if (consulta) assert.equal(s.ligacao.chamadasDe("tui_identificar").at(-1).args.numero, mostrado.replace(/[^0-9*#+]/g, ""));
  }

  // O número da Ana: o chip mostra o nome dela como texto, e a foto de endereço javascript: não
  // vira imagem.
  await campo.fill("1140028922");
  await andar(s, 500);
  const chip = s.pagina.locator(".sf-visor__contato");
  await chip.waitFor();
  assert.match(await chip.innerText(), /Ana <b>Souza<\/b>/);
  assert.equal(await chip.locator("b").count(), 0);
  assert.equal(await chip.locator("img").count(), 0);
  assert.equal(await campo.inputValue(), "(11) 4002-8922");
  await s.fotografarTemas("discador-digitando");
});

it("discar para o baresip mostra Chamando e, atendida, a tela de chamada com o relógio", async (t) => {
  const { s, kam } = await abrirDiscador(t);
  const baresip = await Baresip.iniciar(t, { conta: kam.conta("7002", { answermode: "manual" }) });
  await ate(async () => (await baresip.log()).includes("200 OK"));
  await s.ligacao.esperarChamada("tray_situacao", { predicado: (c) => c.args.situacao === "disponivel", prazoMs: 15_000 });

  // Pelo teclado da janela: as teclas do discador e Enter.
  await s.pagina.keyboard.type("7002");
  assert.equal(await s.pagina.locator(".sf-visor__numero").inputValue(), "7002");
  await s.pagina.keyboard.press("Enter");

  const estado = s.pagina.locator(".sf-chamada__estado");
  await ate(async () => (await estado.count()) > 0 && (await estado.innerText()).includes("Chamando"));
  const discar = s.ligacao.chamadasDe("tui_discar");
  assert.equal(discar.length, 1);
  assert.deepEqual(discar[0].args, { numero: "7002", dispositivos: { microfone: null, alto_falante: null } });
  await s.fotografarTemas("discador-chamando");
  await ate(async () => /incoming call/i.test(await baresip.log()));

  await baresip.comando("accept");
  await ate(async () => (await estado.innerText()).includes("Em chamada"));
  // O relógio da chamada anda (e a chamada dura ao menos 1 s, para o fim ser "encerrada").
  const duracao = s.pagina.locator(".sf-chamada__duracao");
  await ate(async () => /^\d+:\d\d$/.test((await duracao.innerText()).trim()) && (await duracao.innerText()).trim() !== "0:00");
  // A dica da bandeja segue a chamada.
  const bandeja = s.ligacao.chamadasDe("tray_situacao").map((c) => c.args);
  assert.deepEqual(bandeja.at(-1), { situacao: "em_chamada", detalhe: null });
  await s.fotografarTemas("discador-em-chamada");

  // O servidor de som caiu e não voltou: o estado da chamada traz o aviso, que a tela mostra
  // abaixo da duração enquanto ele vier, e que sai com ele.
  const semAviso = s.ligacao.roteirizar("tui_estado_chamada", async (_args, chamada) => ({
    ...(await chamada.real()),
    aviso: "Sem áudio: o servidor de som parou.",
  }));
  const avisoSom = s.pagina.locator(".sf-chamada .sf-aviso");
  await ate(async () => (await avisoSom.count()) > 0);
  assert.equal(await avisoSom.innerText(), "Sem áudio: o servidor de som parou.");
  assert.equal(await estado.innerText(), "Em chamada");
  await s.fotografarTemas("chamada-sem-audio");
  semAviso();
  await ate(async () => (await avisoSom.count()) === 0);

  // O outro lado desliga: o aviso de fim fica no teclado, com a duração, por mais que as
  // sondagens respondam "ociosa"; a próxima tecla o tira.
  await baresip.comando("hangup");
  const aviso = s.pagina.locator(".sf-aviso--desfecho");
  await aviso.waitFor();
  assert.match(await aviso.innerText(), /^Chamada encerrada\s+\d+:\d\d$/);
  assert.equal(await aviso.getAttribute("role"), "alert");
  const estados = s.ligacao.chamadasDe("tui_estado_chamada").length;
  await ate(() => s.ligacao.chamadasDe("tui_estado_chamada").filter((c) => c.resposta?.ok?.fase === "ociosa").length >= 2 &&
    s.ligacao.chamadasDe("tui_estado_chamada").length > estados + 2);
  assert.equal(await aviso.count(), 1);
  await s.fotografarTemas("discador-aviso-encerrada");
  await s.pagina.keyboard.press("Backspace");
  assert.equal(await aviso.count(), 0);
  assert.equal(await s.pagina.locator(".sf-visor__numero").inputValue(), "700");

  // Um ramal que não está registrado: a central recusa, e o teclado mostra o motivo do núcleo
  // no estilo de erro. A recusa chega em milissegundos, e a resposta de tui_discar é atrasada
  // além de dois períodos da consulta do estado (como numa máquina carregada): o fim, que o
  // núcleo entrega uma vez só, não pode ir para uma consulta que a página descarta.
  const soltarDiscar = s.ligacao.roteirizar("tui_discar", async (_args, chamada) => {
    const resposta = await chamada.real();
    await new Promise((r) => setTimeout(r, 1200));
    return resposta;
  });
  await s.pagina.keyboard.type("9");
  await s.pagina.keyboard.press("Enter");
  // O aviso conta depois da resposta da discagem, que poria "chamando" por cima de um aviso
  // mostrado antes dela.
  await s.ligacao.esperarChamada("tui_discar", { predicado: (c) => c.args.numero === "7009", prazoMs: 15_000 });
  soltarDiscar();
  const recusa = s.pagina.locator(".sf-aviso--desfecho.sf-aviso--erro");
  await recusa.waitFor();
  const [titulo, motivo] = (await recusa.innerText()).split("\n");
  assert.equal(titulo, "Chamada não completada");
  assert.ok(motivo.trim().length > 0, await recusa.innerText());
  await s.fotografarTemas("discador-aviso-nao-completada");
});

it("o número de um link brivotui:// chega ao campo e não é discado", async (t) => {
  const { s } = await abrirDiscador(t, { relogio: true, driver: { argumentos: ["brivotui://11%204002-8922"] } });
  await pausar(s);
  await andar(s, 900);
  await ate(async () => (await s.pagina.locator(".sf-visor__numero").inputValue()) === "(11) 4002-8922");
  await andar(s, 5000, 250);
  assert.deepEqual(s.ligacao.chamadasDe("tui_discar"), []);
  assert.equal(await s.pagina.locator(".sf-chamada").count(), 0);
});

it("as sondagens saem nos seus períodos, do mesmo início", async (t) => {
  const { s } = await abrirDiscador(t, { relogio: true, pausarAntes: true });
  await andar(s, 41_000, 100);
  const periodos = [
    ["tui_estado_chamada", 500],
    ["tui_tocando", 700],
    ["tui_pendente", 900],
    ["painel_historico", 20_000],
  ];
  const inicios = [];
  for (const [cmd, periodo] of periodos) {
    const instantes = await comandos(s, cmd);
    assert.ok(instantes.length >= 3, `${cmd}: ${instantes.length} pedidos`);
    for (let i = 1; i < instantes.length; i += 1) assert.equal(instantes[i] - instantes[i - 1], periodo, `${cmd} #${i}`);
    inicios.push([cmd, periodo, instantes[0]]);
  }
  // As quatro começam juntas: o primeiro pedido de cada sondagem sai um período depois do
  // início (o histórico carrega na hora e depois a cada 20 s).
  const inicio = inicios[0][2] - 500;
  for (const [cmd, periodo, primeiro] of inicios) {
    assert.equal(primeiro - inicio, cmd === "painel_historico" ? 0 : periodo, cmd);
  }
});

it("uma resposta de tui_tocando pedida antes de recusar não traz a chamada de volta", async (t) => {
  const { s } = await abrirDiscador(t, { relogio: true, pausarAntes: true });
  // O núcleo de verdade só põe uma chamada tocando com um INVITE; aqui a ordem das respostas é
  // o que se testa, então tui_tocando e tui_recusar são roteirizados.
  const BETO = { origem: "3003", nome: "Beto", contato: null };
  let tocando = BETO;
  let reter = false;
  let soltar = null;
  s.ligacao.roteirizar("tui_tocando", async () => {
    const resposta = tocando;
    if (reter) {
      reter = false;
      await new Promise((r) => {
        soltar = r;
      });
    }
    return resposta;
  });
  s.ligacao.roteirizar("tui_recusar", { ok: null });
  const entrante = s.pagina.locator(".sf-atender");

  await andar(s, 700);
  await entrante.waitFor();
  await andar(s, 100);
  const anunciadas = s.casca.notificacoes.length;

  // Um pedido sai e fica preso com a chamada ainda tocando; o usuário recusa; a resposta velha
  // chega depois e cai.
  reter = true;
  await s.pagina.clock.runFor(700);
  await ate(() => soltar !== null);
  tocando = null;
  await s.pagina.locator(".sf-recusar").click();
  await ate(async () => (await s.pagina.locator(".sf-discador").count()) === 1);
  soltar();
  await assentar(s);
  assert.equal(await entrante.count(), 0, "a resposta velha trouxe a chamada de volta");
  await andar(s, 1400);
  assert.equal(await entrante.count(), 0);
  // Anunciada no máximo uma vez (o anúncio é das telas de chamada).
  assert.equal(s.casca.notificacoes.length, anunciadas);

  // Uma chamada nova do mesmo número, depois de parar de tocar, volta à tela.
  tocando = BETO;
  await andar(s, 700);
  await entrante.waitFor();
});
