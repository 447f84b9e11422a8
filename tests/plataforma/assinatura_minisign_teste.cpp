/*
 * Checks that a minisign signature is accepted or refused with the right ErroAssinatura, that the
 * public key is read in its configured form and that base64 is decoded strictly. The main test
 * signs a package with one of two throwaway keys, bends the signature text, the package or the
 * expected version, and passes them to verificar_pacote together with the first key. The fixture
 * makes the folder and both keys once and shares them through static pointers, so tests must not
 * change them. The base64 test needs no key and stands outside the fixture.
 */
#include "plataforma/assinatura_minisign.hpp"

#include "apoio/chave_minisign.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace brivo::plataforma {
namespace {

using teste::ChaveMinisign;

// Dois pares descartáveis feitos pelo minisign uma vez para a suíte.
class AssinaturaMinisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because both keys are created under it; TearDownTestSuite deletes
        // in the reverse order for the same reason.
        pasta_ = new testes::PastaTemporaria;
        chave_ = new ChaveMinisign(pasta_->caminho / "a");
        outra_ = new ChaveMinisign(pasta_->caminho / "b");
    }
    static void TearDownTestSuite() {
        delete outra_;
        delete chave_;
        delete pasta_;
    }
    static ChavePublicaMinisign publica(const ChaveMinisign& c) {
        auto lida = ler_chave_publica(c.publica_base64());
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(lida.ok());
        return *lida;
    }

    static inline testes::PastaTemporaria* pasta_ = nullptr;
    static inline ChaveMinisign* chave_ = nullptr;
    static inline ChaveMinisign* outra_ = nullptr;
};

// Troca a linha `n` (0 a 3) do .minisig.
std::string trocar_linha(const std::string& arquivo, int n, const std::string& nova) {
    // Copies the text line by line, counting from 0, and puts `nova` where the count equals `n`.
    // Each line written ends in a newline, even if the last one read had none; an `n` past the end
    // replaces nothing. With n = 2 the trusted comment changes while the signature lines around it
    // stay as they were.
    std::string saida;
    std::size_t inicio = 0;
    for (int i = 0; inicio < arquivo.size(); ++i) {
        auto fim = arquivo.find('\n', inicio);
        if (fim == std::string::npos) fim = arquivo.size();
        saida += (i == n ? nova : arquivo.substr(inicio, fim - inicio)) + "\n";
        inicio = fim + 1;
    }
    return saida;
}

