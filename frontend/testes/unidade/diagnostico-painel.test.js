import assert from "node:assert/strict";
import { test } from "node:test";

import { criarPainelDiagnostico } from "../../src/diagnostico/painel.js";
import { assentar, criarNucleoFalso } from "./moldura-apoio.js";
import { criarRelogio } from "./relogio-falso.js";

const linha = (id, mensagem = `linha ${id}`) => ({ id, em: id, nivel: "INFO", origem: "app_tui_lib", mensagem });
const faixa = (de, ate) => Array.from({ length: ate - de + 1 }, (_, i) => linha(de + i));

function montar({ emAplicativo = true, guardado, copiarFalha = false } = {}) {
  const relogio = criarRelogio();
  const nucleo = criarNucleoFalso();
  const dados = new Map(guardado === undefined ? [] : [["brivo-tui.log-nivel", guardado]]);
  const copiados = [];
  const pedidosDeCopia = [];
  const painel = criarPainelDiagnostico({
    invocar: nucleo.invocar,
    emAplicativo,
    armazenamento: { getItem: (k) => dados.get(k) ?? null, setItem: (k, v) => dados.set(k, v) },
    repetir: relogio.repetir,
    depois: relogio.depois,
    copiarTexto: async (texto) => {
      pedidosDeCopia.push(texto);
      const valor = await texto;
      if (copiarFalha) throw new Error("Não foi possível copiar o log para a área de transferência.");
      copiados.push(valor);
    },
  });
  return { relogio, nucleo, painel, dados, copiados, pedidosDeCopia };
}

const ids = (painel) => painel.estado.linhas.map((l) => l.id);
const desdes = (nucleo) => nucleo.de("log_linhas").map((c) => c.args.desde);

test("leitura do log: do último id recebido, a cada segundo, sem esperar a anterior", async () => {
  const { relogio, nucleo, painel } = montar();
  painel.abrir();
  assert.deepEqual(desdes(nucleo), [0], "lê já ao abrir");
  nucleo.de("log_linhas")[0].responder(faixa(1, 3));
  await assentar();
  assert.deepEqual(ids(painel), [1, 2, 3]);

  relogio.andar(1_000);
  relogio.andar(1_000); // a do segundo 1 ainda em voo: a do segundo 2 sai assim mesmo
  assert.deepEqual(desdes(nucleo), [0, 3, 3]);
  const [, a, b] = nucleo.de("log_linhas");
  b.responder(faixa(4, 6));
  await assentar();
  a.responder(faixa(4, 5)); // mais velha que a aplicada: descartada
  await assentar();
  assert.deepEqual(ids(painel), [1, 2, 3, 4, 5, 6]);
  assert.equal(painel.estado.ultimoId, 6);

  relogio.andar(1_000);
  nucleo.de("log_linhas")[3].falhar("o driver caiu");
  await assentar();
  assert.equal(painel.estado.aviso, "o driver caiu", "a falha de uma leitura vira o aviso");
  relogio.andar(1_000);
  assert.deepEqual(desdes(nucleo).slice(-1), [6], "e a leitura segue");
  nucleo.de("log_linhas")[4].responder(faixa(7, 7));
  await assentar();
  assert.equal(painel.estado.aviso, "o driver caiu", "uma leitura boa não limpa o aviso");

  painel.fechar();
  relogio.andar(5_000);
  assert.equal(nucleo.de("log_linhas").length, 5, "fechado, não lê mais");
});

test("leituras fora de ordem e depois de fechar", async () => {
  const casos = [
    // respostas[i] é a da i-ésima leitura; a ordem diz qual chega primeiro.
    ["a mais nova chega antes: a velha não conta mais", [1, 0], [[10, 13], [10, 12]], [10, 11, 12]],
    ["na ordem: as duas contam, sem repetir", [0, 1], [[10, 11], [10, 12]], [10, 11, 12]],
  ];
  for (const [nome, ordem, respostas, esperadas] of casos) {
    const { relogio, nucleo, painel } = montar();
    painel.abrir();
    relogio.andar(1_000);
    const chamadas = nucleo.de("log_linhas");
    for (const i of ordem) {
      chamadas[i].responder(faixa(...respostas[i]));
      await assentar();
    }
    assert.deepEqual(ids(painel), esperadas, nome);
  }
  const { nucleo, painel } = montar();
  painel.abrir();
  painel.fechar();
  nucleo.de("log_linhas")[0].responder(faixa(1, 2));
  await assentar();
  assert.deepEqual(ids(painel), [], "resposta depois de fechar não conta");
});

