import assert from "node:assert/strict";
import { test } from "node:test";

import { escreverNaAreaDeTransferencia, FALHA_AO_COPIAR } from "../../src/diagnostico/areaDeTransferencia.js";

/** Um documento mínimo que anota a área de texto e o comando de cópia. */
function documentoFalso({ copia = true } = {}) {
  const doc = { copiado: null, noCorpo: new Set(), areas: [] };
  doc.body = { appendChild: (el) => doc.noCorpo.add(el) };
  doc.createElement = (tipo) => {
    const el = {
      tipo,
      value: "",
      style: {},
      atributos: {},
      selecionada: false,
      setAttribute: (k, v) => (el.atributos[k] = v),
      select: () => (el.selecionada = true),
      remove: () => doc.noCorpo.delete(el),
    };
    doc.areas.push(el);
    return el;
  };
  doc.execCommand = (cmd) => {
    if (copia === "lanca") throw new Error("negado");
    const area = [...doc.noCorpo].find((el) => el.selecionada);
    if (cmd === "copy" && copia && area) doc.copiado = area.value;
    return cmd === "copy" && copia === true;
  };
  return doc;
}

const navegadorCom = (writeText) => ({ clipboard: writeText ? { writeText } : undefined });

test("área de transferência: a interface da página, senão a área de texto escondida", async () => {
  const casos = [
    ["a interface copia", navegadorCom(async () => undefined), { copia: true }, "interface"],
    ["a interface recusa: cópia pelo documento", navegadorCom(async () => Promise.reject(new Error("NotAllowed"))), { copia: true }, "documento"],
    ["sem interface: cópia pelo documento", navegadorCom(null), { copia: true }, "documento"],
    ["a interface lança já: cópia pelo documento", navegadorCom(() => { throw new Error("x"); }), { copia: true }, "documento"],
    ["as duas falham: erro", navegadorCom(null), { copia: false }, "erro"],
    ["o comando lança: erro", navegadorCom(null), { copia: "lanca" }, "erro"],
  ];
  for (const [nome, navegador, opcoes, esperado] of casos) {
    const documento = documentoFalso(opcoes);
    const texto = "1 [INFO] app — linha\n2 [WARN] app — <b>outra</b>";
    let resultado = "interface";
    try {
      await escreverNaAreaDeTransferencia(texto, { navegador, documento });
      if (documento.areas.length) resultado = "documento";
    } catch (e) {
      assert.equal(e.message, FALHA_AO_COPIAR, nome);
      resultado = "erro";
    }
    assert.equal(resultado, esperado, nome);
    if (esperado === "documento") {
      assert.equal(documento.copiado, texto, nome);
      const [area] = documento.areas;
      assert.equal(area.style.position, "fixed", nome);
      assert.equal(area.style.opacity, "0", nome);
    }
    assert.equal(documento.noCorpo.size, 0, `${nome}: a área de texto sai do documento`);
  }
});
