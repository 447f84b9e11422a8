// Texto de fora grande demais e as bordas da tela, na página de verdade: um nome de exibição de
// 15 KB (a pilha SIP aceita linhas de até 16 KB) fica em duas linhas nas telas de chamada, com os
// botões dentro da janela e o nome inteiro na dica (também no perfil da lateral); a linha de estado do cabeçalho corta com
// reticências; a foto do cabeçalho que não carrega dá lugar às iniciais; e a falha do "Abrir" do
// diagnóstico aparece onde o botão está, mesmo com ele no fim da lateral rolada.
//
// A sessão volta da restauração roteirizada; o que o núcleo de verdade só mostraria com uma
// chamada de verdade (tui_tocando, tui_estado_chamada, tui_contato_atual) e a falha do registro
// (sip_estado) também são roteirizados: o que se testa é o desenho.
import assert from "node:assert/strict";
import { it } from "node:test";

import { usarPagina } from "./apoio/index.js";

const suite = usarPagina();

const CONTA = {
  servidor: "127.0.0.1",
  porta: 9,
  usuario: "7001",
  senha: "segredo-sip",
  dominio: "pbx.test",
  expira: 300,
  transporte: "udp",
  auth_usuario: null,
};

// 15.400 caracteres, com espaços, como um nome de exibição abusivo.
const NOME_LONGO = "Fulano de Tal ".repeat(1_100).trim();

/** A página entrada (restauração roteirizada) no tamanho dado, no discador. */
async function abrirLogado(t, { largura = 400, altura = 720, respostas = {} } = {}) {
  const s = await suite.abrir(t, {
    largura,
    altura,
    respostas: { painel_restaurar_sessao: { ok: CONTA }, ...respostas },
  });
  await s.pagina.locator(".sf-discador").waitFor();
  return s;
}

/** A caixa de um elemento e a janela, para dizer se ele está inteiro dentro dela. */
async function dentroDaJanela(s, seletor) {
  return s.pagina.locator(seletor).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth && r.height > 0;
  });
}

/** Quantas linhas (da altura de linha dele) o título ocupa. */
async function linhasDoTitulo(s, seletor = ".sf-chamada h2") {
  return s.pagina.locator(seletor).evaluate((h) => {
    const altura = h.getBoundingClientRect().height;
    return Math.round(altura / parseFloat(getComputedStyle(h).lineHeight));
  });
}

it("nome de 15 KB: duas linhas na chamada recebida e na chamada, botões na janela, o nome inteiro na dica", async (t) => {
  let estado = { fase: "ociosa" };
  const s = await abrirLogado(t, {
    respostas: {
      tui_tocando: async () => (estado.fase === "ociosa" ? { origem: "7002", nome: NOME_LONGO, contato: null } : null),
      tui_atender: async () => {
        estado = { fase: "em_chamada", numero: "7002", desde_seg: 0 };
        return estado;
      },
      tui_estado_chamada: async () => estado,
      tui_contato_atual: { ok: { tipo: "cliente", id: 5, nome: NOME_LONGO, numero: "7002" } },
    },
  });
  const pagina = s.pagina;

  await pagina.locator(".sf-atender").waitFor();
  assert.equal(await linhasDoTitulo(s), 2);
  assert.equal(await pagina.locator(".sf-chamada h2").getAttribute("title"), NOME_LONGO);
  for (const botao of [".sf-atender", ".sf-recusar"]) assert.equal(await dentroDaJanela(s, botao), true, botao);
  await s.fotografarTemas("chamada-recebida-nome-longo");

  await pagina.locator(".sf-atender").click();
  await pagina.locator(".sf-chamada__estado", { hasText: "Em chamada" }).waitFor();
  await pagina.locator(".sf-chamada h2", { hasText: "Fulano de Tal" }).waitFor();
  assert.equal(await linhasDoTitulo(s), 2);
  assert.equal(await pagina.locator(".sf-chamada h2").getAttribute("title"), NOME_LONGO);
  for (const botao of [".sf-encerrar", ".sf-controles"]) assert.equal(await dentroDaJanela(s, botao), true, botao);
  // O perfil de quem está na linha, na lateral que a chamada abre, também.
  const perfil = ".sf-perfil__identidade h2";
  await s.pagina.locator(perfil, { hasText: "Fulano de Tal" }).waitFor();
  assert.equal(await linhasDoTitulo(s, perfil), 2);
  assert.equal(await pagina.locator(perfil).getAttribute("title"), NOME_LONGO);
  await s.fotografarTemas("chamada-nome-longo");
});

