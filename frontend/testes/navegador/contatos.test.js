// A busca de contatos e o painel de chamadas na página de verdade, contra o núcleo de verdade e o
// painel falso: o histórico do painel com o marcador de perdidas e os filtros, a busca pelo nome
// com o prazo medido no relógio da página, e uma linha do histórico que vira a chamada para um
// baresip.
import assert from "node:assert/strict";
import { it } from "node:test";

import { Baresip, Kamailio, PainelFalso, perfilPara, usarPagina } from "./apoio/index.js";
import { ate, anotarComandos } from "./apoio/esperas.js";

const suite = usarPagina();

// O relógio da página começa numa segunda-feira, 02/03/2026, às 17:00 em São Paulo (o fuso do
// contexto de teste).
const INICIO = Date.parse("2026-03-02T17:00:00-03:00");

const linha = (id, direcao, status, extra = {}) => ({
  id,
  numero: "11987654321",
  direcao,
  contatoTipo: null,
  contatoNome: null,
  iniciadaEm: "2026-03-02T14:05:00-03:00",
  duracaoSeg: null,
  status,
  ...extra,
});

// Três perdidas; a recusada também se desenha como perdida, mas não conta para o marcador.
const HISTORICO = [
  linha(1, "entrada", "nao_atendida", { contatoNome: "Ana <b>Souza</b>", contatoTipo: "cliente" }),
  linha(2, "saida", "atendida", { numero: "7002", duracaoSeg: 75, iniciadaEm: "2026-03-02T09:30:00-03:00" }),
  linha(3, "entrada", "atendida", { duracaoSeg: 3725, iniciadaEm: "2026-03-01T22:10:00-03:00" }),
  linha(4, "entrada", "nao_atendida", { iniciadaEm: "2026-02-27T08:00:00Z" }),
  linha(5, "entrada", "recusada", { contatoNome: "Beto", contatoTipo: "mae", duracaoSeg: 0 }),
  linha(6, "entrada", "nao_atendida", { iniciadaEm: "02/03/2026 14:05" }),
];

const ANA = {
  tipo: "formando",
  id: 41,
  nome: "Ana <b>Souza</b>",
  detalhe: "Medicina 2026",
  numero: "1140028922",
  avatar_url: "javascript:alert(1)",
  relacionado_nome: "Davi Souza",
  url: null,
  // O núcleo entrega os dados com as chaves em ordem alfabética.
  dados: { Cidade: "<i>Santos</i>", Curso: "Medicina 2026", Turma: "" },
  relacionados: [
    { tipo: "mae", id: 42, nome: "Clara Souza", detalhe: "Mãe da Ana", numero: "1140028922", avatar_url: null, relacionado_nome: null, url: null, dados: { Parentesco: "Mãe" }, relacionados: [] },
  ],
};
const ANTONIO = {
  tipo: "lead",
  id: 43,
  nome: "Antônio Lima",
  detalhe: null,
  numero: null,
  avatar_url: null,
  relacionado_nome: null,
  url: null,
  dados: null,
  relacionados: [],
};



const comandos = (s, cmd) => s.pagina.evaluate((c) => window.__comandos.filter((x) => x.cmd === c).map((x) => x.em), cmd);

/** Espera chegar à página a resposta de cada comando que ela já mandou. */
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

async function pausar(s) {
  const agora = await s.pagina.evaluate(() => Date.now());
  await s.pagina.clock.pauseAt(agora + 1000);
}

/**
 * O painel falso com o ramal 7001 num kamailio, o histórico roteirizado (`historicos`: as
 * respostas de GET /api/tui/chamadas em ordem, a última para sempre), a sessão aberta pelo
 * driver antes da carga, e a página no discador, do tamanho da janela com a lateral aberta.
 */
