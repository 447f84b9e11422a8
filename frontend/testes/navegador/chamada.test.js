// As telas de chamada na página de verdade, contra o núcleo de verdade (driver), o painel falso,
// o kamailio e um baresip como o telefone do outro lado: a chamada feita (chamando, em chamada,
// mudo, espera aceita pelo baresip, um dígito, o fim pelo outro lado e pelo botão), a recebida
// (toca e anuncia uma vez, atende; a seguinte é recusada), a transferência, e a falha de uma
// transferência, que não aparece depois do fim da chamada nem na chamada seguinte.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { it } from "node:test";

import { Baresip, Kamailio, PainelFalso, perfilPara, Sipp, usarPagina } from "./apoio/index.js";

const suite = usarPagina();

async function ate(condicao, descricao, prazoMs = 10_000) {
  const fim = Date.now() + prazoMs;
  for (;;) {
    const valor = await condicao();
    if (valor) return valor;
    if (Date.now() > fim) throw new Error(`não chegou no prazo: ${descricao}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * O painel com o ramal 7001 no kamailio de chamadas e um baresip registrado como 7002 (que, com
 * `pelaCentral`, manda também as chamadas dele pelo kamailio, como as de sip:7003@pbx.test).
 */
async function montarPares(t, { answermode, contatos = [], pelaCentral = false }) {
  const [painel, kam] = await Promise.all([PainelFalso.iniciar(t), Kamailio.iniciar(t, { chamadas: true })]);
  await painel.definirPerfil("joana", perfilPara(kam, { base: painel.perfilPadrao }));
  if (contatos.length) await painel.definirContatos(contatos);
  let conta = kam.conta("7002", { answermode });
  if (pelaCentral) conta += `;outbound="sip:127.0.0.1:${kam.porta}"`;
  const baresip = await Baresip.iniciar(t, { conta });
  await ate(async () => (await baresip.log()).includes("200 OK"), "o baresip registrar");
  return { painel, kam, baresip };
}

/**
 * A página já entrada no painel, até o ramal registrar, com cada play() e pause() de áudio e
 * cada start() e stop() de oscilador da síntese anotados em window.__sons.
 */
async function abrirDiscador(t, painel) {
  const s = await suite.abrir(t, { entrar: { painel }, largura: 400, altura: 720, carregar: false });
  await s.pagina.addInitScript(() => {
    window.__sons = [];
    const { play, pause } = HTMLMediaElement.prototype;
    HTMLMediaElement.prototype.play = function () {
      window.__sons.push({ evento: "play", src: this.src, loop: this.loop, volume: this.volume });
      return play.call(this);
    };
    HTMLMediaElement.prototype.pause = function () {
      window.__sons.push({ evento: "pause", src: this.src });
      return pause.call(this);
    };
    const { start, stop } = OscillatorNode.prototype;
    OscillatorNode.prototype.start = function (...args) {
      window.__sons.push({ evento: "oscilador", tipo: this.type, hz: this.frequency.value });
      return start.apply(this, args);
    };
    OscillatorNode.prototype.stop = function (...args) {
      window.__sons.push({ evento: "oscilador parado" });
      return stop.apply(this, args);
    };
    window.__contextos = [];
    const Contexto = window.AudioContext;
    window.AudioContext = class extends Contexto {
      constructor(...args) {
        super(...args);
        window.__contextos.push(this);
      }
    };
  });
  await s.carregar();
  await s.pagina.locator(".sf-discador").waitFor();
  await ate(async () => (await s.driver.pedir("sip_estado")).estado === "registrado", "o ramal registrar");
  return s;
}

const texto = (s, seletor) => s.pagina.locator(seletor).first().innerText();

/** Põe o número no visor do discador (pelas teclas, ou no campo) e liga. */
async function ligar(s, numero, { pelasTeclas = false } = {}) {
  if (pelasTeclas) {
    for (const tecla of numero) await s.pagina.locator(".sf-teclado .sf-tecla", { hasText: tecla }).first().click();
  } else {
    await s.pagina.locator(".sf-visor__numero").fill(numero);
  }
  await s.pagina.getByTitle("Ligar").click();
}

it("chamada feita: chamando, em chamada, mudo, espera, dígito, fim pelo outro lado e pelo botão", async (t) => {
  const { painel, baresip } = await montarPares(t, { answermode: "manual" });
  const s = await abrirDiscador(t, painel);
  const pagina = s.pagina;

  const sons = () => pagina.evaluate(() => window.__sons.map((x) => x.evento + (x.hz ? ` ${x.tipo} ${x.hz}` : "")));

  // Chamando: só o cancelar, e o tom de chamando (síntese a 425 Hz, nenhum <audio>).
  await ligar(s, "7002", { pelasTeclas: true });
  await pagina.locator(".sf-chamada__estado", { hasText: "Chamando" }).waitFor();
  assert.equal(await texto(s, ".sf-chamada__duracao"), "Aguardando atendimento");
  assert.equal(await pagina.locator(".sf-controles").count(), 0);
  assert.equal(await pagina.locator(".sf-encerrar").getAttribute("title"), "Cancelar a chamada");
  await ate(async () => (await baresip.log()).includes("Incoming call"), "o INVITE chegar ao baresip");
  assert.deepEqual(await sons(), ["oscilador sine 425"]);
  await s.fotografarTemas("chamada-chamando");

  // Cancelar enquanto toca do outro lado: o tom para e o teclado diz por quê.
  await pagina.locator(".sf-encerrar").click();
  const cancelada = pagina.locator(".sf-aviso--desfecho.sf-aviso--erro", { hasText: "Chamada não completada" });
  await cancelada.waitFor();
  assert.match(await cancelada.innerText(), /Chamada cancelada\./);
  assert.deepEqual(await sons(), ["oscilador sine 425", "oscilador parado"]);
  // O contexto da síntese fica para o próximo tom, mas suspenso: nenhum fluxo de áudio aberto.
  const contextos = () => pagina.evaluate(() => window.__contextos.map((c) => c.state).join(","));
  await ate(async () => (await contextos()) === "suspended", "o contexto suspender");

  await ligar(s, "7002");
  await pagina.locator(".sf-chamada__estado", { hasText: "Chamando" }).waitFor();
  await ate(async () => (await contextos()) === "running", "o mesmo contexto voltar a rodar");
  await ate(async () => (await baresip.log()).split("Incoming call").length === 3, "o segundo INVITE chegar ao baresip");

  // O outro lado atende: em chamada, com o relógio andando.
  await baresip.comando("accept");
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();
  await pagina.locator(".sf-chamada__duracao", { hasText: /^0:0[1-9]$/ }).waitFor();
  assert.equal(await pagina.locator(".sf-encerrar").getAttribute("title"), "Encerrar");

  // Mudo: o controle fica ativo e o núcleo respondeu true.
  await pagina.locator(".sf-controle", { hasText: "Silenciar" }).click();
  await pagina.locator(".sf-controle.ativo", { hasText: "Ativar" }).waitFor();
  assert.deepEqual(s.ligacao.chamadasDe("tui_mudo").map((c) => [c.args, c.resposta.ok]), [[{ mudo: true }, true]]);

  // Espera: o re-INVITE com a direção sendonly chega ao baresip, que o aceita; o selo diz
  // "Em espera". (O baresip não escreve o SDP no log; a direção vem do log do núcleo.)
  await pagina.locator(".sf-controle", { hasText: "Espera" }).click();
  await pagina.locator(".sf-controle.ativo", { hasText: "Retomar" }).waitFor();
  assert.equal(await texto(s, ".sf-chamada__estado"), "Em espera");
  await ate(async () => (await baresip.log()).includes("got re-INVITE"), "o re-INVITE chegar ao baresip");
  const logNucleo = readFileSync(s.driver.arquivoLog, "utf8");
  assert.match(logNucleo, /re-INVITE para ativar a espera · direção SDP=sendonly/);
  assert.match(logNucleo, /resposta ao re-INVITE de espera: 200 OK/);
  await s.fotografarTemas("chamada-em-espera");
  await pagina.locator(".sf-controle", { hasText: "Retomar" }).click();
  await pagina.locator(".sf-controle", { hasText: "Espera" }).waitFor();

  // Um dígito pelo teclado da chamada: o baresip recebe o evento.
  await pagina.locator(".sf-controle", { hasText: "Teclado" }).click();
  await pagina.locator(".sf-chamada .sf-teclado .sf-tecla", { hasText: "5" }).click();
  await ate(async () => (await baresip.log()).includes("received event: '5'"), "o baresip receber o 5");
  assert.equal(await pagina.locator(".sf-aviso--erro").count(), 0);

  // O outro lado desliga: o teclado mostra o fim com a duração.
  await baresip.comando("hangup");
  const fim = pagina.locator(".sf-aviso--desfecho", { hasText: "Chamada encerrada" });
  await fim.waitFor();
  assert.match(await fim.innerText(), /Chamada encerrada\s+\d+:\d\d/);
  await s.fotografarTemas("chamada-encerrada");

  // Segunda chamada, encerrada pelo botão: "Encerrando chamada" até o núcleo responder.
  await ligar(s, "7002");
  await pagina.locator(".sf-chamada__estado", { hasText: "Chamando" }).waitFor();
  // "Chamando" vem da resposta do núcleo, antes de o INVITE passar pelo kamailio: um accept que
  // chegasse ao baresip antes dele não atenderia nada.
  await ate(async () => (await baresip.log()).split("Incoming call").length === 4, "o terceiro INVITE chegar ao baresip");
  await baresip.comando("accept");
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();
  let soltar;
  const solta = new Promise((r) => (soltar = r));
  // O núcleo recebe o pedido na hora; só a resposta dele à página fica presa.
  s.ligacao.roteirizar("tui_desligar", async (_args, chamada) => {
    const resposta = chamada.real();
    await solta;
    return resposta;
  });
  await pagina.locator(".sf-encerrar").click();
  await pagina.locator(".sf-aviso--desfecho", { hasText: "Encerrando chamada" }).waitFor();
  await s.fotografarTemas("chamada-encerrando");
  soltar();
  await pagina.locator(".sf-aviso--desfecho", { hasText: "Encerrando chamada" }).waitFor({ state: "detached" });
  await pagina.locator(".sf-discador").waitFor();
  // "session closed" é o BYE recebido: a primeira chamada foi ele quem desligou.
  await ate(async () => (await baresip.log()).includes("session closed"), "o BYE chegar ao baresip");
  // Nenhum toque de chamada tocou numa chamada feita; cada tom de chamando parou no atendimento.
  const todos = await sons();
  assert.equal(todos.filter((x) => x === "play").length, 0, todos.join(", "));
  assert.equal(todos.filter((x) => x === "oscilador sine 425").length, 3, todos.join(", "));
  assert.equal(todos.at(-1), "oscilador parado");
});

it("chamada recebida: toca e anuncia uma vez, atende; a seguinte é recusada", async (t) => {
  const contatos = [{ tipo: "cliente", id: 9, nome: "<b>Ana</b>", numero: "7002" }];
  const { painel, kam, baresip } = await montarPares(t, { answermode: "manual", contatos });
  const s = await abrirDiscador(t, painel);
  const pagina = s.pagina;
  const notificacoes = () => s.casca.notificacoes.filter((n) => n.title.startsWith("Nova chamada de "));
  const tocandoNaBandeja = () =>
    s.ligacao.chamadasDe("tray_situacao").filter((c) => c.args.situacao === "tocando").map((c) => c.args.detalhe);

  await baresip.comando("dial", `sip:7001@127.0.0.1:${kam.porta}`);
  await pagina.locator(".sf-atender").waitFor();
  // O nome que parece marcação é texto.
  assert.equal(await texto(s, ".sf-chamada h2"), "<b>Ana</b>");
  assert.equal(await pagina.locator(".sf-chamada h2 b").count(), 0);
  assert.equal(await texto(s, ".sf-chamada__tipo"), "Cliente");
  // Várias consultas de tui_tocando depois, o anúncio foi um só.
  const consultas = s.ligacao.chamadasDe("tui_tocando").length;
  await ate(() => s.ligacao.chamadasDe("tui_tocando").length >= consultas + 3, "mais três consultas do toque");
  assert.deepEqual(notificacoes(), [{ title: "Nova chamada de <b>Ana</b>", body: "Cliente \u2022 7002" }]);
  assert.deepEqual(tocandoNaBandeja(), ["<b>Ana</b>"]);
  for (const op of ["window|show", "window|unminimize", "window|set_focus"]) assert.equal(s.casca.chamadasDe(op).length, 1, op);
  // O toque: de uma URL blob:, em laço, a 0,82.
  const toques = await pagina.evaluate(() => window.__sons.filter((x) => x.evento === "play"));
  assert.equal(toques.length, 1, JSON.stringify(toques));
  assert.match(toques[0].src, /^blob:/);
  assert.deepEqual([toques[0].loop, toques[0].volume], [true, 0.82]);
  await s.fotografarTemas("chamada-recebida");

  // Atender: o toque para, a tela de chamada aparece com o contato.
  await pagina.locator(".sf-atender").click();
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();
  assert.equal(await texto(s, ".sf-chamada h2"), "<b>Ana</b>");
  assert.ok(await pagina.evaluate(() => window.__sons.some((x) => x.evento === "pause")));
  await s.fotografarTemas("chamada-atendida");
  await pagina.locator(".sf-encerrar").click();
  await pagina.locator(".sf-discador").waitFor();
  await ate(async () => (await baresip.log()).includes("session closed"), "o BYE chegar ao baresip");

  // A seguinte, do mesmo número, é anunciada de novo; Recusar manda 603.
  await baresip.comando("dial", `sip:7001@127.0.0.1:${kam.porta}`);
  await pagina.locator(".sf-recusar").waitFor();
  await ate(() => notificacoes().length === 2, "a segunda notificação");
  await pagina.locator(".sf-recusar").click();
  await pagina.locator(".sf-discador").waitFor();
  await ate(async () => /603|Decline/.test(await baresip.log()), "o baresip receber o 603");
  assert.deepEqual(tocandoNaBandeja(), ["<b>Ana</b>", "<b>Ana</b>"]);
  const registros = await painel.chamadas();
  assert.ok(JSON.stringify(registros).includes("recusada"), JSON.stringify(registros));
});

it("a falha de uma transferência não passa para o teclado nem para a chamada seguinte", async (t) => {
  const { painel, kam, baresip } = await montarPares(t, { answermode: "auto" });
  const s = await abrirDiscador(t, painel);
  const pagina = s.pagina;
  const falha = pagina.locator(".sf-aviso--erro", { hasText: "Destino inválido (20 03)" });

  // Em chamada com o 7002, uma transferência para um destino com espaço: o núcleo recusa.
  await ligar(s, "7002");
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();
  await pagina.locator(".sf-controle", { hasText: "Transferir" }).click();
  await pagina.getByPlaceholder("Ramal ou número de destino").fill("20 03");
  await pagina.getByRole("button", { name: "Transferir agora" }).click();
  await falha.waitFor();
  // Com pelo menos um segundo de conversa, o fim é "Chamada encerrada" (não "não completada").
  await pagina.locator(".sf-chamada__duracao", { hasText: /^0:0[1-9]$/ }).waitFor();

  // O outro lado desliga: o teclado mostra o fim, sem a falha da chamada que acabou.
  await baresip.comando("hangup");
  await pagina.locator(".sf-aviso--desfecho", { hasText: "Chamada encerrada" }).waitFor();
  assert.equal(await falha.count(), 0, "a falha da transferência ficou no teclado");

  // Uma chamada nova toca: a tela dela sem falha; recusada, o teclado sem o aviso de fim antigo.
  await baresip.comando("dial", `sip:7001@127.0.0.1:${kam.porta}`);
  await pagina.locator(".sf-atender").waitFor();
  assert.equal(await pagina.locator(".sf-aviso").count(), 0);
  await pagina.locator(".sf-recusar").click();
  await pagina.locator(".sf-discador").waitFor();
  await ate(async () => /603|Decline/.test(await baresip.log()), "o baresip receber o 603");
  // Algumas consultas do estado depois: nada volta.
  const consultas = s.ligacao.chamadasDe("tui_estado_chamada").length;
  await ate(() => s.ligacao.chamadasDe("tui_estado_chamada").length >= consultas + 2, "mais duas consultas do estado");
  assert.equal(await pagina.locator(".sf-aviso").count(), 0);
});

/** Um cenário sipp (o XML inteiro) com estes passos. */
const cenario = (nome, passos) => `<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="${nome}">\n${passos}</scenario>\n`;

/** O REGISTER do 7003, com o Contact na porta do sipp que atende por ele, e a resposta ao desafio. */
const registro7003 = (portaAtendente, kam) => {
  const register = (cseq, extra) => `  <send retrans="500">
    <![CDATA[
REGISTER sip:${kam.realm} SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:7003@${kam.realm}>;tag=[pid]reg
To: <sip:7003@${kam.realm}>
Call-ID: [call_id]
CSeq: ${cseq} REGISTER
Contact: <sip:7003@127.0.0.1:${portaAtendente}>
Max-Forwards: 70
Expires: 300
${extra}Content-Length: 0

]]>
  </send>
`;
  return cenario(
    "registro do 7003",
    register(1, "") +
      `  <recv response="401" auth="true" />\n` +
      register(2, `[authentication username=7003 password=${kam.senha}]\n`) +
      `  <recv response="200" />\n`,
  );
};

/** Uma resposta do sipp à última requisição, com a tag dele, a rota gravada e, com `sdp`, a oferta dele. */
const resposta = (linha, sdp = false) => `  <send>
    <![CDATA[
SIP/2.0 ${linha}
[last_Via:]
[last_Record-Route:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:7003@[local_ip]:[local_port]>
${sdp ? "Content-Type: application/sdp\n" : ""}Content-Length: [len]

${sdp ? "v=0\no=- 2 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 40002 RTP/AVP 0\n" : ""}]]>
  </send>
`;

/** O 7003: atende o INVITE, recebe o ACK e confirma o BYE. */
const atendente7003 = cenario(
  "o 7003 atende",
  `  <recv request="INVITE" />\n${resposta("180 Ringing")}${resposta("200 OK", true)}` +
    `  <recv request="ACK" />\n  <recv request="BYE" />\n${resposta("200 OK")}`,
);

it("transferência: o formulário toma o foco, só transfere com destino, e o 7003 atende o transferido", async (t) => {
  const { painel, kam, baresip } = await montarPares(t, { answermode: "auto", pelaCentral: true });
  // O 7003 é um sipp registrado no kamailio: a central encaminha para ele o INVITE do transferido.
  const atendente = await Sipp.iniciar(t, { cenario: atendente7003, vida_s: 120 });
  const registro = await Sipp.iniciar(t, { cenario: registro7003(atendente.porta, kam), destino: `127.0.0.1:${kam.porta}` });
  assert.equal(await registro.esperar(10_000), 0, await registro.mensagens());
  const s = await abrirDiscador(t, painel);

  const pagina = s.pagina;
  await ligar(s, "7002");
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();

  await pagina.locator(".sf-controle", { hasText: "Transferir" }).click();
  const campo = pagina.getByPlaceholder("Ramal ou número de destino");
  assert.equal(await campo.evaluate((c) => c === document.activeElement), true);
  const botao = pagina.getByRole("button", { name: "Transferir agora" });
  await campo.fill("   ");
  assert.equal(await botao.isDisabled(), true);
  await campo.fill(" 7003 ");
  await s.fotografarTemas("chamada-transferencia");
  await campo.press("Enter");
  await pagina.locator(".sf-discador").waitFor();
  assert.deepEqual(s.ligacao.chamadasDe("tui_transferir").map((c) => c.args), [{ destino: "7003" }]);
  // O baresip recebeu o REFER para o 7003 no domínio do ramal e, depois dele, o BYE.
  await ate(async () => (await baresip.log()).includes("transferring call"), "o REFER chegar ao baresip");
  assert.match(await baresip.log(), /transferring call \S+ to '<sip:7003@pbx\.test>'/);
  await ate(async () => (await baresip.log()).includes("sip:7001@pbx.test: session closed"), "o BYE chegar ao baresip");

  // O baresip liga para o 7003 pela central; o sipp atende, e o BYE do baresip fecha o cenário.
  await ate(async () => (await atendente.mensagens()).includes("SIP/2.0 200 OK"), "o 7003 atender o transferido");
  // O INVITE do 7002 chegou pelo kamailio (a Via dele no topo) ao Contact registrado do 7003.
  const convite = (await atendente.mensagens()).split("\n\n").find((m) => /^\s*INVITE /.test(m)) ?? "";
  assert.match(convite, new RegExp(`INVITE sip:7003@127\\.0\\.0\\.1:${atendente.porta} SIP/2\\.0`), convite);
  assert.match(convite, new RegExp(`Via: SIP/2\\.0/UDP 127\\.0\\.0\\.1:${kam.porta};`), convite);
  assert.match(convite, /From: [^\n]*sip:7002@/, convite);
  await ate(async () => (await atendente.mensagens()).includes("ACK sip:"), "o ACK chegar ao 7003");
  await baresip.comando("hangup");
  assert.equal(await atendente.esperar(10_000), 0, await atendente.mensagens());
});