it("cabeçalho: o estado longo corta com reticências, e a foto que não carrega dá lugar às iniciais", async (t) => {
  const motivo =
    "Usuário ou senha recusados pela central. Confira o ramal e a senha no painel da organização e tente de novo.";
  const s = await abrirLogado(t, {
    respostas: {
      sip_conectar: { erro: motivo },
      sip_estado: { ok: { estado: "falha", motivo } },
      // Uma imagem que não decodifica: falha como um endereço morto, sem sair da máquina.
      painel_usuario: { ok: { nome: "Joana Prado", avatarUrl: "data:image/png;base64,AAAA" } },
    },
  });
  const registro = s.pagina.locator(".sf-registro", { hasText: "Usuário ou senha" });
  await registro.waitFor();
  // As reticências só são desenhadas por quem corta o próprio texto: o elemento do texto precisa
  // transbordar, cortar e pedir reticências, e não ser um contêiner flex.
  const corte = await registro.evaluate((el) => {
    const texto = [...el.querySelectorAll("*"), el].find((n) =>
      [...n.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.textContent.includes("Usuário")),
    );
    const estilo = getComputedStyle(texto);
    return {
      transborda: texto.scrollWidth > texto.clientWidth,
      corta: estilo.overflowX === "hidden",
      reticencias: estilo.textOverflow === "ellipsis",
      flex: estilo.display.includes("flex"),
    };
  });
  assert.deepEqual(corte, { transborda: true, corta: true, reticencias: true, flex: false });
  assert.equal(await registro.getAttribute("title"), motivo);

  const avatar = s.pagina.locator(".sf-topo .sf-avatar");
  await avatar.filter({ hasText: "JP" }).waitFor();
  assert.equal(await avatar.locator("img").count(), 0);
});

it("a falha do Abrir do diagnóstico aparece onde o botão está, com a lateral rolada até ele", async (t) => {
  const s = await abrirLogado(t, {
    largura: 900,
    altura: 560,
    respostas: { "plugin:webview|get_all_webviews": { erro: "recusado pela casca" } },
  });
  await s.pagina.getByRole("button", { name: "Ajustes" }).click();
  const abrir = s.pagina.locator(".sf-log-atalho .sf-log__alternar");
  await abrir.waitFor();
  // O usuário rola a lateral só até o botão aparecer, no pé dela.
  await s.pagina.locator(".sf-lateral").evaluate((lateral) => {
    const botao = lateral.querySelector(".sf-log__alternar");
    lateral.scrollTop += botao.getBoundingClientRect().bottom - lateral.getBoundingClientRect().bottom + 2;
  });
  assert.equal(await dentroDaLateral(s, ".sf-log__alternar"), true);
  await abrir.click();
  const aviso = s.pagina.locator(".sf-log-atalho .aviso.erro", { hasText: "recusado pela casca" });
  await aviso.waitFor();
  await s.pagina.waitForFunction(() => {
    const lateral = document.querySelector(".sf-lateral").getBoundingClientRect();
    const r = document.querySelector(".sf-log-atalho .aviso.erro").getBoundingClientRect();
    return r.top >= lateral.top && r.bottom <= lateral.bottom;
  });
  assert.equal(await dentroDaLateral(s, ".sf-log__alternar"), true, "o botão continua à vista");
});

/** O elemento inteiro na parte visível da lateral. */
function dentroDaLateral(s, seletor) {
  return s.pagina.locator(seletor).first().evaluate((el) => {
    const lateral = el.closest(".sf-lateral").getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.top >= lateral.top && r.bottom <= lateral.bottom;
  });
}
