import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  apenasDigitos,
  avisoVisivel,
  criarOperacoesLogin,
  estadoInicialLogin,
  nomeCanal,
} from "../../src/login/estado.js";
import { criarLoja } from "../../src/comum/loja.js";
import { CONTA, assentar, nucleoFalso } from "./login-apoio.js";

const API = "https://painel.padrao.test";

function montar({ painel = {}, respostas = {}, concluir } = {}) {
  const loja = criarLoja(estadoInicialLogin({ base_url: "", usuario: "", senha: "", tenant: "", ...painel }));
  const nucleo = nucleoFalso(respostas);
  const concluidas = [];
  const ops = criarOperacoesLogin({
    loja,
    invocar: nucleo.invocar,
    concluir: concluir ?? (async (conta) => concluidas.push(conta)),
    apiPadrao: API,
  });
  return { loja, nucleo, ops, concluidas, e: () => loja.estado() };
}

describe("entrada por senha", () => {
  const validacao = [
    ["usuário em branco", { usuario: "   ", senha: "x" }],
    ["senha vazia", { usuario: "ana", senha: "" }],
  ];
  for (const [nome, painel] of validacao) {
    test(`${nome}: aviso e nenhum pedido`, async () => {
      const t = montar({ painel });
      await t.ops.entrarPeloPainel();
      assert.equal(t.e().aviso, "Informe usuário e senha para continuar.");
      assert.equal(t.nucleo.pedidos.length, 0);
    });
  }

  const credenciais = [
    [
      "senha de brancos vai como digitada; usuário aparado; tenant em branco vira null; endereço padrão",
      { base_url: "", usuario: "  ana  ", senha: "   ", tenant: "  " },
      { base_url: API, usuario: "ana", senha: "   ", tenant: null },
    ],
    [
      "endereço e tenant do formulário, aparados",
      { base_url: " https://p.test/ ", usuario: "ana", senha: "s", tenant: " t1 " },
      { base_url: "https://p.test/", usuario: "ana", senha: "s", tenant: "t1" },
    ],
  ];
  for (const [nome, painel, esperado] of credenciais) {
    test(nome, async () => {
      const t = montar({ painel, respostas: { painel_entrar: () => ({ etapa: "autenticado", temp_token: null, conta: CONTA }) } });
      await t.ops.entrarPeloPainel();
      assert.deepEqual(t.nucleo.pedidos.map((p) => [p.cmd, p.args]), [["painel_entrar", { credenciais: esperado }]]);
      assert.deepEqual(t.concluidas, [CONTA]);
      assert.equal(t.e().aviso, null);
    });
  }

  const respostas = [
    ["segundo fator com token", () => ({ etapa: "dois_fatores", temp_token: "tmp-1", conta: null }), { tempToken2fa: "tmp-1", aviso: null }, 0],
    ["segundo fator sem token nem conta", () => ({ etapa: "dois_fatores", temp_token: null, conta: null }), { tempToken2fa: null, aviso: "O painel não devolveu a configuração do ramal." }, 0],
    ["autenticado sem conta", () => ({ etapa: "autenticado", temp_token: null, conta: null }), { aviso: "O painel não devolveu a configuração do ramal." }, 0],
    ["falha do comando, texto inalterado", () => { throw new Error("Usuário ou senha inválidos."); }, { aviso: "Usuário ou senha inválidos." }, 0],
    ["conta: conclui", () => ({ etapa: "autenticado", temp_token: null, conta: CONTA }), { aviso: null, tempToken2fa: null }, 1],
  ];
  for (const [nome, resposta, esperado, concluidas] of respostas) {
    test(`resposta: ${nome}`, async () => {
      const t = montar({ painel: { usuario: "ana", senha: "s" }, respostas: { painel_entrar: resposta } });
      t.loja.mudar({ codigo2fa: "99" });
      await t.ops.entrarPeloPainel();
      for (const [k, v] of Object.entries(esperado)) assert.equal(t.e()[k], v, k);
      if (esperado.tempToken2fa) assert.equal(t.e().codigo2fa, "");
      assert.equal(t.concluidas.length, concluidas);
      assert.equal(t.e().ocupado, false);
    });
  }

  test("ocupado durante o pedido; a falha da conexão SIP vira o aviso e a tela fica", async () => {
    const t = montar({
      painel: { usuario: "ana", senha: "s" },
      concluir: async () => {
        throw new Error("Não foi possível registrar: 403 Forbidden");
      },
    });
    const andamento = t.ops.entrarPeloPainel();
    await assentar();
    assert.equal(t.e().ocupado, true);
    t.nucleo.pedidos[0].resolver({ etapa: "autenticado", temp_token: null, conta: CONTA });
    await andamento;
    assert.equal(t.e().ocupado, false);
    assert.equal(t.e().aviso, "Não foi possível registrar: 403 Forbidden");
  });

  test("a senha nunca chega ao console, nem numa entrada que falha", async () => {
    const escritos = [];
    const originais = {};
    for (const m of ["log", "info", "warn", "error", "debug"]) {
      originais[m] = console[m];
      console[m] = (...a) => escritos.push(a.map(String).join(" "));
    }
    try {
      const t = montar({
        painel: { usuario: "ana", senha: "s3nha-secreta" },
        respostas: { painel_entrar: () => { throw new Error("A API não respondeu a tempo. Verifique a conexão."); } },
      });
      await t.ops.entrarPeloPainel();
      t.ops.limparAoSair();
      assert.equal(t.e().painel.senha, "");
    } finally {
      Object.assign(console, originais);
    }
    assert.ok(escritos.every((l) => !l.includes("s3nha-secreta")));
  });
});