async function abrirDiscador(t, { historicos = [HISTORICO], contatos = [] } = {}) {
  const [painel, kam] = await Promise.all([PainelFalso.iniciar(t), Kamailio.iniciar(t, { chamadas: true })]);
  await painel.definirPerfil("joana", perfilPara(kam, { base: painel.perfilPadrao }));
  await painel.definirContatos(contatos);
  for (const [i, chamadas] of historicos.entries()) {
    const resposta = Array.isArray(chamadas) ? { status: 200, json: { chamadas } } : chamadas;
    await painel.roteirizar("GET", "/api/tui/chamadas", resposta, i === historicos.length - 1 ? -1 : 1);
  }
  const s = await suite.abrir(t, { carregar: false, relogio: { time: INICIO }, largura: 760, altura: 720 });
  const login = await s.driver.pedir("painel_entrar", {
    credenciais: { base_url: painel.baseUrl, usuario: "joana", senha: "s3nha", tenant: null },
  });
  assert.equal(login.etapa, "autenticado");
  await s.pagina.addInitScript(anotarComandos);
  await s.carregar();
  await s.pagina.locator(".sf-discador").waitFor();
  return { s, painel, kam };
}

/** A moldura alarga a janela para a lateral (a casca de teste muda o tamanho da página). */
async function larguraDaLateral(s) {
  await ate(() => s.pagina.evaluate(() => window.innerWidth >= 760));
}

const aba = (s, nome) => s.pagina.locator(".sf-aba", { hasText: nome });

async function linhasDoPainel(s) {
  return s.pagina.locator(".sf-painel .sf-item").evaluateAll((itens) =>
    itens.map((i) => ({
      direcao: i.querySelector(".sf-direcao").className,
      nome: i.querySelector("strong").textContent,
      detalhe: i.querySelector(".sf-item__corpo > span").textContent,
      tempo: [...i.querySelectorAll(".sf-item__tempo > span")].map((x) => x.textContent),
      dica: i.title,
    })),
  );
}

