// O diálogo de atualização na página embutida, com o núcleo de verdade (o log_registrar chega ao
// log dele) e a casca de teste, que responde o updater|check e o download_and_install pelos
// roteiros de cada teste e levanta os eventos "atualizacao" de progresso: "Tudo em dia" à mão,
// a verificação silenciosa que falha (só a linha de log), a oferta com as notas, o progresso de
// 25 %, a barra indeterminada, os textos de erro, o reinício, a nova verificação de 6 horas no
// relógio da página e a verificação de um voo só.
import assert from "node:assert/strict";
import { it } from "node:test";

import { usarPagina } from "./apoio/index.js";
import { anotarInstantes } from "./apoio/esperas.js";

const suite = usarPagina();

const SEIS_HORAS = 21_600_000;
const OFERTA = {
  id: 7,
  versao: "0.2.0",
  versaoAtual: "0.1.12",
  notas: "Transferência assistida.\nCorreções no discador.",
  data: "2026-12-01T12:00:00Z",
};
const SEM_REDE = "Não foi possível conectar ao servidor de atualizações. Verifique a rede.";
const FALHA_VERIFICAR = `[atualizacao] falha ao verificar: ${SEM_REDE}`;
const ELIPSE = "\u2026";

/** Pede a verificação à mão, como o botão dos Ajustes: o evento da página, sem dados. */
const pedirVerificacao = (s) =>
  s.pagina.evaluate(() => window.dispatchEvent(new Event("brivo-tui:verificar-atualizacao")));

/** Um roteiro que segura a resposta até `soltar(valor)` ou `falhar(texto)`; conta os pedidos. */
function segurar() {
  const r = { pedidos: 0 };
  r.roteiro = () => {
    r.pedidos += 1;
    return new Promise((resolver, rejeitar) => {
      r.soltar = resolver;
      r.falhar = (texto) => rejeitar(new Error(texto));
    });
  };
  return r;
}


/** As linhas do log do núcleo (log_linhas) que mencionam a atualização. */
async function linhasDoNucleo(s) {
  const linhas = await s.driver.pedir("log_linhas", { desde: 0 });
  return linhas.filter((l) => l.mensagem.includes("[atualizacao]")).map((l) => `${l.nivel} ${l.mensagem.split(" · ")[0]}`);
}

const caixa = (s) => s.pagina.locator(".sf-atz__caixa");
const textoDe = (s, seletor) => s.pagina.locator(seletor).innerText();

/** A página aberta com a oferta na verificação da partida, já mostrando "disponivel". */
async function abrirComOferta(t, download, opcoes = {}) {
  const s = await suite.abrir(t, {
    ...opcoes,
    respostas: { "plugin:updater|check": { ok: OFERTA }, "plugin:updater|download_and_install": download.roteiro },
  });
  await caixa(s).waitFor();
  return s;
}

it("nada novo: a partida não mostra nada; à mão, \"Tudo em dia\", que se fecha de três jeitos", async (t) => {
  const s = await suite.abrir(t);
  await s.ligacao.esperarChamada("plugin:updater|check");
  await s.pagina.locator(".tela-login").waitFor({ state: "attached" });
  assert.equal(await s.pagina.locator(".sf-atz").count(), 0);

  for (const fechar of ["Entendi", "botao-fechar", "fora"]) {
    await pedirVerificacao(s);
    await caixa(s).waitFor();
    assert.equal(await textoDe(s, ".sf-atz__topo h2"), "Tudo em dia");
    assert.equal(await textoDe(s, ".sf-atz__corpo"), "Você já está na versão mais recente.");
    assert.equal(await s.pagina.locator(".sf-atz__versao").count(), 0);
    assert.deepEqual(await s.pagina.locator(".sf-atz__rodape button").allInnerTexts(), ["Entendi"]);
    if (fechar === "Entendi") {
      await s.fotografarTemas("atualizador-tudo-em-dia");
      await s.pagina.locator(".sf-atz__botao--principal").click();
    } else if (fechar === "botao-fechar") {
      await s.pagina.locator(".sf-atz__topo button[aria-label=Fechar]").click();
    } else {
      // Um clique dentro da caixa não fecha; fora dela, fecha.
      await s.pagina.locator(".sf-atz__corpo").click();
      assert.equal(await s.pagina.locator(".sf-atz").count(), 1);
      await s.pagina.locator(".sf-atz").click({ position: { x: 5, y: 5 } });
    }
    await s.pagina.locator(".sf-atz").waitFor({ state: "detached" });
  }
  assert.equal(s.ligacao.chamadasDe("plugin:updater|check").length, 4);
  assert.equal(s.ligacao.chamadasDe("log_registrar").length, 0);
});