describe("entrada por código", () => {
  const comCanal = {
    precisa_escolher_canal: true,
    email: "duplo@exemplo.com.br",
    // como o núcleo responde: o tipo do canal na chave `tipo`
    opcoes: [
      { tipo: "email", masked: "j***@exemplo.com.br" },
      { tipo: "whatsapp", masked: "(**) *****-1234" },
    ],
    canal: null,
    destino_mascarado: null,
    mensagem: null,
  };
  const enviado = (destino) => ({ precisa_escolher_canal: false, email: null, opcoes: [], canal: "whatsapp", destino_mascarado: destino, mensagem: "Código enviado." });

  test("contato em branco: aviso e nenhum pedido", async () => {
    const t = montar();
    t.ops.setIdentificadorCodigo("   ");
    await t.ops.solicitarCodigo();
    assert.equal(t.e().aviso, "Informe seu e-mail ou telefone.");
    assert.equal(t.nucleo.pedidos.length, 0);
  });

  test("escolha de canal, código, e-mail da primeira resposta no login", async () => {
    const t = montar({
      respostas: {
        painel_solicitar_codigo: (args) => (args.canal === null ? comCanal : enviado("(**) *****-1234")),
        painel_entrar_codigo: () => ({ etapa: "autenticado", temp_token: null, conta: CONTA }),
      },
    });
    t.ops.setIdentificadorCodigo("  duplo  ");
    await t.ops.solicitarCodigo();
    assert.equal(t.e().etapaCodigo, "canal");
    assert.deepEqual(t.e().canaisCodigo.map((c) => nomeCanal(c.type)), ["E-mail", "WhatsApp"]);
    await t.ops.solicitarCodigo("whatsapp");
    assert.equal(t.e().etapaCodigo, "verificacao");
    assert.equal(t.e().destinoCodigo, "(**) *****-1234");
    assert.deepEqual(
      t.nucleo.de("painel_solicitar_codigo").map((p) => p.args),
      [
        { baseUrl: API, identificador: "duplo", canal: null },
        { baseUrl: API, identificador: "duplo", canal: "whatsapp" },
      ],
    );

    t.ops.setCodigoAcesso("12345678");
    await t.ops.entrarComCodigo();
    assert.equal(t.e().aviso, "Digite o código de 9 dígitos.");
    assert.equal(t.nucleo.de("painel_entrar_codigo").length, 0);

    t.ops.setCodigoAcesso("123 456 789");
    await t.ops.entrarComCodigo();
    assert.deepEqual(t.nucleo.de("painel_entrar_codigo")[0].args, { baseUrl: API, email: "duplo@exemplo.com.br", codigo: "123456789" });
    assert.deepEqual(t.concluidas, [CONTA]);
  });

  for (const [destino, visto] of [[null, "seu contato"], ["", "seu contato"], ["j***@x.com", "j***@x.com"]]) {
    test(`destino ${JSON.stringify(destino)} mostra "${visto}"`, async () => {
      const t = montar({ respostas: { painel_solicitar_codigo: () => enviado(destino) } });
      t.ops.setIdentificadorCodigo("joana");
      await t.ops.solicitarCodigo();
      assert.equal(t.e().etapaCodigo, "verificacao");
      assert.equal(t.e().destinoCodigo, visto);
    });
  }

  test("falha do pedido mantém a etapa e mostra o texto", async () => {
    const t = montar({ respostas: { painel_solicitar_codigo: () => { throw new Error("Não encontramos esse usuário."); } } });
    t.ops.setIdentificadorCodigo("ninguem");
    await t.ops.solicitarCodigo();
    assert.equal(t.e().etapaCodigo, "identificacao");
    assert.equal(t.e().aviso, "Não encontramos esse usuário.");
  });
});