test("650 linhas numa leitura mostram as 600 mais novas; a próxima pede da última", async () => {
  const { relogio, nucleo, painel } = montar();
  painel.abrir();
  nucleo.de("log_linhas")[0].responder(faixa(1, 650));
  await assentar();
  assert.equal(painel.estado.linhas.length, 600);
  assert.equal(painel.estado.linhas[0].id, 51);
  relogio.andar(1_000);
  assert.deepEqual(desdes(nucleo), [0, 650]);
});

test("nível: o guardado que não é o normal vai ao núcleo uma vez ao abrir", async () => {
  const casos = [
    ["tudo guardado", "tudo", true, [{ nivel: "tudo" }]],
    ["normal guardado", "normal", true, []],
    ["nada guardado", undefined, true, []],
    ["texto desconhecido conta como normal", "verboso", true, []],
    ["fora do aplicativo nada vai", "tudo", false, []],
  ];
  for (const [nome, guardado, emAplicativo, esperado] of casos) {
    const { relogio, nucleo, painel } = montar({ guardado, emAplicativo });
    painel.abrir();
    painel.abrir();
    relogio.andar(3_000);
    assert.deepEqual(nucleo.de("log_nivel").map((c) => c.args), esperado, nome);
  }
  // A falha do reaplicar é ignorada.
  const { nucleo, painel } = montar({ guardado: "detalhado" });
  painel.abrir();
  nucleo.de("log_nivel")[0].falhar("a captura de log não foi iniciada.");
  await assentar();
  assert.equal(painel.estado.aviso, null);
});

test("trocar o nível: guarda, manda, e o sucesso limpa o aviso", async () => {
  const { nucleo, painel, dados } = montar();
  painel.abrir();
  let troca = painel.mudarNivel("detalhado");
  assert.equal(painel.estado.nivel, "detalhado");
  assert.equal(dados.get("brivo-tui.log-nivel"), "detalhado");
  nucleo.de("log_nivel")[0].falhar("nível desconhecido: detalhado");
  await troca;
  assert.equal(painel.estado.aviso, "nível desconhecido: detalhado");
  troca = painel.mudarNivel("tudo");
  nucleo.de("log_nivel")[1].responder(null);
  await troca;
  assert.equal(painel.estado.aviso, null);
  assert.deepEqual(nucleo.de("log_nivel").map((c) => c.args.nivel), ["detalhado", "tudo"]);

  const fora = montar({ emAplicativo: false });
  await fora.painel.mudarNivel("silencioso");
  assert.equal(fora.dados.get("brivo-tui.log-nivel"), "silencioso", "fora do aplicativo só guarda");
  assert.equal(fora.nucleo.chamadas.length, 0);
});