it("verificação que falha: em silêncio só a linha de log; à mão, a caixa de erro com o motivo", async (t) => {
  const s = await suite.abrir(t, { permitirErros: true, respostas: { "plugin:updater|check": { erro: SEM_REDE } } });
  await s.ligacao.esperarChamada("log_registrar");
  assert.deepEqual(s.ligacao.chamadasDe("log_registrar").map((c) => c.args), [
    { nivel: "erro", mensagem: FALHA_VERIFICAR },
  ]);
  assert.deepEqual(s.errosPagina, [`console: ${FALHA_VERIFICAR}`]);
  assert.deepEqual(await linhasDoNucleo(s), [`error [ui] ${FALHA_VERIFICAR}`]);
  await s.pagina.locator(".tela-login").waitFor({ state: "attached" });
  assert.equal(await s.pagina.locator(".sf-atz").count(), 0);

  await pedirVerificacao(s);
  await caixa(s).waitFor();
  assert.equal(await textoDe(s, ".sf-atz__topo h2"), "Atualização disponível");
  assert.equal(await textoDe(s, ".sf-atz__erro"), "Não foi possível verificar se há atualização.");
  assert.equal(await textoDe(s, ".sf-atz__motivo"), FALHA_VERIFICAR);
  assert.equal(await textoDe(s, ".sf-atz__erro ~ .sf-atz__suave"), "O detalhe acima também fica no log, em Ajustes.");
  assert.deepEqual(await s.pagina.locator(".sf-atz__rodape button").allInnerTexts(), ["Fechar"]);
  await s.fotografarTemas("atualizador-erro-verificar");
  assert.equal((await linhasDoNucleo(s)).length, 2);
  await s.pagina.locator(".sf-atz__rodape button").click();
  await s.pagina.locator(".sf-atz").waitFor({ state: "detached" });
});

