/*
 * Table-driven checks of the version parser and of the ordering built on it: the first test fixes
 * which strings parse, the second parses pairs and compares them in both directions.
 */
#include "plataforma/versao_semantica.hpp"

#include <gtest/gtest.h>

namespace brivo::plataforma {
namespace {

// Leading zeros fail in the core numbers and in a numeric pre-release such as "-01". The last row
// is 2^64, one past the largest unsigned 64-bit value, so it must be rejected rather than wrap to
// 0.
TEST(VersaoSemantica, LeSoAFormaEstrita) {
    struct Caso {
        const char* texto;
        bool valida;
    } casos[] = {
        {"0.1.12", true},
        {"1.0.0-rc.1", true},
        {"1.0.0-alpha.beta+exp.sha.5114f85", true},
        {"1.0.0+20130313144700", true},
        {"10.20.30", true},
        {"v0.1.13", false},
        {"0.1", false},
        {"0.1.12.1", false},
        {"01.1.12", false},
        {"0.1.012", false},
        {"1.0.0-01", false},
        {"1.0.0-", false},
        {"1.0.0+", false},
        {"1.0.0-a..b", false},
        {"1.0.0-ação", false},
        {" 1.0.0", false},
        {"", false},
        {"18446744073709551616.0.0", false},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_versao_semantica(c.texto).has_value(), c.valida) << c.texto;
}

TEST(VersaoSemantica, OrdemDePrecedencia) {
    // Cada linha: a < b. A cadeia do SemVer §11 e os erros de quem compara texto.
    const std::pair<const char*, const char*> menores[] = {
        {"0.1.12", "0.1.13"},
        {"0.1.9", "0.1.10"},
        {"0.1.12", "0.2.0"},
        {"0.9.99", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
    };
    for (const auto& [a, b] : menores) {
        auto va = ler_versao_semantica(a), vb = ler_versao_semantica(b);
        // Stops the test before the dereferences below can touch an empty optional.
        ASSERT_TRUE(va && vb) << a << " " << b;
        EXPECT_EQ(comparar_versoes(*va, *vb), std::strong_ordering::less) << a << " < " << b;
        // The swapped call catches a comparison that answers less whatever the order.
        EXPECT_EQ(comparar_versoes(*vb, *va), std::strong_ordering::greater) << b << " > " << a;
    }
    // Build metadata carries no precedence, so +a and +b tie.
    EXPECT_EQ(comparar_versoes(*ler_versao_semantica("1.0.0+a"), *ler_versao_semantica("1.0.0+b")),
              std::strong_ordering::equal);
}

}  // namespace
}  // namespace brivo::plataforma
