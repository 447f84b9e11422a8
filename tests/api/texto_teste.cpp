/*
 * Pins the exact output of base-URL trimming and of form encoding, edge cases included, by
 * comparing literal strings.
 */
#include "api/texto.hpp"

#include <gtest/gtest.h>

namespace brivo::api {
namespace {

TEST(Texto, BaseUrlPerdeSoAsBarrasFinais) {
    EXPECT_EQ(normalizar_base_url("https://p.exemplo///"), "https://p.exemplo");
    // Only slashes at the very end go: the trailing space shields the slash before it and is
    // itself kept.
    EXPECT_EQ(normalizar_base_url("https://p.exemplo/ "), "https://p.exemplo/ ");
    EXPECT_EQ(normalizar_base_url("http://p/api"), "http://p/api");
    EXPECT_EQ(normalizar_base_url("///"), "");
    EXPECT_EQ(normalizar_base_url(""), "");
}

TEST(Texto, FormularioUrlencoded) {
    EXPECT_EQ(codificar_formulario("+55 11 9999"), "%2B55+11+9999");
    EXPECT_EQ(codificar_formulario("a*b-c.d_e~f"), "a*b-c.d_e%7Ef");
    // UTF-8 is escaped byte by byte, so "ã" gives two escapes.
    EXPECT_EQ(codificar_formulario("joão&x=1"), "jo%C3%A3o%26x%3D1");
    EXPECT_EQ(codificar_formulario({{"pagina", "1"}, {"porPagina", "30"}}), "pagina=1&porPagina=30");
    EXPECT_EQ(codificar_formulario({{"q", "ana maria"}}), "q=ana+maria");
}

}  // namespace
}  // namespace brivo::api