it("oferta com notas, 25 % depois de 250 de 1.000 bytes, 100 % com bytes a mais, e o reinício", async (t) => {
  const download = segurar();
  const s = await abrirComOferta(t, download);
  assert.equal(await textoDe(s, ".sf-atz__topo h2"), "Atualização disponível");
  assert.equal(await textoDe(s, ".sf-atz__versao"), "Nova versão 0.2.0 · você tem 0.1.12");
  assert.equal(await textoDe(s, ".sf-atz__versao strong"), "0.2.0");
  assert.equal(await textoDe(s, ".sf-atz__notas pre"), OFERTA.notas);
  assert.equal(await s.pagina.locator(".sf-atz__notas > :first-child").textContent(), "Novidades");
  assert.deepEqual(await s.pagina.locator(".sf-atz__rodape button").allInnerTexts(), ["Depois", "Atualizar agora"]);
  await s.fotografarTemas("atualizador-disponivel");

  await s.pagina.getByRole("button", { name: "Atualizar agora" }).click();
  const pedido = await s.ligacao.esperarChamada("plugin:updater|download_and_install", { respondida: false });
  assert.deepEqual(pedido.args, { id: 7 });
  await s.pagina.locator(".sf-atz__progresso").waitFor();
  // Enquanto baixa: sem notas, sem fechar, e nenhuma verificação começa.
  assert.equal(await s.pagina.locator(".sf-atz__notas").count(), 0);
  assert.equal(await s.pagina.locator(".sf-atz__topo button").count(), 0);
  const botao = s.pagina.locator(".sf-atz__rodape button");
  assert.equal(await botao.innerText(), `Baixando${ELIPSE}`);
  assert.equal(await botao.isDisabled(), true);

  await s.emitir("atualizacao", { id: 7, event: "Started", data: { contentLength: 1000 } });
  await s.emitir("atualizacao", { id: 7, event: "Progress", data: { chunkLength: 100 } });
  await s.emitir("atualizacao", { id: 6, event: "Progress", data: { chunkLength: 500 } });
  await s.emitir("atualizacao", { id: 7, event: "Progress", data: { chunkLength: 150 } });
  const preenchimento = s.pagina.locator(".sf-atz__preenchimento");
  await s.pagina.getByText(`Baixando${ELIPSE} 25%`, { exact: true }).waitFor();
  assert.equal(await preenchimento.evaluate((e) => e.style.width), "25%");
  assert.equal(await preenchimento.getAttribute("data-indeterminado"), null);
  // A largura desenhada chega a um quarto da barra (depois da transição da folha de estilo).
  await s.pagina.waitForFunction(() => {
    const e = document.querySelector(".sf-atz__preenchimento");
    return Math.abs(e.getBoundingClientRect().width - e.parentElement.getBoundingClientRect().width / 4) < 1.5;
  });
  await s.fotografarTemas("atualizador-baixando-25");

  await pedirVerificacao(s);
  await s.pagina.locator(".sf-atz").click({ position: { x: 5, y: 5 } });
  assert.equal(s.ligacao.chamadasDe("plugin:updater|check").length, 1);
  assert.equal(await s.pagina.locator(".sf-atz__progresso").count(), 1);

  await s.emitir("atualizacao", { id: 7, event: "Progress", data: { chunkLength: 900 } });
  await s.pagina.getByText(`Baixando${ELIPSE} 100%`, { exact: true }).waitFor();
  assert.equal(await preenchimento.evaluate((e) => e.style.width), "100%");
  await s.emitir("atualizacao", { id: 7, event: "Finished" });
  download.soltar(null);

  await s.pagina.getByRole("button", { name: "Reiniciar agora" }).waitFor();
  assert.equal(
    await textoDe(s, ".sf-atz__corpo > .sf-atz__suave"),
    "Atualização instalada. Reinicie para concluir a ligação em curso, se houver, será encerrada.",
  );
  assert.equal(await textoDe(s, ".sf-atz__versao"), "Nova versão 0.2.0 · você tem 0.1.12");
  assert.equal(await s.pagina.locator(".sf-atz__topo button").count(), 0);
  await s.fotografarTemas("atualizador-pronta");
  // "pronta" não se fecha por fora.
  await s.pagina.locator(".sf-atz").click({ position: { x: 5, y: 5 } });
  assert.equal(await caixa(s).count(), 1);
  await s.pagina.getByRole("button", { name: "Reiniciar agora" }).click();
  await s.ligacao.esperarChamada("plugin:process|restart");
  assert.equal(download.pedidos, 1);
  assert.equal(s.ligacao.chamadasDe("log_registrar").length, 0);
});

it("tamanho não anunciado: barra cheia e indeterminada; a falha mostra o erro e \"Tentar novamente\" baixa de novo", async (t) => {
  const download = segurar();
  const s = await abrirComOferta(t, download, { permitirErros: true });
  await s.pagina.getByRole("button", { name: "Atualizar agora" }).click();
  await s.ligacao.esperarChamada("plugin:updater|download_and_install", { respondida: false });
  await s.emitir("atualizacao", { id: 7, event: "Started", data: {} });
  await s.emitir("atualizacao", { id: 7, event: "Progress", data: { chunkLength: 4096 } });
  const preenchimento = s.pagina.locator(".sf-atz__preenchimento[data-indeterminado=sim]");
  await preenchimento.waitFor();
  assert.equal(await textoDe(s, ".sf-atz__progresso .sf-atz__suave"), `Baixando atualização${ELIPSE}`);
  const larguras = await preenchimento.evaluate((e) => [e.getBoundingClientRect().width, e.parentElement.getBoundingClientRect().width]);
  assert.equal(larguras[0], larguras[1]);
  await s.fotografarTemas("atualizador-baixando-indeterminado");

  const motivo = "A assinatura do pacote não confere com a chave do Brivo Tui.";
  const linha = `[atualizacao] falha ao instalar 0.2.0: ${motivo}`;
  download.falhar(motivo);
  await s.pagina.locator(".sf-atz__erro").waitFor();
  assert.equal(await textoDe(s, ".sf-atz__erro"), "Não foi possível instalar a atualização.");
  assert.equal(await textoDe(s, ".sf-atz__motivo"), linha);
  assert.equal(await textoDe(s, ".sf-atz__versao"), "Nova versão 0.2.0 · você tem 0.1.12");
  assert.equal(await s.pagina.locator(".sf-atz__notas").count(), 0, "as notas só enquanto a versão está em oferta");
  assert.deepEqual(await s.pagina.locator(".sf-atz__rodape button").allInnerTexts(), ["Fechar", "Tentar novamente"]);
  assert.deepEqual(s.ligacao.chamadasDe("log_registrar").map((c) => c.args), [{ nivel: "erro", mensagem: linha }]);
  assert.deepEqual(s.errosPagina, [`console: ${linha}`]);
  assert.deepEqual(await linhasDoNucleo(s), [`error [ui] ${linha}`]);
  await s.fotografarTemas("atualizador-erro-instalar");

  await s.pagina.getByRole("button", { name: "Tentar novamente" }).click();
  await s.pagina.locator(".sf-atz__progresso").waitFor();
  assert.equal(await s.pagina.locator(".sf-atz__erro").count(), 0);
  assert.equal(download.pedidos, 2);
  // Sem evento nenhum ainda, o progresso recomeçou do zero: tamanho não anunciado.
  assert.equal(await s.pagina.locator(".sf-atz__preenchimento[data-indeterminado=sim]").count(), 1);
  download.soltar(null);
  await s.pagina.getByRole("button", { name: "Reiniciar agora" }).waitFor();
});