TEST_F(AssinaturaMinisign, ConfereOuRecusaComOTipoCerto) {
    const std::string pacote = "conteúdo do pacote 0.1.13";
    const std::string bom = chave_->assinar(pacote, "timestamp:1765000000\tfile:brivo-tui.gz\tversao:0.1.13");
    // The signature is a function so that it is built only when its case runs. An empty `erro`
    // means the package must be accepted. The version has to match as a whole and appear once:
    // 0.1.13-rc.1 does not pass for 0.1.13, nor does a comment with two versions, even though the
    // first is right.
    struct Caso {
        const char* nome;
        std::function<std::string()> assinatura;
        std::string pacote;
        std::string versao;
        std::optional<ErroAssinatura> erro;
    } casos[] = {
        {"pré-resumo (ED)", [&] { return bom; }, pacote, "0.1.13", {}},
        {"legado (Ed)", [&] { return chave_->assinar(pacote, "versao:0.1.13", true); }, pacote, "0.1.13", {}},
        {"pacote adulterado", [&] { return bom; }, pacote + "!", "0.1.13", ErroAssinatura::pacote_adulterado},
        {"pacote adulterado, legado", [&] { return chave_->assinar(pacote, "versao:0.1.13", true); },
         "x" + pacote.substr(1), "0.1.13", ErroAssinatura::pacote_adulterado},
        {"comentário confiável adulterado", [&] { return trocar_linha(bom, 2, "trusted comment: versao:0.1.14"); },
         pacote, "0.1.14", ErroAssinatura::comentario_adulterado},
        {"outra chave", [&] { return outra_->assinar(pacote, "versao:0.1.13"); }, pacote, "0.1.13",
         ErroAssinatura::outra_chave},
        {"comentário de outra versão (pacote antigo reaproveitado)",
         [&] { return chave_->assinar(pacote, "versao:0.1.11"); }, pacote, "0.1.13", ErroAssinatura::versao_divergente},
        {"comentário sem versão", [&] { return chave_->assinar(pacote, "timestamp:1765000000"); }, pacote, "0.1.13",
         ErroAssinatura::versao_divergente},
        {"versão como prefixo", [&] { return chave_->assinar(pacote, "versao:0.1.13-rc.1"); }, pacote, "0.1.13",
         ErroAssinatura::versao_divergente},
        {"duas versões no comentário", [&] { return chave_->assinar(pacote, "versao:0.1.13 versao:0.1.11"); }, pacote,
         "0.1.13", ErroAssinatura::versao_divergente},
        {"algoritmo desconhecido",
         [&] {
             // "EE" no lugar do "ED": o resto da linha fica igual.
             auto linha = bom.substr(bom.find('\n') + 1);
             linha = linha.substr(0, linha.find('\n'));
             // The algorithm is the first two bytes of the decoded line, so the line is decoded,
             // changed and encoded again rather than edited as text.
             std::string bruto = *decodificar_base64(linha);
             bruto[1] = 'E';
             bruto[0] = 'E';
             return trocar_linha(bom, 1, teste::base64(bruto));
         },
         pacote, "0.1.13", ErroAssinatura::algoritmo},
        {"três linhas", [&] { return bom.substr(0, bom.rfind('\n', bom.size() - 2) + 1); }, pacote, "0.1.13",
         ErroAssinatura::formato},
        {"vazio", [] { return std::string(); }, pacote, "0.1.13", ErroAssinatura::formato},
    };
    const ChavePublicaMinisign chave = publica(*chave_);
    for (const auto& c : casos) {
        auto r = verificar_pacote(chave, c.assinatura(), c.pacote, c.versao);
        if (c.erro) {
            // Stops here on a wrongly accepted case, because the next line reads an error that
            // would not exist.
            ASSERT_FALSE(r.ok()) << c.nome;
            EXPECT_EQ(r.erro(), *c.erro) << c.nome << ": " << descrever(r.erro());
        } else {
            EXPECT_TRUE(r.ok()) << c.nome << ": " << descrever(r.erro());
        }
    }
}

TEST_F(AssinaturaMinisign, LeAChaveNaFormaDaConfiguracao) {
    const std::string b64 = chave_->publica_base64();
    // 152 base64 characters hold 112 to 114 bytes: the whole two-line text is encoded, comment
    // included, not just the key line.
    EXPECT_EQ(b64.size(), 152u);
    auto lida = ler_chave_publica(b64);
    ASSERT_TRUE(lida.ok());
    // O id do .pub é o que o minisign escreve no comentário (sem zeros à esquerda).
    const std::string texto = *decodificar_base64(b64);
    std::string id = id_da_chave(lida->id);
    // Drops the leading zeros to match the comment: an id such as 00AB12 is searched for as AB12.
    id.erase(0, id.find_first_not_of('0'));
    EXPECT_NE(texto.find("minisign public key " + id), std::string::npos) << texto;

    const std::string invalidas[] = {
        "",
        "não é base64",
        teste::base64("untrusted comment: x\n"),                        // sem a linha da chave
        teste::base64("untrusted comment: x\n" + teste::base64("Ed12345678") + "\n"),  // curta demais
        teste::base64("comentario\n" + texto.substr(texto.find('\n') + 1)),             // sem "untrusted comment:"
    };
    for (const auto& k : invalidas) {
        auto r = ler_chave_publica(k);
        ASSERT_FALSE(r.ok()) << k;
        EXPECT_EQ(r.erro(), ErroAssinatura::chave_invalida);
    }
}

TEST(Base64, DecodificaSoAFormaPadrao) {
    // The refused forms are missing padding, data after padding, a single useful character, the
    // URL alphabet ('-') and two joined blocks, although YQ== and YWJj are each valid alone.
    const std::pair<const char*, std::optional<std::string>> casos[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"YQ", std::nullopt},
        {"YQ=a", std::nullopt},
        {"Y===", std::nullopt},
        {"YW-j", std::nullopt},
        {"YQ==YWJj", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(decodificar_base64(texto), esperado) << texto;
}

}  // namespace
}  // namespace brivo::plataforma
