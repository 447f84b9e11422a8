// A lista de toques: um item por arquivo WAV da pasta de toques, na ordem dos conhecidos.

/** Nomes e descrições dos toques conhecidos; a ordem daqui é a ordem da lista. */
export const METADADOS = {
  "toque-classico": { nome: "Clássico", descricao: "Campainha tradicional de telefone" },
  "toque-digital": { nome: "Digital", descricao: "Toque moderno e marcante" },
  "toque-suave": { nome: "Suave", descricao: "Som discreto para ambientes calmos" },
  "toque-retro": { nome: "Retrô", descricao: "Campainha inspirada em telefones antigos" },
};

const ORDEM = Object.keys(METADADOS);

/**
 * `arquivos`: caminho do arquivo -> URL onde ele é servido. Devolve [{id, url, nome, descricao}].
 * O id é o nome do arquivo sem pasta e sem ".wav" (maiúsculas ou minúsculas); um id desconhecido
 * leva o próprio id como nome e vem antes dos conhecidos (posição -1), na ordem dos caminhos.
 */
export function montarToques(arquivos) {
  const caminhos = Object.keys(arquivos)
    .filter((caminho) => /\.wav$/i.test(caminho))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const itens = caminhos.map((caminho) => {
    const id = caminho.replace(/^.*[\\/]/, "").replace(/\.wav$/i, "");
    const meta = Object.prototype.hasOwnProperty.call(METADADOS, id) ? METADADOS[id] : null;
    return {
      id,
      url: arquivos[caminho],
      nome: meta ? meta.nome : id,
      descricao: meta ? meta.descricao : "Toque personalizado",
    };
  });
  // Array.prototype.sort é estável: itens de mesma posição ficam na ordem dos caminhos.
  return itens.sort((a, b) => ORDEM.indexOf(a.id) - ORDEM.indexOf(b.id));
}
