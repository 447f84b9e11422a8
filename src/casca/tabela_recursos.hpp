#pragma once
// A página embutida no executável: cada arquivo do build do front end comprimido com Brotli,
// com o tipo MIME e os hashes dos scripts inline do index.html. Nada é lido do disco em tempo
// de execução, e nada é guardado descomprimido: cada pedido descomprime o seu arquivo de novo.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivo::casca {

struct EntradaRecurso {
    /// O caminho dentro do build, com "/" na frente ("/index.html").
    std::string_view chave;
    std::string_view mime;
    /// O arquivo inteiro como um fluxo Brotli (RFC 7932).
    std::span<const std::uint8_t> comprimido;
};

/// O que a janela serve para um caminho pedido.
struct RecursoServido {
    std::string_view chave;
    std::string_view mime;
    std::vector<std::uint8_t> bytes;
};

class TabelaRecursos {
public:
    /// Os dados são do executável (ou do teste) e vivem mais que a tabela.
    TabelaRecursos(std::span<const EntradaRecurso> entradas, std::span<const std::string_view> hashes_scripts)
        : entradas_(entradas), hashes_scripts_(hashes_scripts) {}

    /// Os bytes da chave exata (caixa conta, "/" inicial obrigatória); nenhum quando a chave não
    /// existe ou o fluxo não descomprime até o fim.
    std::optional<std::vector<std::uint8_t>> obter(std::string_view chave) const;

    /// O caminho de um pedido pela cadeia da página única: a chave, a chave com ".html", a chave
    /// com "/index.html" e, por fim, "/index.html". Nenhum só se nem a página decodifica.
    std::optional<RecursoServido> servir(std::string_view caminho) const;

    std::span<const EntradaRecurso> entradas() const { return entradas_; }
    /// "'sha256-…'" de cada script inline do index.html, na ordem do documento.
    std::span<const std::string_view> hashes_scripts() const { return hashes_scripts_; }

private:
    const EntradaRecurso* achar(std::string_view chave) const;

    std::span<const EntradaRecurso> entradas_;
    std::span<const std::string_view> hashes_scripts_;
};

/// O cabeçalho Content-Security-Policy das páginas servidas: só a própria origem, mais os
/// scripts inline da tabela pelos seus hashes; imagens também de data: e https: (avatares),
/// estilos inline, e áudio de blob: (os toques tocam de um Blob).
std::string politica_conteudo(const TabelaRecursos& tabela);

/// A resposta a um pedido de página: o recurso e os cabeçalhos HTTP que vão com ele.
struct RespostaRecurso {
    RecursoServido recurso;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
};

/// O que a janela responde ao caminho pedido: o recurso pela cadeia da página única, com a
/// política de conteúdo (`politica`) e o tipo nos cabeçalhos; nenhum quando nada decodifica.
/// O esquema da janela e o servidor de teste da página respondem por aqui.
std::optional<RespostaRecurso> responder_pedido_pagina(const TabelaRecursos& tabela, std::string_view politica,
                                                       std::string_view caminho);

}  // namespace brivo::casca

namespace brivo::casca {

/// A página embutida no executável (gerada no build a partir do build do front end).
const TabelaRecursos& tabela_pagina();

}  // namespace brivo::casca
