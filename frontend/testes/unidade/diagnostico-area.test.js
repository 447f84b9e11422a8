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

/** `write`: a escrita de itens (null: não existe); `writeText`: a escrita simples (null: não existe). */
const navegadorCom = (writeText, write = null) => ({
  clipboard: writeText || write ? { ...(writeText ? { writeText } : {}), ...(write ? { write } : {}) } : undefined,
});

/** Um ClipboardItem mínimo: guarda os tipos e as promessas. */
class ItemFalso {
  constructor(tipos) {
    this.tipos = tipos;
  }
}

const recusa = async () => Promise.reject(new Error("NotAllowed"));

test("área de transferência: a interface da página, senão a área de texto escondida", async () => {
  const casos = [
    ["a interface copia", navegadorCom(async () => undefined), { copia: true }, "interface"],
    ["a interface recusa: cópia pelo documento", navegadorCom(recusa), { copia: true }, "documento"],
    ["sem interface: cópia pelo documento", navegadorCom(null), { copia: true }, "documento"],
    ["a interface lança já: cópia pelo documento", navegadorCom(() => { throw new Error("x"); }), { copia: true }, "documento"],
    ["itens e escrita simples recusam: cópia pelo documento", navegadorCom(recusa, recusa), { copia: true }, "documento"],
    ["as duas falham: erro", navegadorCom(null), { copia: false }, "erro"],
    ["o comando lança: erro", navegadorCom(null), { copia: "lanca" }, "erro"],
  ];
  for (const [nome, navegador, opcoes, esperado] of casos) {
    for (const comoPromessa of [false, true]) {
      const documento = documentoFalso(opcoes);
      const texto = "1 [INFO] app — linha\n2 [WARN] app — <b>outra</b>";
      let resultado = "interface";
      try {
        await escreverNaAreaDeTransferencia(comoPromessa ? Promise.resolve(texto) : texto, { navegador, documento, Item: ItemFalso });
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
  }
});

test("área de transferência: o item sai na hora, com a promessa do texto, antes de ela cumprir", async () => {
  const escritos = [];
  const navegador = navegadorCom(recusa, (itens) => {
    escritos.push(itens);
    return itens[0].tipos["text/plain"].then(() => undefined);
  });
  let cumprir;
  const texto = new Promise((r) => (cumprir = r));
  const escrita = escreverNaAreaDeTransferencia(texto, { navegador, documento: documentoFalso(), Item: ItemFalso });
  // Ainda no mesmo instante do clique: o item já foi entregue à interface.
  assert.equal(escritos.length, 1);
  assert.deepEqual(Object.keys(escritos[0][0].tipos), ["text/plain"]);
  cumprir("o log inteiro");
  await escrita;
  const blob = await escritos[0][0].tipos["text/plain"];
  assert.equal(await blob.text(), "o log inteiro");
  assert.equal(blob.type, "text/plain");

  // A falha do texto (o núcleo recusou) é a falha da cópia, com o texto dela.
  const documento = documentoFalso();
  await assert.rejects(
    escreverNaAreaDeTransferencia(Promise.reject(new Error("sem log")), { navegador, documento, Item: ItemFalso }),
    /sem log/,
  );
  assert.equal(documento.areas.length, 0);
});