it("o histórico lista as chamadas do painel, com o marcador de perdidas e os filtros", async (t) => {
  const { s } = await abrirDiscador(t);
  const marcador = s.pagina.locator(".sf-aba .sf-aba__marcador");
  await marcador.waitFor();
  assert.deepEqual(s.ligacao.chamadasDe("painel_historico").map((c) => c.args), [{ quantidade: 30 }]);

  // Abrir o painel tira o marcador; as linhas vêm na ordem do painel, com os nomes como texto.
  await aba(s, "Chamadas").click();
  const painel = s.pagina.locator(".sf-lateral .sf-painel");
  await painel.waitFor();
  await larguraDaLateral(s);
  assert.equal(await marcador.count(), 0);
  assert.ok((await aba(s, "Chamadas").getAttribute("class")).split(" ").includes("ativo"));
  const PERDIDA = "sf-direcao sf-direcao--perdida";
  assert.deepEqual(await linhasDoPainel(s), [
    { direcao: PERDIDA, nome: "Ana <b>Souza</b>", detalhe: "Recebida · Não atendida · Cliente", tempo: ["14:05", "0:00"], dica: "Discar para Ana <b>Souza</b>" },
    { direcao: "sf-direcao sf-direcao--realizada", nome: "7002", detalhe: "Realizada", tempo: ["09:30", "1:15"], dica: "Discar para 7002" },
    { direcao: "sf-direcao", nome: "(11) 98765-4321", detalhe: "Recebida", tempo: ["Ontem", "62:05"], dica: "Discar para (11) 98765-4321" },
    { direcao: PERDIDA, nome: "(11) 98765-4321", detalhe: "Recebida · Não atendida", tempo: ["27/02", "0:00"], dica: "Discar para (11) 98765-4321" },
    { direcao: PERDIDA, nome: "Beto", detalhe: "Recebida · Não atendida · Mãe de formando", tempo: ["14:05", "0:00"], dica: "Discar para Beto" },
    { direcao: PERDIDA, nome: "(11) 98765-4321", detalhe: "Recebida · Não atendida", tempo: ["", "0:00"], dica: "Discar para (11) 98765-4321" },
  ]);
  assert.equal(await painel.locator("b").count(), 0);
  await s.fotografarTemas("contatos-historico");

  // Os filtros: a direção escolhida, marcada como selecionada.
  const filtros = painel.locator(".sf-filtros [role=tab]");
  assert.deepEqual(await filtros.allInnerTexts(), ["Todas", "Recebidas", "Realizadas"]);
  for (const [rotulo, nomes] of [
    ["Realizadas", ["7002"]],
    ["Recebidas", ["Ana <b>Souza</b>", "(11) 98765-4321", "(11) 98765-4321", "Beto", "(11) 98765-4321"]],
    ["Todas", HISTORICO.length],
  ]) {
    const filtro = filtros.filter({ hasText: rotulo });
    await filtro.click();
    assert.equal(await filtro.getAttribute("aria-selected"), "true", rotulo);
    assert.match(await filtro.getAttribute("class"), /\bativo\b/, rotulo);
    assert.equal(await painel.locator("[role=tab][aria-selected=true]").count(), 1);
    const linhas = await linhasDoPainel(s);
    if (typeof nomes === "number") assert.equal(linhas.length, nomes);
    else assert.deepEqual(linhas.map((l) => l.nome), nomes, rotulo);
    if (rotulo === "Realizadas") await s.fotografarTemas("contatos-historico-realizadas");
  }

  // O filtro fica com o discador: fechar e abrir o painel não o perde.
  await filtros.filter({ hasText: "Realizadas" }).click();
  await aba(s, "Chamadas").click();
  await painel.waitFor({ state: "detached" });
  assert.equal(await marcador.count(), 0, "fechado, o marcador continua limpo");
  await aba(s, "Chamadas").click();
  assert.equal(await filtros.filter({ hasText: "Realizadas" }).getAttribute("aria-selected"), "true");
  await aba(s, "Discador").click();

  // A carga dos 20 s traz uma quarta perdida (acrescentada à resposta do núcleo): o marcador
  // volta. Antes disso, uma carga dos 20 s só trouxe as mesmas linhas.
  const nova = linha(7, "entrada", "nao_atendida", { numero: "1133334444", iniciadaEm: "2026-03-02T16:59:00-03:00" });
  s.ligacao.roteirizar("painel_historico", async (args, chamada) => [nova, ...(await chamada.real())]);
  await pausar(s);
  const cargas = s.ligacao.chamadasDe("painel_historico").length;
  let andou = 0;
  while (s.ligacao.chamadasDe("painel_historico").length === cargas) {
    assert.ok(andou < 20_000, `a carga dos 20 s não saiu (o relógio andou ${andou} ms)`);
    await s.pagina.clock.runFor(500);
    andou += 500;
  }
  // A resposta vem do núcleo em tempo real, e o relógio da página anda enquanto ela não chega:
  // o prazo dos 20 s vale para o pedido, não para a resposta.
  await s.andarAte(marcador, { passoMs: 100 });
  assert.equal(s.ligacao.chamadasDe("painel_historico").length, cargas + 1);
});

it("sem linhas, uma carga que falha mostra Histórico indisponível; Atualizar carrega de novo", async (t) => {
  const { s } = await abrirDiscador(t, { historicos: [{ status: 500, json: { message: "falhou" } }, HISTORICO.slice(0, 2)] });
  await aba(s, "Chamadas").click();
  const vazio = s.pagina.locator(".sf-painel .sf-vazio");
  await vazio.waitFor();
  const erro = s.ligacao.chamadasDe("painel_historico")[0].resposta.erro;
  assert.ok(erro, "o núcleo falhou a carga");
  assert.deepEqual((await vazio.innerText()).split("\n").map((x) => x.trim()).filter(Boolean), ["Histórico indisponível", erro]);
  await s.fotografarTemas("contatos-historico-indisponivel");
  await s.pagina.getByRole("button", { name: "Atualizar" }).click();
  await ate(async () => (await s.pagina.locator(".sf-painel .sf-item").count()) === 2);
  assert.equal(await vazio.count(), 0);
});

