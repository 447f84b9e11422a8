// A tela de entrada contra o painel falso, pelo núcleo de verdade (driver): senha, código com
// escolha de canal, segundo fator e QR Code; o ramal que o painel devolve registra num kamailio,
// então cada entrada termina na tela logada. O tempo do QR corre no relógio da página.
import assert from "node:assert/strict";
import { it } from "node:test";

import { Kamailio, PainelFalso, perfilPara, usarPagina } from "./apoio/index.js";
import { ate } from "./apoio/esperas.js";

const suite = usarPagina();

const ARMAZENAMENTO_PAINEL = "brivo-tui.painel";


/** O painel falso, com "joana" (sem segundo fator) e "duplo" (com) num ramal do kamailio. */
async function subirPares(t) {
  const [painel, kam] = await Promise.all([PainelFalso.iniciar(t), Kamailio.iniciar(t)]);
  for (const usuario of ["joana", "duplo"]) await painel.definirPerfil(usuario, perfilPara(kam, { base: painel.perfilPadrao }));
  return { painel, kam };
}

/** A página com o formulário guardado apontando para o painel falso (como depois de um login). */
async function abrirLogin(t, painel, opcoes = {}) {
  const s = await suite.abrir(t, {
    armazenamento: {
      [ARMAZENAMENTO_PAINEL]: JSON.stringify({ base_url: painel.baseUrl, usuario: "", senha: "", tenant: "" }),
    },
    ...opcoes,
  });
  await s.pagina.locator(".tela-login").waitFor();
  return s;
}

const aviso = (s) => s.pagina.locator(".aviso--login");
const aba = (s, nome) => s.pagina.getByRole("tab", { name: nome });
const enviar = (s) => s.pagina.locator(".login-submit");

async function conferirEntrada(s, kam, usuario) {
  await s.pagina.locator(".sf-app").waitFor();
  const conexao = await s.ligacao.esperarChamada("sip_conectar");
  assert.equal(conexao.args.conta.usuario, "7001");
  assert.equal(conexao.args.conta.porta, kam.porta);
  const guardado = JSON.parse(await s.pagina.evaluate((k) => localStorage.getItem(k), ARMAZENAMENTO_PAINEL));
  assert.equal(guardado.senha, "");
  assert.equal(guardado.usuario, usuario);
  // Nem a senha do painel nem a do ramal aparecem no console.
  for (const segredo of ["s3nha", kam.senha]) assert.ok(s.console.every((m) => !m.texto.includes(segredo)), segredo);
}

it("senha: validação sem pedido, erro do painel palavra por palavra, entrada e formulário guardado sem senha", async (t) => {
  const { painel, kam } = await subirPares(t);
  const s = await abrirLogin(t, painel);
  assert.equal(await s.pagina.locator("h1").textContent(), "Acesse sua conta");
  assert.equal(await s.pagina.evaluate(() => document.activeElement?.getAttribute("autocomplete")), "username");

  await enviar(s).click();
  assert.equal(await aviso(s).textContent(), "Informe usuário e senha para continuar.");
  assert.equal(s.ligacao.chamadasDe("painel_entrar").length, 0);

  await s.pagina.getByPlaceholder("seu.usuario@empresa.com.br").fill("  joana ");
  await s.pagina.getByPlaceholder("Digite sua senha").fill("errada");
  await enviar(s).click();
  await s.pagina.getByText("Usuário ou senha inválidos.").waitFor();
  await s.fotografarTemas("login-senha-aviso");

  await s.pagina.getByPlaceholder("Digite sua senha").fill("s3nha");
  await s.pagina.getByPlaceholder("Digite sua senha").press("Enter");
  await conferirEntrada(s, kam, "  joana ");
  assert.deepEqual(s.ligacao.chamadasDe("painel_entrar")[1].args, {
    credenciais: { base_url: painel.baseUrl, usuario: "joana", senha: "s3nha", tenant: null },
  });
});

