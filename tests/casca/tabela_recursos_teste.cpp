#include "casca/tabela_recursos.hpp"

#include "casca/contexto.hpp"

#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A tabela gerada no build a partir de tests/casca/dados/dist.
const brivo::casca::TabelaRecursos& tabela_de_teste();

namespace brivo::casca {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ler(const fs::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

// Cada arquivo da pasta está na tabela, com a chave do caminho, e volta idêntico byte a byte.
void conferir_pasta(const TabelaRecursos& tabela, const fs::path& pasta) {
    std::size_t arquivos = 0;
    for (const auto& e : fs::recursive_directory_iterator(pasta)) {
        if (!e.is_regular_file()) continue;
        ++arquivos;
        const std::string chave = "/" + fs::relative(e.path(), pasta).generic_string();
        auto obtido = tabela.obter(chave);
        ASSERT_TRUE(obtido) << chave;
        EXPECT_EQ(*obtido, ler(e.path())) << chave;
    }
    EXPECT_EQ(tabela.entradas().size(), arquivos);
}

TEST(TabelaRecursos, CadaArquivoVoltaIdentico) {
    conferir_pasta(tabela_de_teste(), brivo::teste::dir_fontes() + "/tests/casca/dados/dist");
    // A página embutida é o build do front end (o Vite escreve em <build>/pagina).
    conferir_pasta(tabela_pagina(), brivo::teste::dir_build() + "/pagina");
}

TEST(TabelaRecursos, CaminhosPelaCadeiaDaPaginaUnica) {
    struct Caso {
        std::string_view caminho;
        std::string_view chave;
        std::string_view mime;
    };
    const Caso casos[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/a/b", "/index.html", "text/html"},
        {"/index.html?janela=diagnostico", "/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/sub/estilo.css", "/assets/sub/estilo.css", "text/css"},
        {"/assets/bytes.bin", "/assets/bytes.bin", "application/octet-stream"},
        {"/ASSETS/app.js", "/index.html", "text/html"},
    };
    for (const auto& caso : casos) {
        auto servido = tabela_de_teste().servir(caso.caminho);
        ASSERT_TRUE(servido) << caso.caminho;
        EXPECT_EQ(servido->chave, caso.chave) << caso.caminho;
        EXPECT_EQ(servido->mime, caso.mime) << caso.caminho;
    }
    // Sem a "/" inicial a chave não existe: a busca exata não completa nada.
    EXPECT_FALSE(tabela_de_teste().obter("index.html"));
}

// A resposta que a janela (e o servidor de teste da página) manda: o recurso da cadeia, com a
// política de conteúdo e o tipo nos cabeçalhos.
TEST(TabelaRecursos, RespostaLevaPoliticaETipo) {
    const std::string politica = politica_conteudo(tabela_de_teste());
    auto resposta = responder_pedido_pagina(tabela_de_teste(), politica, "/assets/sub/estilo.css");
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->recurso.chave, "/assets/sub/estilo.css");
    EXPECT_EQ(resposta->recurso.bytes, tabela_de_teste().obter("/assets/sub/estilo.css"));
    const std::vector<std::pair<std::string, std::string>> esperados = {
        {"Content-Security-Policy", politica}, {"Content-Type", "text/css"}};
    EXPECT_EQ(resposta->cabecalhos, esperados);
    EXPECT_EQ(responder_pedido_pagina(tabela_de_teste(), politica, "/nao/existe")->recurso.chave, "/index.html");
}

TEST(TabelaRecursos, FluxoCortadoOuComSobraContaComoAusente) {
    const EntradaRecurso& original = tabela_de_teste().entradas().front();
    const std::vector<std::uint8_t> bytes(original.comprimido.begin(), original.comprimido.end());
    const std::vector<std::uint8_t> cortado(bytes.begin(), bytes.end() - 1);
    std::vector<std::uint8_t> com_sobra = bytes;
    com_sobra.push_back(0);
    const std::vector<std::uint8_t> lixo = {0xff, 0xff, 0xff, 0xff};
    const EntradaRecurso entradas[] = {
        {"/cortado.js", "text/javascript", cortado},
        {"/sobra.js", "text/javascript", com_sobra},
        {"/lixo.js", "text/javascript", lixo},
        {"/index.html", "text/html", cortado},
    };
    TabelaRecursos tabela(entradas, {});
    for (const auto& e : entradas) EXPECT_FALSE(tabela.obter(e.chave)) << e.chave;
    // A página também não decodifica: a cadeia não tem o que servir, e o contexto não monta.
    EXPECT_FALSE(tabela.servir("/cortado.js"));
    EXPECT_FALSE(responder_pedido_pagina(tabela, "default-src 'self'", "/cortado.js"));
    EXPECT_FALSE(montar_contexto(tabela));
}

TEST(TabelaRecursos, HashDeCadaScriptInlineNaPolitica) {
    // Calculados fora do projeto (sha256 e base64 do texto de cada <script> sem src).
    const std::vector<std::string_view> esperados = {
        "'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='",
        "'sha256-WScdkgCqxJ6DOrURS5NQaIMpdGpMmFVw0TWf55pI/74='",
    };
    const auto hashes = tabela_de_teste().hashes_scripts();
    EXPECT_EQ(std::vector<std::string_view>(hashes.begin(), hashes.end()), esperados);
    EXPECT_EQ(politica_conteudo(tabela_de_teste()),
              "default-src 'self'; script-src 'self' 'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k=' "
              "'sha256-WScdkgCqxJ6DOrURS5NQaIMpdGpMmFVw0TWf55pI/74='; img-src 'self' data: https:; "
              "style-src 'self' 'unsafe-inline'; media-src 'self' blob:");
    // A página embutida tem o seu script de tema antes da pintura.
    EXPECT_EQ(tabela_pagina().hashes_scripts().size(), 1u);
}

}  // namespace
}  // namespace brivo::casca
