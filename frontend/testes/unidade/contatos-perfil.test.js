// O perfil do contato: título, linhas de dados (o vínculo que repete um dado some, dados vazios
// não aparecem), outros cadastros e rodapé.
import { test } from "node:test";
import assert from "node:assert/strict";
import { detalheProprio, linhasDoPerfil, nomeDoPerfil, relacionadosDe, rodapeDoPerfil, tituloPerfil } from "../../src/contatos/perfil.js";

const contato = (extra = {}) => ({
  tipo: "formando",
  id: 7,
  nome: "Carla Dias",
  detalhe: null,
  numero: "11987654321",
  avatar_url: null,
  relacionado_nome: null,
  url: null,
  dados: null,
  relacionados: [],
  ...extra,
});

test("título e nome pelo contato", () => {
  const casos = [
    [null, "Perfil de quem está ligando", "Contato não identificado"],
    [contato(), "Dados do formando", "Carla Dias"],
    [contato({ tipo: "ramal" }), "Ramal interno", "Carla Dias"],
    [contato({ tipo: "mae", nome: "" }), "Perfil do contato", "Contato não identificado"],
    [contato({ tipo: "constructor", nome: 12 }), "Perfil do contato", "Contato não identificado"],
  ];
  for (const [c, titulo, nome] of casos) {
    assert.equal(tituloPerfil(c), titulo);
    assert.equal(nomeDoPerfil(c), nome);
  }
});

test("linhas de dados do perfil", () => {
  const linhas = (c, numero = "") => linhasDoPerfil(c, numero).map((l) => [l.rotulo, l.valor, l.dica]);
  const casos = [
    ["sem contato: o número dado", null, "1140028922",
      [["Telefone", "(11) 4002-8922", undefined], ["Vínculo", "Sem cadastro encontrado", undefined]]],
    ["contato sem número: o número dado", contato({ numero: null }), "7002",
      [["Telefone", "7002", undefined], ["Vínculo", "Sem cadastro encontrado", undefined]]],
    ["detalhe, relacionado e dados em ordem, vazios fora",
      contato({ detalhe: "Turma 2026", relacionado_nome: "Davi Dias", dados: { Curso: "Medicina", Turma: "", Cidade: "Santos", Nota: 9 } }), "",
      [["Telefone", "(11) 98765-4321", undefined], ["Vínculo", "Turma 2026", "Turma 2026"], ["Formando relacionado", "Davi Dias", undefined],
        ["Curso", "Medicina", "Medicina"], ["Cidade", "Santos", "Santos"]]],
    ["detalhe igual a um dado: sem Vínculo",
      contato({ detalhe: "Medicina", dados: { Curso: "Medicina" } }), "",
      [["Telefone", "(11) 98765-4321", undefined], ["Curso", "Medicina", "Medicina"]]],
    ["detalhe igual a um dado vazio não conta",
      contato({ detalhe: "x", dados: { A: "" } }), "",
      [["Telefone", "(11) 98765-4321", undefined], ["Vínculo", "x", "x"]]],
    ["dados que não são objeto", contato({ dados: ["a", "b"] }), "",
      [["Telefone", "(11) 98765-4321", undefined], ["Vínculo", "Sem cadastro encontrado", undefined]]],
  ];
  for (const [nome, c, numero, esperado] of casos) assert.deepEqual(linhas(c, numero), esperado, nome);
  assert.equal(detalheProprio(contato({ detalhe: "Medicina", dados: { Curso: "Medicina" } })), "");
  assert.equal(detalheProprio(contato({ detalhe: "Turma 1", dados: { Curso: "Medicina" } })), "Turma 1");
});

test("outros cadastros e rodapé", () => {
  const outros = [contato({ nome: "Mãe" }), null, "lixo", contato({ nome: "Pai" })];
  assert.deepEqual(relacionadosDe(contato({ relacionados: outros })).map((c) => c.nome), ["Mãe", "Pai"]);
  assert.deepEqual(relacionadosDe(contato({ relacionados: "x" })), []);
  const casos = [
    [contato({ relacionados: outros }), true, "Este número aparece em 3 cadastros"],
    [contato(), true, "Perfil vinculado ao histórico desta chamada"],
    [contato(), false, "Encontrado na base deste tenant"],
    [null, true, "A chamada pode ser atendida normalmente"],
  ];
  for (const [c, emChamada, texto] of casos) assert.equal(rodapeDoPerfil(c, emChamada), texto);
});