it("a busca pede ao painel 320 ms depois da última tecla, só com duas letras, e o contato escolhido vai ao teclado", async (t) => {
  const { s, painel } = await abrirDiscador(t, { contatos: [ANA, ANTONIO] });
  await s.pagina.getByRole("button", { name: "Buscar contato pelo nome" }).click();
  const campo = s.pagina.locator(".sf-busca__campo input");
  await ate(() => campo.evaluate((c) => c === document.activeElement));
  assert.equal(await campo.getAttribute("placeholder"), "Buscar por nome");
  const vazio = s.pagina.locator(".sf-busca .sf-vazio");
  assert.equal((await vazio.innerText()).trim(), "Digite ao menos duas letras do nome.");
  await pausar(s);

  // Uma letra, ou uma letra entre brancos: nada sai.
  for (const texto of ["a", "  a  "]) {
    await campo.fill(texto);
    await andar(s, 1000, 100);
    assert.deepEqual(await comandos(s, "painel_buscar_contatos"), [], JSON.stringify(texto));
    assert.equal((await vazio.innerText()).trim(), "Digite ao menos duas letras do nome.");
  }

  // Cada tecla recomeça o prazo; o pedido sai 320 ms depois da última, com o termo sem brancos.
  await campo.fill(" a");
  await campo.pressSequentially("n");
  await andar(s, 200, 100);
  await campo.pressSequentially("a ");
  const procurando = s.pagina.locator(".sf-busca .sf-lista__carregando");
  assert.equal((await procurando.innerText()).trim(), "Procurando...");
  await andar(s, 319, 319);
  assert.deepEqual(await comandos(s, "painel_buscar_contatos"), []);
  await andar(s, 1, 1);
  assert.equal((await comandos(s, "painel_buscar_contatos")).length, 1);
  assert.deepEqual(s.ligacao.chamadasDe("painel_buscar_contatos").map((c) => c.args), [{ termo: "ana" }]);
  const busca = (await painel.diario()).filter((r) => r.caminho === "/api/tui/contatos/busca");
  assert.equal(busca.length, 1);
  assert.match(busca[0].alvo, /[?&]q=ana(&|$)/);

  // Os resultados, como texto; a foto de endereço javascript: não vira imagem.
  const itens = s.pagina.locator(".sf-busca .sf-item");
  await itens.first().waitFor();
  assert.deepEqual(
    await itens.evaluateAll((l) => l.map((i) => [i.querySelector("strong").textContent, i.querySelector(".sf-item__corpo > span").textContent])),
    [["Ana <b>Souza</b>", "Formando · (11) 4002-8922"], ["Antônio Lima", "Lead"]],
  );
  assert.equal(await s.pagina.locator(".sf-busca b, .sf-busca img").count(), 0);
  await s.fotografarTemas("contatos-busca");

  // Uma resposta pedida antes de o texto mudar não cobre a do texto atual: a de "ana s" fica
  // presa (e só com o Antônio) até a de "ana sx" chegar.
  let soltar = null;
  const desfazer = s.ligacao.roteirizar("painel_buscar_contatos", async (args, chamada) => {
    if (args.termo !== "ana s") return chamada.real();
    await new Promise((r) => (soltar = r));
    return [ANTONIO];
  });
  await campo.pressSequentially("s");
  await s.pagina.clock.runFor(320);
  await ate(() => soltar !== null);
  await campo.pressSequentially("x");
  await s.pagina.clock.runFor(320);
  await ate(async () => (await s.pagina.locator(".sf-busca .sf-item").count()) === 2 && (await procurando.count()) === 0);
  soltar();
  await ate(() => s.ligacao.chamadasDe("painel_buscar_contatos").every((c) => c.resposta));
  await assentar(s);
  desfazer();
  assert.deepEqual(s.ligacao.chamadasDe("painel_buscar_contatos").map((c) => c.args.termo), ["ana", "ana s", "ana sx"]);

  // Escolher a Ana: o número dela no teclado, o chip dela, e a busca fechada e vazia.
  await itens.first().click();
  await s.pagina.locator(".sf-discador").waitFor();
  assert.equal(await s.pagina.locator(".sf-visor__numero").inputValue(), "(11) 4002-8922");
  const chip = s.pagina.locator(".sf-visor__contato");
  assert.match(await chip.innerText(), /Ana <b>Souza<\/b>/);
  await andar(s, 1000, 100);
  assert.deepEqual(await comandos(s, "tui_identificar"), [], "o contato escolhido não é identificado de novo");

  // O chip abre o perfil dela: dados como texto, o Vínculo que repete o curso fora, o outro
  // cadastro com o mesmo número.
  await s.pagina.clock.resume();
  await chip.click();
  const perfil = s.pagina.locator(".sf-lateral .sf-perfil");
  await perfil.waitFor();
  await larguraDaLateral(s);
  assert.equal((await perfil.locator(".sf-perfil__topo").first().innerText()).split("\n")[0].trim().toLowerCase(), "dados do formando");
  assert.equal(await perfil.locator(".sf-perfil__identidade h2").textContent(), "Ana <b>Souza</b>");
  assert.deepEqual(
    await perfil.locator(".sf-perfil__dados").first().locator(":scope > div").evaluateAll((l) => l.map((d) => [d.querySelector("dt").textContent, d.querySelector("dd").textContent])),
    [["Telefone", "(11) 4002-8922"], ["Formando relacionado", "Davi Souza"], ["Cidade", "<i>Santos</i>"], ["Curso", "Medicina 2026"]],
  );
  assert.match(await perfil.innerText(), /Outros cadastros com este número\s+1\s/i);
  assert.deepEqual((await perfil.locator(".sf-perfil__outro").innerText()).split("\n").map((x) => x.trim()).filter(Boolean), [
    "CS", "Clara Souza", "Mãe de formando", "Mãe da Ana", "Parentesco", "Mãe",
  ]);
  assert.equal((await perfil.locator(".sf-perfil__rodape").innerText()).trim(), "Este número aparece em 2 cadastros");
  assert.equal(await perfil.locator("b, i, img").count(), 0);
  await s.fotografarTemas("contatos-perfil");

  // Aberta de novo e fechada pelo botão: volta ao teclado com o texto vazio.
  await s.pagina.getByRole("button", { name: "Buscar contato pelo nome" }).click();
  assert.equal(await campo.inputValue(), "");
  await campo.fill("an");
  await s.pagina.getByRole("button", { name: "Voltar ao teclado" }).click();
  await s.pagina.locator(".sf-discador").waitFor();
  await s.pagina.getByRole("button", { name: "Buscar contato pelo nome" }).click();
  assert.equal(await campo.inputValue(), "");
});