test("copiar: o log inteiro do núcleo, 'Copiado' por 2 s; falhas viram o aviso", async () => {
  const { relogio, nucleo, painel, copiados, pedidosDeCopia } = montar();
  painel.abrir();
  let copia = painel.copiar();
  // A escrita começa ainda no clique, com a promessa do texto: o WebKitGTK recusa a que sai
  // depois de esperar o núcleo.
  assert.equal(pedidosDeCopia.length, 1, "a cópia sai antes da resposta do núcleo");
  nucleo.de("log_texto")[0].responder("1 [INFO] app — a\n2 [INFO] app — b");
  await copia;
  assert.deepEqual(copiados, ["1 [INFO] app — a\n2 [INFO] app — b"]);
  assert.equal(painel.estado.copiado, true);
  relogio.andar(1_500);
  copia = painel.copiar(); // copiar de novo reinicia os 2 s
  nucleo.de("log_texto")[1].responder("c");
  await copia;
  relogio.andar(1_999);
  assert.equal(painel.estado.copiado, true);
  relogio.andar(1);
  assert.equal(painel.estado.copiado, false);

  copia = painel.copiar();
  nucleo.de("log_texto")[2].falhar("sem log");
  await copia;
  assert.equal(painel.estado.aviso, "sem log");
  assert.equal(painel.estado.copiado, false);

  const quebrada = montar({ copiarFalha: true });
  copia = quebrada.painel.copiar();
  quebrada.nucleo.de("log_texto")[0].responder("x");
  await copia;
  assert.equal(quebrada.painel.estado.copiado, false, "nada copiado, nada de 'Copiado'");
  assert.equal(quebrada.painel.estado.aviso, "Não foi possível copiar o log para a área de transferência.");

  const fora = montar({ emAplicativo: false });
  await fora.painel.copiar();
  assert.equal(fora.nucleo.chamadas.length, 0);
});

test("limpar: a tela esvazia já e a próxima leitura parte do zero", async () => {
  const { relogio, nucleo, painel } = montar();
  painel.abrir();
  nucleo.de("log_linhas")[0].responder(faixa(1, 40));
  await assentar();
  relogio.andar(1_000); // leitura em voo (desde 40) durante a limpeza
  const limpeza = painel.limpar();
  assert.deepEqual(ids(painel), []);
  assert.equal(painel.estado.ultimoId, 0);
  nucleo.de("log_limpar")[0].responder(null);
  await limpeza;
  nucleo.de("log_linhas")[1].responder(faixa(41, 41)); // a leitura em voo ainda conta
  await assentar();
  assert.deepEqual(ids(painel), [41]);
  relogio.andar(1_000);
  nucleo.de("log_linhas")[2].responder([linha(42, "[diagnostico] log limpo pelo usuário")]);
  await assentar();
  assert.deepEqual(ids(painel), [41, 42]);

  // Uma limpeza que falha deixa a tela vazia e o aviso; a leitura seguinte pede do zero.
  const outra = montar();
  outra.painel.abrir();
  outra.nucleo.de("log_linhas")[0].responder(faixa(1, 5));
  await assentar();
  const falha = outra.painel.limpar();
  outra.nucleo.de("log_limpar")[0].falhar("não limpou");
  await falha;
  assert.equal(outra.painel.estado.aviso, "não limpou");
  outra.relogio.andar(1_000);
  assert.deepEqual(desdes(outra.nucleo), [0, 0]);

  const fora = montar({ emAplicativo: false });
  await fora.painel.limpar();
  assert.equal(fora.nucleo.chamadas.length, 0, "fora do aplicativo só esvazia a tela");
});

test("testar a central: um voo só; o erro do núcleo vira o aviso e o sucesso o limpa", async () => {
  const { nucleo, painel } = montar();
  painel.abrir();
  let sonda = painel.testarCentral();
  assert.equal(painel.estado.sondando, true);
  painel.testarCentral();
  assert.equal(nucleo.de("sip_sondar").length, 1, "o segundo clique durante a sonda não sai");
  nucleo.de("sip_sondar")[0].falhar("Conecte o ramal antes de testar a central.");
  await sonda;
  assert.equal(painel.estado.sondando, false);
  assert.equal(painel.estado.aviso, "Conecte o ramal antes de testar a central.");
  sonda = painel.testarCentral();
  nucleo.de("sip_sondar")[1].responder("Central: 127.0.0.1:5060 · domínio SIP: 127.0.0.1\n...");
  await sonda;
  assert.equal(painel.estado.aviso, null);
  assert.equal(painel.estado.sondando, false);

  const fora = montar({ emAplicativo: false });
  await fora.painel.testarCentral();
  assert.equal(fora.nucleo.chamadas.length, 0);
  fora.painel.abrir();
  fora.relogio.andar(5_000);
  assert.equal(fora.nucleo.chamadas.length, 0, "fora do aplicativo não lê o log");
});
