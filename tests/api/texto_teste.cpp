#include "api/texto.hpp"

#include <gtest/gtest.h>

namespace brivo::api {
namespace {

TEST(Texto, AparaSoEspacosUnicode) {
    struct Caso {
        std::string entrada, esperado;
    } casos[] = {
        {"  tls  ", "tls"},
        {"\t\n\v\f\r tcp \r\n", "tcp"},
        {"\u00A0auto\u3000", "auto"},                 // NBSP e espaço ideográfico
        {"\u2028\u2029\u202F\u205F\u1680x\u2000\u200A", "x"},
        {"\u0085udp\u0085", "udp"},                   // NEL
        {"\u200Budp\u200B", "\u200Budp\u200B"},       // espaço de largura zero não é White_Space
        {"\uFEFFudp", "\uFEFFudp"},                   // BOM também não
        {"   ", ""},
        {"", ""},
        {"a b", "a b"},
        {"\xC2", "\xC2"},                             // UTF-8 truncado não é espaço
    };
    for (const auto& c : casos) EXPECT_EQ(aparar_espacos(c.entrada), c.esperado) << c.entrada;
    EXPECT_TRUE(em_branco(" \u00A0\t"));
    EXPECT_FALSE(em_branco(" . "));
}

TEST(Texto, MinusculasSoAscii) {
    EXPECT_EQ(minusculas_ascii("TLS Sips"), "tls sips");
    EXPECT_EQ(minusculas_ascii("AUTOMÁTICO"), "automÁtico");
    EXPECT_EQ(minusculas_ascii("İ"), "İ");
}

TEST(Texto, BaseUrlPerdeSoAsBarrasFinais) {
    EXPECT_EQ(normalizar_base_url("https://p.exemplo///"), "https://p.exemplo");
    EXPECT_EQ(normalizar_base_url("https://p.exemplo/ "), "https://p.exemplo/ ");
    EXPECT_EQ(normalizar_base_url("http://p/api"), "http://p/api");
    EXPECT_EQ(normalizar_base_url("///"), "");
    EXPECT_EQ(normalizar_base_url(""), "");
}

TEST(Texto, FormularioUrlencoded) {
    EXPECT_EQ(codificar_formulario("+55 11 9999"), "%2B55+11+9999");
    EXPECT_EQ(codificar_formulario("a*b-c.d_e~f"), "a*b-c.d_e%7Ef");
    EXPECT_EQ(codificar_formulario("joão&x=1"), "jo%C3%A3o%26x%3D1");
    EXPECT_EQ(codificar_formulario({{"pagina", "1"}, {"porPagina", "30"}}), "pagina=1&porPagina=30");
    EXPECT_EQ(codificar_formulario({{"q", "ana maria"}}), "q=ana+maria");
}

}  // namespace
}  // namespace brivo::api