it("uma linha do histórico põe o número no teclado, e Ligar chama o baresip", async (t) => {
  const { s, kam } = await abrirDiscador(t);
  const baresip = await Baresip.iniciar(t, { conta: kam.conta("7002", { answermode: "auto" }) });
  await ate(async () => (await baresip.log()).includes("200 OK"));
  await s.ligacao.esperarChamada("tray_situacao", { predicado: (c) => c.args.situacao === "disponivel", prazoMs: 15_000 });

  await aba(s, "Chamadas").click();
  await larguraDaLateral(s);
  const linha7002 = s.pagina.locator(".sf-painel .sf-item", { hasText: "7002" });
  assert.equal(await linha7002.getAttribute("title"), "Discar para 7002");
  await linha7002.click();
  // A linha só põe o número: não disca nem fecha o painel.
  assert.equal(await s.pagina.locator(".sf-visor__numero").inputValue(), "7002");
  assert.equal(await s.pagina.locator(".sf-painel").count(), 1);
  assert.deepEqual(s.ligacao.chamadasDe("tui_discar"), []);

  await s.pagina.getByRole("button", { name: "Ligar" }).click();
  const estado = s.pagina.locator(".sf-chamada__estado");
  await ate(async () => (await estado.count()) > 0 && (await estado.innerText()).includes("Em chamada"), 15_000);
  assert.deepEqual(s.ligacao.chamadasDe("tui_discar").map((c) => c.args.numero), ["7002"]);
  assert.match(await baresip.log(), /answering call on line \d+ from sip:7001@/);
  // Com a linha ativa, a lateral passa ao perfil de quem está na linha.
  await s.pagina.locator(".sf-lateral .sf-perfil").waitFor();
  await s.fotografarTemas("contatos-perfil-em-chamada");
});
