// O carregador das bibliotecas abertas no primeiro uso: todas as funções ou nenhuma.
#include "nucleo/biblioteca_tardia.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace brivo::nucleo;

namespace {

// The members take their types from the real functions, so the test can call through the loaded
// pointers. Both start null, which lets the failure cases detect a slot that was written.
struct Tabela {
    decltype(&std::strlen) tamanho = nullptr;
    decltype(&std::strcmp) comparar = nullptr;
};

}  // namespace

TEST(BibliotecaTardia, PreencheTodasAsVagasOuNenhuma) {
    struct Caso {
        const char* biblioteca;
        const char* segunda;
        bool abre;
        // Name expected in the failure report. Null means either that loading succeeds or that the
        // library itself does not open; abre tells the two apart.
        const char* falta;
    };
    const Caso casos[] = {
        {"libc.so.6", "strcmp", true, nullptr},
        {"libc.so.6", "brivo_funcao_que_nao_existe", true, "brivo_funcao_que_nao_existe"},
        {"libbrivo-que-nao-existe.so.9", "strcmp", false, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.biblioteca) + " " + c.segunda);
        Tabela t;
        // strlen comes first so that, in the missing-function case, one lookup has already
        // succeeded when the second fails.
        const FuncaoTardia funcoes[] = {funcao_tardia("strlen", t.tamanho), funcao_tardia(c.segunda, t.comparar)};
        auto falha = abrir_biblioteca(c.biblioteca, funcoes);
        if (c.abre && !c.falta) {
            ASSERT_FALSE(falha) << falha->motivo;
            ASSERT_TRUE(t.tamanho && t.comparar);
            EXPECT_EQ(t.tamanho("quatro"), 6u);
            EXPECT_EQ(t.comparar("a", "a"), 0);
            continue;
        }
        ASSERT_TRUE(falha);
        // A primeira foi achada, mas nenhuma vaga muda quando falta uma.
        EXPECT_EQ(t.tamanho, nullptr);
        EXPECT_EQ(t.comparar, nullptr);
        if (c.falta) {
            ASSERT_NE(falha->funcao, nullptr);
            EXPECT_STREQ(falha->funcao, c.falta);
        } else {
            // A null function name marks a failure to open the library; the reason must then name
            // the library.
            EXPECT_EQ(falha->funcao, nullptr);
            EXPECT_NE(falha->motivo.find("libbrivo-que-nao-existe.so.9"), std::string::npos) << falha->motivo;
        }
    }
}