it("relógio da página: nova verificação silenciosa a cada 6 horas, de um voo só", async (t) => {
  const verificacao = segurar();
  const s = await suite.abrir(t, {
    relogio: true,
    carregar: false,
    respostas: { "plugin:updater|check": verificacao.roteiro },
  });
  await anotarInstantes(s);
  await s.carregar();
  await s.esperarPintura();
  // A restauração da sessão tem o seu limite no relógio da página: ela precisa voltar do núcleo
  // antes dos saltos de horas, senão o salto a dá por vencida.
  await s.ligacao.esperarChamada("painel_restaurar_sessao");
  await s.ligacao.esperarChamada("plugin:updater|check", { respondida: false });
  await s.pagina.clock.pauseAt((await s.pagina.evaluate(() => Date.now())) + 1_000);
  const [partida] = await s.pagina.evaluate(() => window.__instantes["plugin:updater|check"]);
  const instantes = () => s.pagina.evaluate((p) => window.__instantes["plugin:updater|check"].map((i) => i - p), partida);
  // Salta no relógio da página até `partida + ms` (os tiques vencidos no salto disparam uma vez:
  // as sondagens de 1,5 s da moldura não viram milhares de pedidos).
  const saltarAte = async (ms) => {
    await s.pagina.clock.fastForward(partida + ms - (await s.pagina.evaluate(() => Date.now())));
    await s.pagina.clock.runFor(100);
  };
  verificacao.soltar(null);
  await s.ligacao.esperarChamada("plugin:updater|check");
  assert.equal(await s.pagina.locator(".sf-atz").count(), 0, "silenciosa sem versão nova: nada");

  await saltarAte(SEIS_HORAS - 200);
  assert.equal(verificacao.pedidos, 1);
  await saltarAte(SEIS_HORAS);
  await s.pagina.waitForFunction(() => window.__instantes["plugin:updater|check"].length === 2);
  assert.deepEqual(await instantes(), [0, SEIS_HORAS]);

  // Com ela em voo: o pedido à mão e o tique das 12 horas não saem.
  await pedirVerificacao(s);
  await saltarAte(2 * SEIS_HORAS);
  assert.equal(verificacao.pedidos, 2);
  verificacao.soltar(null);
  await s.pagina.clock.runFor(100);
  assert.equal(await s.pagina.locator(".sf-atz").count(), 0);

  // O tique das 18 horas acha versão nova: a caixa aparece sem pedido do usuário.
  await saltarAte(3 * SEIS_HORAS);
  await s.pagina.waitForFunction(() => window.__instantes["plugin:updater|check"].length === 3);
  assert.deepEqual(await instantes(), [0, SEIS_HORAS, 3 * SEIS_HORAS]);
  verificacao.soltar(OFERTA);
  await s.pagina.clock.runFor(100);
  await caixa(s).waitFor();
  assert.equal(await textoDe(s, ".sf-atz__versao"), "Nova versão 0.2.0 · você tem 0.1.12");
});

it("a janela de diagnóstico não verifica atualização", async (t) => {
  const s = await suite.abrir(t, { janela: "diagnostico" });
  await s.pagina.waitForLoadState("load");
  await s.pagina.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  await pedirVerificacao(s);
  assert.equal(s.ligacao.chamadasDe("plugin:updater|check").length, 0);
  assert.equal(await s.pagina.locator(".sf-atz").count(), 0);
});
