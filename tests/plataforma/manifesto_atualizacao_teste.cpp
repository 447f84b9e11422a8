/*
 * Checks how ler_manifesto turns update-manifest JSON into fields or a typed error, using texts
 * built in memory with no network or files. One test walks a table of accepted and rejected texts,
 * the other looks at the values kept from a single manifest. Most texts come from manifesto(),
 * which joins the top-level members to a package object, usually pacote_bom, so that a case varies
 * just the part it is about.
 */
#include "plataforma/manifesto_atualizacao.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brivo::plataforma {
namespace {

// The first argument must hold at least one member and no trailing comma, because the comma before
// "pacote" is added here. The cases lacking versao or pacote therefore spell out their whole JSON
// by hand.
std::string manifesto(const std::string& versao_e_resto, const std::string& pacote) {
    return "{" + versao_e_resto + R"(, "pacote": )" + pacote + "}";
}

// "bWluaXNpZw==" é "minisig": o leitor só decodifica; o formato é conferido na assinatura.
const std::string pacote_bom = R"({"url": "https://exemplo.com.br/tui-updates/brivo-tui-0.1.13.gz", "tamanho": 1234, "assinatura": "bWluaXNpZw=="})";

// A missing or repeated versao, or a value of the wrong JSON type, gives json; a value of the
// right type that breaks its own rule gives that field's error. For tamanho, 1.0 and -1 give json,
// while 0 and 268435457 (256 MiB plus one byte) give tamanho.
TEST(ManifestoAtualizacao, LeOsCamposEAsFalhasPorTipo) {
    struct Caso {
        const char* nome;
        // The oversized case needs no exact count: its notes alone are 65,536 letters, so the
        // surrounding JSON pushes the text past 64 KiB.
        std::string texto;
        std::optional<ErroManifesto> erro;  // vazio = lê
    } casos[] = {
        {"completo", manifesto(R"("versao": "0.1.13", "notas": "Correções.", "data": "2026-12-01T12:00:00Z")", pacote_bom), {}},
        {"sem notas e data", manifesto(R"("versao": "0.1.13")", pacote_bom), {}},
        {"notas e data null", manifesto(R"("versao": "0.1.13", "notas": null, "data": null)", pacote_bom), {}},
        {"só a data", manifesto(R"("versao": "0.1.13", "data": "2026-12-01")", pacote_bom), {}},
        {"data com fuso e fração", manifesto(R"("versao": "0.1.13", "data": "2026-12-01T09:00:00.250-03:00")", pacote_bom), {}},
        {"chave desconhecida é pulada", manifesto(R"("versao": "0.1.13", "extra": [1, 2])", pacote_bom), {}},
        {"versao com v", manifesto(R"("versao": "v0.1.13")", pacote_bom), ErroManifesto::versao},
        {"versao incompleta", manifesto(R"("versao": "0.1")", pacote_bom), ErroManifesto::versao},
        {"versao número", manifesto(R"("versao": 13)", pacote_bom), ErroManifesto::json},
        {"versao repetida", manifesto(R"("versao": "0.1.13", "versao": "9.0.0")", pacote_bom), ErroManifesto::json},
        {"sem versao", R"({"pacote": )" + pacote_bom + "}", ErroManifesto::json},
        {"sem pacote", R"({"versao": "0.1.13"})", ErroManifesto::json},
        {"data sem hífens", manifesto(R"("versao": "0.1.13", "data": "20261201")", pacote_bom), ErroManifesto::data},
        {"data mês 13", manifesto(R"("versao": "0.1.13", "data": "2026-13-01")", pacote_bom), ErroManifesto::data},
        {"data hora sem fuso", manifesto(R"("versao": "0.1.13", "data": "2026-12-01T12:00:00")", pacote_bom), ErroManifesto::data},
        {"pacote http", manifesto(R"("versao": "0.1.13")", R"({"url": "http://exemplo.com.br/p.gz", "tamanho": 1, "assinatura": "bWluaXNpZw=="})"), ErroManifesto::url},
        {"pacote file", manifesto(R"("versao": "0.1.13")", R"({"url": "file:///tmp/p.gz", "tamanho": 1, "assinatura": "bWluaXNpZw=="})"), ErroManifesto::url},
        {"tamanho zero", manifesto(R"("versao": "0.1.13")", R"({"url": "https://e.br/p.gz", "tamanho": 0, "assinatura": "bWluaXNpZw=="})"), ErroManifesto::tamanho},
        {"tamanho acima do limite", manifesto(R"("versao": "0.1.13")", R"({"url": "https://e.br/p.gz", "tamanho": 268435457, "assinatura": "bWluaXNpZw=="})"), ErroManifesto::tamanho},
        {"tamanho real", manifesto(R"("versao": "0.1.13")", R"({"url": "https://e.br/p.gz", "tamanho": 1.0, "assinatura": "bWluaXNpZw=="})"), ErroManifesto::json},
        {"tamanho negativo", manifesto(R"("versao": "0.1.13")", R"({"url": "https://e.br/p.gz", "tamanho": -1, "assinatura": "bWluaXNpZw=="})"), ErroManifesto::json},
        {"assinatura fora do base64", manifesto(R"("versao": "0.1.13")", R"({"url": "https://e.br/p.gz", "tamanho": 1, "assinatura": "não é base64"})"), ErroManifesto::assinatura},
        {"assinatura sem preenchimento", manifesto(R"("versao": "0.1.13")", R"({"url": "https://e.br/p.gz", "tamanho": 1, "assinatura": "bWluaXNpZw"})"), ErroManifesto::assinatura},
        {"não é objeto", R"(["0.1.13"])", ErroManifesto::json},
        {"não é JSON", "versao=0.1.13", ErroManifesto::json},
        {"acima de 64 KiB", manifesto(R"("versao": "0.1.13", "notas": ")" + std::string(64 * 1024, 'a') + "\"", pacote_bom), ErroManifesto::json},
    };
    for (const auto& c : casos) {
        auto lido = ler_manifesto(c.texto);
        if (c.erro) {
            // ASSERT ends the whole test here, so erro() is not read from a successful result; a
            // wrong type below is just recorded and the loop goes on.
            ASSERT_FALSE(lido.ok()) << c.nome;
            EXPECT_EQ(lido.erro().tipo, *c.erro) << c.nome << ": " << lido.erro().detalhe;
        } else {
            ASSERT_TRUE(lido.ok()) << c.nome << ": " << lido.erro().detalhe;
            // These fixed values hold for each accepted case because they all use versao 0.1.13
            // and pacote_bom. A new accepted case must do the same.
            EXPECT_EQ(lido->versao, "0.1.13") << c.nome;
            EXPECT_EQ(lido->pacote.tamanho, 1234u) << c.nome;
            EXPECT_EQ(lido->pacote.assinatura, "minisig") << c.nome;
        }
    }
}

TEST(ManifestoAtualizacao, GuardaNotasEData) {
    // In the raw string, \n is a backslash and a letter, so the expected notas with a real line
    // break show that the JSON escape was decoded. The package URL still names 0.1.13, and the
    // reader accepts it beside versao 0.2.0-rc.1.
    auto lido = ler_manifesto(manifesto(R"("versao": "0.2.0-rc.1", "notas": "Linha 1\nLinha 2", "data": "2026-12-01")", pacote_bom));
    ASSERT_TRUE(lido.ok());
    EXPECT_EQ(lido->notas, "Linha 1\nLinha 2");
    EXPECT_EQ(lido->data, "2026-12-01");
    // The part after the hyphen is split at the dot, and the numeric piece stays text: rc.1
    // becomes "rc" and "1".
    EXPECT_EQ(lido->versao_lida.pre_lancamento, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(lido->pacote.url, "https://exemplo.com.br/tui-updates/brivo-tui-0.1.13.gz");
}

}  // namespace
}  // namespace brivo::plataforma
