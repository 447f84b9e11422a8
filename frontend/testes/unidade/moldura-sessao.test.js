import assert from "node:assert/strict";
import { test } from "node:test";
import { comLimite, restaurarSessao, sairDoPainelESip } from "../../src/moldura/sessao.js";
import { assentar, criarNucleoFalso } from "./moldura-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

const CONTA = { servidor: "pbx.test", porta: 5060, usuario: "1001", senha: "x", dominio: "", expira: 300, transporte: "udp" };

function restaurar({ emAplicativo = true } = {}) {
  const relogio = criarRelogio();
  const nucleo = criarNucleoFalso();
  const eventos = [];
  const pronto = restaurarSessao({
    emAplicativo,
    invocar: nucleo.invocar,
    aoFimDaRestauracao: () => eventos.push(["fim", relogio.agora()]),
    aoEntrar: (conta) => eventos.push(["entrou", conta]),
    registrarErro: (...partes) => eventos.push(["console", partes.map((p) => (p instanceof Error ? p.message : p)).join(" ")]),
    relogio,
  });
  return { relogio, nucleo, eventos, pronto };
}

test("restauração da sessão", async () => {
  const inicio = criarRelogio().agora();
  const casos = [
    ["fora do aplicativo: nem pergunta", { emAplicativo: false }, () => {}, [["fim", inicio]], 0],
    ["sem sessão: login", {}, ({ nucleo }) => nucleo.chamadas[0].responder(null), [["fim", inicio]], 1],
    ["com conta: entra", {}, ({ nucleo }) => nucleo.chamadas[0].responder(CONTA), [["fim", inicio], ["entrou", CONTA]], 1],
    [
      "falha: console e login",
      {},
      ({ nucleo }) => nucleo.chamadas[0].falhar("Não foi possível ler a sessão salva: chaveiro trancado"),
      [["console", "[Brivo Tui] Não foi possível restaurar a sessão: Não foi possível ler a sessão salva: chaveiro trancado"], ["fim", inicio]],
      1,
    ],
    [
      "resposta depois de 25 s: o prazo vence e a resposta tardia é ignorada",
      {},
      ({ nucleo, relogio }) => {
        relogio.andar(24_999);
        relogio.andar(1);
        nucleo.chamadas[0].responder(CONTA);
      },
      [["console", "[Brivo Tui] Não foi possível restaurar a sessão: A abertura da sessão salva demorou demais."], ["fim", inicio + 25_000]],
      1,
    ],
  ];
  for (const [nome, opcoes, roteiro, esperado, pedidos] of casos) {
    const montado = restaurar(opcoes);
    roteiro(montado);
    await montado.pronto;
    await assentar();
    assert.deepEqual(montado.eventos, esperado, nome);
    assert.equal(montado.nucleo.de("painel_restaurar_sessao").length, pedidos, nome);
  }
});

test("comLimite limpa o prazo quando a resposta chega", async () => {
  const relogio = criarRelogio();
  let resolver;
  const p = comLimite(new Promise((r) => (resolver = r)), 25_000, "demorou", relogio);
  assert.equal(relogio.pendentes(), 1);
  resolver(7);
  assert.equal(await p, 7);
  assert.equal(relogio.pendentes(), 0);
});

test("logout: painel_sair termina antes de sip_desconectar sair, mesmo falhando", async () => {
  const nucleo = criarNucleoFalso();
  const fim = sairDoPainelESip(nucleo.invocar);
  await assentar();
  assert.deepEqual(nucleo.chamadas.map((c) => c.cmd), ["painel_sair"]);
  nucleo.chamadas[0].falhar("Falha de comunicação com a API: x");
  await assentar();
  assert.deepEqual(nucleo.chamadas.map((c) => c.cmd), ["painel_sair", "sip_desconectar"]);
  nucleo.chamadas[1].falhar("qualquer");
  await fim;
});