it("código: escolha de canal, 9 dígitos, segundo fator e entrada", async (t) => {
  const { painel, kam } = await subirPares(t);
  const s = await abrirLogin(t, painel);
  await aba(s, "Código").click();
  await s.pagina.getByPlaceholder("Informe seu contato").fill("duplo");
  await enviar(s).click();

  const canais = s.pagina.locator(".selecao-canal button:not(.login-voltar)");
  await canais.first().waitFor();
  assert.deepEqual(await canais.allTextContents(), ["E-mailj***@exemplo.com.br", "WhatsApp(**) *****-1234"]);
  await s.fotografarTemas("login-codigo-canal");
  await canais.nth(1).click();
  await s.pagina.locator(".codigo-enviado").waitFor();
  assert.equal(await s.pagina.locator(".codigo-enviado").textContent(), "Código enviado para (**) *****-1234");
  const pedidos = (await painel.diario()).filter((r) => r.caminho === "/api/membership/auth/request-code");
  assert.deepEqual(pedidos.map((r) => JSON.parse(r.corpo).channel ?? null), [null, "whatsapp"]);

  // Letras nunca entram; 8 dígitos não bastam.
  const campo = s.pagina.getByPlaceholder("000 000 000");
  await campo.pressSequentially("12a345b678");
  assert.equal(await campo.inputValue(), "12345678");
  await enviar(s).click();
  assert.equal(await aviso(s).textContent(), "Digite o código de 9 dígitos.");
  assert.equal(s.ligacao.chamadasDe("painel_entrar_codigo").length, 0);
  await s.fotografarTemas("login-codigo-verificacao");

  await campo.fill(painel.codigoAcesso);
  await enviar(s).click();
  await s.pagina.getByRole("heading", { name: "Confirme sua identidade" }).waitFor();
  assert.deepEqual(s.ligacao.chamadasDe("painel_entrar_codigo")[0].args, {
    baseUrl: painel.baseUrl,
    email: "duplo@exemplo.com.br",
    codigo: painel.codigoAcesso,
  });
  const campo2fa = s.pagina.getByPlaceholder("000 000");
  await campo2fa.fill("111111");
  await enviar(s).click();
  await s.pagina.getByText("Código do autenticador inválido.").waitFor();
  await s.fotografarTemas("login-2fa-aviso");
  await campo2fa.fill(painel.codigo2fa);
  await enviar(s).click();
  await conferirEntrada(s, kam, "");
});

it("código: sem destino mascarado mostra \"seu contato\"; Solicitar novo código volta ao contato", async (t) => {
  const { painel } = await subirPares(t);
  await painel.roteirizar("POST", "/api/membership/auth/request-code", {
    status: 200,
    json: { success: true, email: "joana@exemplo.com.br", channel: "email" },
  });
  const s = await abrirLogin(t, painel);
  await aba(s, "Código").click();
  await s.pagina.getByPlaceholder("Informe seu contato").fill("joana");
  await enviar(s).click();
  await s.pagina.locator(".codigo-enviado").waitFor();
  assert.equal(await s.pagina.locator(".codigo-enviado").textContent(), "Código enviado para seu contato");
  await s.pagina.getByRole("button", { name: "Solicitar novo código" }).click();
  assert.equal(await s.pagina.getByPlaceholder("Informe seu contato").inputValue(), "joana");
});

it("senha com segundo fator: \"Voltar ao login\" descarta o desafio; o segundo desafio entra", async (t) => {
  const { painel, kam } = await subirPares(t);
  const s = await abrirLogin(t, painel);
  await s.pagina.getByPlaceholder("seu.usuario@empresa.com.br").fill("duplo");
  await s.pagina.getByPlaceholder("Digite sua senha").fill("s3nha");
  await enviar(s).click();
  await s.pagina.getByRole("heading", { name: "Confirme sua identidade" }).waitFor();
  assert.equal(await s.pagina.locator(".login-integrado__topo p").textContent(), "Use o código do seu aplicativo autenticador.");
  assert.equal(await s.pagina.locator(".metodos-login").count(), 0);
  await s.fotografarTemas("login-2fa");

  await s.pagina.getByRole("button", { name: "Voltar ao login" }).click();
  await s.pagina.getByRole("heading", { name: "Acesse sua conta" }).waitFor();
  assert.equal(await aba(s, "Senha").getAttribute("aria-selected"), "true");

  await enviar(s).click();
  await s.pagina.getByRole("heading", { name: "Confirme sua identidade" }).waitFor();
  await s.pagina.getByPlaceholder("000 000").fill(painel.codigo2fa);
  await enviar(s).click();
  await conferirEntrada(s, kam, "duplo");
  const tokens = s.ligacao.chamadasDe("painel_confirmar_2fa").map((c) => c.args.tempToken);
  assert.equal(tokens.length, 1);
});

