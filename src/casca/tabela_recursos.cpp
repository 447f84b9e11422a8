/*
 * Finds embedded files by key, inflates them on request and pairs a page with its HTTP headers. A
 * page request goes through responder_pedido_pagina to servir, which tries several keys with achar
 * and returns the first entry that descomprimir can decode. The table holds spans, and the key and
 * type in a result are views into the same data, so that data must outlive both. The methods
 * change no state, and each result owns its own decoded bytes.
 */
#include "casca/tabela_recursos.hpp"

#include <brotli/decode.h>

#include <memory>

namespace brivo::casca {

namespace {

// Buffers fixos de trabalho: a memória de um pedido é o arquivo e mais isso.
constexpr std::size_t tamanho_buffer = 4096;

// Gives the whole file or nothing: output gathered before an error is dropped with saida.
std::optional<std::vector<std::uint8_t>> descomprimir(std::span<const std::uint8_t> fluxo) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> estado(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!estado) return std::nullopt;
    std::vector<std::uint8_t> saida;
    // The compressed size is just a starting guess; the vector grows as the output needs.
    saida.reserve(fluxo.size());
    std::uint8_t buffer[tamanho_buffer];
    std::size_t disponivel_entrada = fluxo.size();
    const std::uint8_t* proxima_entrada = fluxo.data();
    for (;;) {
        // The output window restarts each round, while the input pointer and count carry on from
        // where the decoder stopped.
        std::size_t disponivel_saida = sizeof buffer;
        std::uint8_t* proxima_saida = buffer;
        auto r = BrotliDecoderDecompressStream(estado.get(), &disponivel_entrada, &proxima_entrada,
                                               &disponivel_saida, &proxima_saida, nullptr);
        // The decoder moved proxima_saida past what it wrote, so this appends just this round's
        // bytes. One round yields at most 4096, so a 10,000-byte file takes at least three.
        saida.insert(saida.end(), buffer, proxima_saida);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes depois do fim do fluxo: não é o arquivo que o gerador escreveu.
            if (disponivel_entrada != 0) return std::nullopt;
            return saida;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // Erro, ou a entrada acabou antes do fim do fluxo (cortado).
        return std::nullopt;
    }
}

}  // namespace

const EntradaRecurso* TabelaRecursos::achar(std::string_view chave) const {
    // A linear scan where the first of two equal keys wins. The returned pointer refers to the
    // caller's array, not to a copy.
    for (const auto& e : entradas_)
        if (e.chave == chave) return &e;
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> TabelaRecursos::obter(std::string_view chave) const {
    const EntradaRecurso* entrada = achar(chave);
    if (!entrada) return std::nullopt;
    return descomprimir(entrada->comprimido);
}

std::optional<RecursoServido> TabelaRecursos::servir(std::string_view caminho) const {
    std::string base;
    // Must come first, since front() on an empty view is undefined. One leading slash is dropped
    // and put back below, so "ajuda" and "/ajuda" both try "/ajuda", "/ajuda.html",
    // "/ajuda/index.html" and "/index.html".
    if (caminho.empty()) base = "index.html";
    else base = caminho.front() == '/' ? caminho.substr(1) : caminho;
    const std::string chave = "/" + base;
    for (const std::string& candidata : {chave, chave + ".html", chave + "/index.html", std::string("/index.html")}) {
        const EntradaRecurso* entrada = achar(candidata);
        if (!entrada) continue;
        // An entry that fails to decode does not end the search; the next candidate is tried. An
        // unknown path therefore ends at the index page, and the returned chave tells which file
        // was really used.
        if (auto bytes = descomprimir(entrada->comprimido))
            return RecursoServido{entrada->chave, entrada->mime, std::move(*bytes)};
    }
    return std::nullopt;
}

std::string politica_conteudo(const TabelaRecursos& tabela) {
    std::string scripts = "script-src 'self'";
    // Each hash is appended as it stands after a space, so the table must supply it with its
    // quotes; with no hashes the directive stays at 'self'.
    for (auto hash : tabela.hashes_scripts()) {
        scripts += ' ';
        scripts += hash;
    }
    return "default-src 'self'; " + scripts +
           "; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; media-src 'self' blob:";
}

std::optional<RespostaRecurso> responder_pedido_pagina(const TabelaRecursos& tabela, std::string_view politica,
                                                       std::string_view caminho) {
    auto recurso = tabela.servir(caminho);
    if (!recurso) return std::nullopt;
    // The bytes are moved, not copied, so the type below is read from resposta and no longer from
    // recurso.
    RespostaRecurso resposta{std::move(*recurso), {}};
    resposta.cabecalhos.emplace_back("Content-Security-Policy", std::string(politica));
    resposta.cabecalhos.emplace_back("Content-Type", std::string(resposta.recurso.mime));
    return resposta;
}

}  // namespace brivo::casca
