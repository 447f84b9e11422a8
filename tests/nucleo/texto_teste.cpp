#include "nucleo/texto.hpp"

#include <gtest/gtest.h>

namespace brivo::nucleo {
namespace {

TEST(TextoNucleo, AparaSoEspacosUnicode) {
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

TEST(TextoNucleo, MinusculasSoAscii) {
    EXPECT_EQ(minusculas_ascii("TLS Sips"), "tls sips");
    EXPECT_EQ(minusculas_ascii("AUTOMÁTICO"), "automÁtico");
    EXPECT_EQ(minusculas_ascii("İ"), "İ");
}

TEST(TextoNucleo, ComparacaoSemCaixaSoAscii) {
    EXPECT_TRUE(iguais_sem_caixa("Content-LENGTH", "content-length"));
    EXPECT_FALSE(iguais_sem_caixa("Ação", "AÇÃO"));
    EXPECT_FALSE(iguais_sem_caixa("abc", "abcd"));
    EXPECT_TRUE(comeca_sem_caixa("HTTPS://p", "https://"));
    EXPECT_FALSE(comeca_sem_caixa("http", "https://"));
    EXPECT_EQ(aparar_se(" \tx y\t ", [](char c) { return c == ' ' || c == '\t'; }), "x y");
}

TEST(TextoNucleo, Hexadecimal) {
    EXPECT_EQ(hex_minusculo(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
    EXPECT_EQ(hex_minusculo(""), "");
    std::string s = "a";
    anexar_percentual(s, 0x20);
    anexar_percentual(s, 0xC3);
    EXPECT_EQ(s, "a%20%C3");
}

}  // namespace
}  // namespace brivo::nucleo