it("arrasto só pelo fundo da tela e pela faixa do topo; Fechar fecha a janela (a casca a esconde)", async (t) => {
  const s = await suite.abrir(t);
  await s.pagina.locator(".tela-login").waitFor();
  const arrastos = () => s.casca.chamadasDe("window|start_dragging").length;
  const casos = [
    // [onde, ponto, botão, arrasta]
    [".arraste-janela", { x: 4, y: 4 }, "left", true],
    [".tela-login", { x: 4, y: 300 }, "left", true],
    [".tela-login", { x: 4, y: 300 }, "right", false],
    ["input[autocomplete=username]", { x: 4, y: 4 }, "left", false],
    [".login-integrado", { x: 4, y: 4 }, "left", false],
  ];
  for (const [seletor, ponto, botao, arrasta] of casos) {
    const antes = arrastos();
    await s.pagina.locator(seletor).first().click({ button: botao, position: ponto });
    await s.pagina.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(arrastos() - antes, arrasta ? 1 : 0, `${seletor} ${botao}`);
  }
  const fechar = s.pagina.getByRole("button", { name: "Fechar aplicativo" });
  assert.equal(await fechar.getAttribute("title"), "Fechar");
  await fechar.click();
  await ate(() => s.casca.chamadasDe("window|close").length === 1);
  assert.equal(s.casca.janela().visivel, false);
});

/** O código da sessão de QR que a página mostra agora. */
async function codigoQr(s, indice) {
  const gerado = await s.ligacao.esperarChamada("painel_qr_gerar", {
    predicado: (c) => s.ligacao.chamadasDe("painel_qr_gerar").indexOf(c) === indice,
  });
  return gerado.resposta.ok.codigo;
}

it("QR: imagem de 210 px em #09283d sobre #ffffff; lido, expirado, recusado e aprovado", async (t) => {
  const { painel, kam } = await subirPares(t);
  const s = await abrirLogin(t, painel);
  const status = s.pagina.locator(".login-qr strong");
  await aba(s, "QR Code").click();
  const imagem = s.pagina.getByAltText("QR Code para acessar o Brivo Tui");
  await imagem.waitFor();
  assert.equal(await status.textContent(), "Leia com o app Brivo Orvento");
  const desenho = await imagem.evaluate(async (img) => {
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const cor = (x, y) => "#" + [...g.getImageData(x, y, 1, 1).data.slice(0, 3)].map((v) => v.toString(16).padStart(2, "0")).join("");
    const modulo = img.naturalWidth / 23; // versão 1 (21 módulos) e 1 módulo de margem de cada lado
    return {
      largura: img.naturalWidth,
      altura: img.naturalHeight,
      prefixo: img.src.slice(0, 22),
      margem: cor(2, 2),
      localizador: cor(Math.ceil(modulo) + 2, Math.ceil(modulo) + 2),
    };
  });
  assert.deepEqual(desenho, { largura: 210, altura: 210, prefixo: "data:image/png;base64,", margem: "#ffffff", localizador: "#09283d" });
  assert.equal(await s.pagina.locator(".botao-qr-renovar").count(), 0);
  await s.fotografarTemas("login-qr");

  const primeiro = await codigoQr(s, 0);
  await painel.marcarQr(primeiro, "scanned");
  await status.getByText("QR lido. Confirme o acesso no celular").waitFor();
  await painel.marcarQr(primeiro, "expired");
  await status.getByText("QR Code expirado").waitFor();
  await s.fotografarTemas("login-qr-expirado");
  await s.pagina.getByRole("button", { name: "Gerar novo QR Code" }).click();

  const segundo = await codigoQr(s, 1);
  assert.notEqual(segundo, primeiro);
  await status.getByText("Leia com o app Brivo Orvento").waitFor();
  await painel.marcarQr(segundo, "denied");
  await status.getByText("Acesso recusado no celular").waitFor();
  await s.pagina.getByRole("button", { name: "Gerar novo QR Code" }).click();

  const terceiro = await codigoQr(s, 2);
  await painel.marcarQr(terceiro, "approved", "joana");
  await conferirEntrada(s, kam, "");
  // Nenhuma consulta de um QR antigo depois que ele acabou.
  const consultados = s.ligacao.chamadasDe("painel_qr_status").map((c) => c.args.codigo);
  const ultimaDo = (codigo) => consultados.lastIndexOf(codigo);
  assert.ok(ultimaDo(primeiro) < consultados.indexOf(segundo) && ultimaDo(segundo) < consultados.indexOf(terceiro), consultados.join(","));
});