describe("segundo fator", () => {
  test("código curto: aviso; completo: envia o token e conclui", async () => {
    const t = montar({ respostas: { painel_confirmar_2fa: () => ({ etapa: "autenticado", temp_token: null, conta: CONTA }) } });
    t.loja.mudar({ tempToken2fa: "tmp-9" });
    t.ops.setCodigo2fa("65432");
    await t.ops.confirmar2fa();
    assert.equal(t.e().aviso, "Digite o código de 6 dígitos do autenticador.");
    t.ops.setCodigo2fa("654321");
    await t.ops.confirmar2fa();
    assert.deepEqual(t.nucleo.de("painel_confirmar_2fa")[0].args, { baseUrl: API, tempToken: "tmp-9", codigo: "654321" });
    assert.deepEqual(t.concluidas, [CONTA]);
  });

  test("Voltar ao login: aba senha, token e código descartados", () => {
    const t = montar();
    t.loja.mudar({ metodo: "codigo", tempToken2fa: "tmp", codigo2fa: "123", aviso: "x" });
    t.ops.trocarMetodo("senha");
    assert.deepEqual(
      [t.e().metodo, t.e().tempToken2fa, t.e().codigo2fa, t.e().aviso],
      ["senha", null, "", null],
    );
  });
});

describe("campos e trocas", () => {
  const digitos = [
    ["abc123def456", 9, "123456"],
    ["1234567890123", 9, "123456789"],
    ["000 000", 6, "000000"],
    ["", 6, ""],
  ];
  for (const [entrada, maximo, esperado] of digitos) {
    test(`apenasDigitos(${JSON.stringify(entrada)}, ${maximo})`, () => assert.equal(apenasDigitos(entrada, maximo), esperado));
  }

  test("abrir a aba código volta à identificação e limpa o código", () => {
    const t = montar();
    t.loja.mudar({ etapaCodigo: "verificacao", codigoAcesso: "123" });
    t.ops.trocarMetodo("codigo");
    assert.deepEqual([t.e().etapaCodigo, t.e().codigoAcesso], ["identificacao", ""]);
    t.loja.mudar({ etapaCodigo: "canal", aviso: "x" });
    t.ops.voltarCodigo();
    assert.deepEqual([t.e().etapaCodigo, t.e().aviso], ["identificacao", null]);
  });

  test("a saída esvazia a senha, volta à aba senha e descarta aviso e token", () => {
    const t = montar({ painel: { usuario: "ana", senha: "s" } });
    t.loja.mudar({ metodo: "qr", tempToken2fa: "t", aviso: "x" });
    t.ops.limparAoSair();
    assert.deepEqual(
      [t.e().painel, t.e().metodo, t.e().tempToken2fa, t.e().aviso],
      [{ base_url: "", usuario: "ana", senha: "", tenant: "" }, "senha", null, null],
    );
  });

  const avisos = [
    ["aviso do login primeiro", "Erro A", { estado: "falha", motivo: "Erro B" }, "Erro A"],
    ["falha do registro sem aviso", null, { estado: "falha", motivo: "Erro B" }, "Erro B"],
    ["registro desconectado não é aviso", null, { estado: "desconectado" }, null],
  ];
  for (const [nome, aviso, estado, esperado] of avisos) {
    test(`aviso visível: ${nome}`, () => assert.equal(avisoVisivel(aviso, estado), esperado));
  }

  for (const [tipo, nome] of [["email", "E-mail"], ["whatsapp", "WhatsApp"], ["sms", "SMS"], ["telegram", "SMS"]]) {
    test(`nomeCanal(${tipo})`, () => assert.equal(nomeCanal(tipo), nome));
  }
});