// ---- o tempo do QR no relógio da página --------------------------------------------------

const INICIO = new Date("2026-03-02T12:00:00-03:00");

async function abrirNoRelogio(t, painel) {
  const s = await abrirLogin(t, painel, { relogio: { time: INICIO } });
  await s.esperarPintura();
  await s.pagina.clock.pauseAt(new Date(INICIO.getTime() + 10_000));
  return s;
}

/** Anda o relógio e espera cada consulta disparada chegar ao driver e voltar. */
async function andar(s, ms) {
  await s.pagina.clock.runFor(ms);
  await ate(() => s.ligacao.chamadasDe("painel_qr_status").every((c) => c.resposta));
}

const consultas = (s) => s.ligacao.chamadasDe("painel_qr_status").length;

it("relógio: uma consulta a cada 2 s; expired para; trocar de aba para na hora", async (t) => {
  const { painel } = await subirPares(t);
  const casos = [
    // [nome, o que acontece depois da segunda consulta, a linha depois]
    ["expired para a consulta", async (s, codigo) => {
      await painel.marcarQr(codigo, "expired");
      await andar(s, 2000);
      return 3;
    }, "QR Code expirado"],
    ["trocar de aba para a consulta", async (s) => {
      await aba(s, "Senha").click();
      return 2;
    }, null],
  ];
  for (const [nome, depois, linha] of casos) {
    const s = await abrirNoRelogio(t, painel);
    await aba(s, "QR Code").click();
    await s.pagina.getByAltText("QR Code para acessar o Brivo Tui").waitFor();
    const codigo = await codigoQr(s, 0);
    await andar(s, 1999);
    assert.equal(consultas(s), 0, nome);
    await andar(s, 1);
    assert.equal(consultas(s), 1, nome);
    await andar(s, 2000);
    assert.equal(consultas(s), 2, nome);
    const total = await depois(s, codigo);
    await andar(s, 20_000);
    assert.equal(consultas(s), total, nome);
    if (linha) assert.equal(await s.pagina.locator(".login-qr strong").textContent(), linha, nome);
    await s.fechar();
  }
});

it("relógio: respostas que chegam depois de a rodada parar não mudam a tela", async (t) => {
  const { painel } = await subirPares(t);

  // A geração atrasada chega depois da troca de aba: nenhuma consulta começa.
  let soltarGeracao;
  const geracaoSolta = new Promise((r) => (soltarGeracao = r));
  const s1 = await abrirNoRelogio(t, painel);
  s1.ligacao.roteirizar("painel_qr_gerar", async (_args, chamada) => {
    await geracaoSolta;
    return chamada.real();
  });
  await aba(s1, "QR Code").click();
  const geracao = await s1.ligacao.esperarChamada("painel_qr_gerar", { respondida: false });
  await aba(s1, "Senha").click();
  soltarGeracao();
  await ate(() => geracao.resposta);
  assert.ok(geracao.resposta.ok.codigo);
  await andar(s1, 20_000);
  assert.equal(consultas(s1), 0);
  assert.equal(await aviso(s1).count(), 0);
  await s1.fechar();

  // A consulta atrasada falha depois da troca de aba: o texto dela não vira aviso.
  let soltarConsulta;
  const consultaSolta = new Promise((r) => (soltarConsulta = r));
  const s2 = await abrirNoRelogio(t, painel);
  s2.ligacao.roteirizar("painel_qr_status", async () => {
    await consultaSolta;
    throw new Error("A sessão do QR Code não está disponível.");
  });
  await aba(s2, "QR Code").click();
  await s2.pagina.getByAltText("QR Code para acessar o Brivo Tui").waitFor();
  await s2.pagina.clock.runFor(2000);
  const consulta = await s2.ligacao.esperarChamada("painel_qr_status", { respondida: false });
  await aba(s2, "Senha").click();
  soltarConsulta();
  await ate(() => consulta.resposta);
  await s2.pagina.evaluate(() => new Promise((r) => queueMicrotask(r)));
  assert.equal(await aviso(s2).count(), 0);
  assert.equal(consultas(s2), 1);
  await s2.fechar();
});
