/*
 * Fixes the behavior of the text helpers: trimming, cleaning text for display, ASCII-only case
 * handling, and hexadecimal and percent output. Trimming and cleaning run through tables of input
 * and expected result, and the other tests call the functions directly. Several cases mix in
 * non-ASCII or malformed bytes, to show which helpers work on Unicode characters and which leave
 * everything beyond ASCII untouched.
 */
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
    // Only the ends are trimmed: "a b" keeps its inner space. A lone 0xC2, the lead byte of NBSP
    // and NEL, must not be taken for either.
    for (const auto& c : casos) EXPECT_EQ(aparar_espacos(c.entrada), c.esperado) << c.entrada;
    EXPECT_TRUE(em_branco(" \u00A0\t"));
    EXPECT_FALSE(em_branco(" . "));
}

TEST(TextoNucleo, LimparParaExibirTiraControleEDirecaoECorta) {
    struct Caso {
        const char* nome;
        std::string entrada;
        // Counted in code points of the cleaned text, with the ellipsis included: at 5, "abcdef"
        // keeps four letters plus the ellipsis, and at 1 only the ellipsis is left.
        std::size_t limite;
        std::string esperado;
    } casos[] = {
        {"texto comum", "Ana Souza", 80, "Ana Souza"},
        {"acentos e fora do plano básico", "Jo\u00e3o \U0001F600", 80, "Jo\u00e3o \U0001F600"},
        {"quebras viram espaço", "Ana\nSouza\r\tX\u2028Y\u2029Z", 80, "Ana Souza  X Y Z"},
        {"C0, DEL e C1 saem", std::string("A\x01\x1b[31mB\x7f", 9) + "C\u0085D\u009b", 80, "A[31mBCD"},
        {"NUL sai", std::string("A\0B", 3), 80, "AB"},
        {"troca de direção sai", "\u202Egnp.exe\u202C \u2066x\u2069 \u202A\u202B\u202D", 80, "gnp.exe x "},
        {"marcas de direção ficam", "a\u200Eb\u200Fc", 80, "a\u200Eb\u200Fc"},
        {"UTF-8 inválido vira U+FFFD", "a\xC3(b\xE2\x82", 80, "a\uFFFD(b\uFFFD\uFFFD"},
        {"sobrelongo e substituto viram U+FFFD", "\xC0\xAF\xED\xA0\x80", 80, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"no limite exato, inteiro", "abcde", 5, "abcde"},
        {"um a mais: corta com reticências", "abcdef", 5, "abcd\u2026"},
        {"conta pontos de código, não bytes", "\u00e7\u00e3\u00f5\u00e9\u00ea\u00fa", 5, "\u00e7\u00e3\u00f5\u00e9\u2026"},
        {"o que sai não conta no limite", "\u202Eab\x01" "cde", 5, "abcde"},
        {"limite 1", "abc", 1, "\u2026"},
        {"vazio", "", 5, ""},
    };
    // Removal works on characters, not on terminal sequences: the escape byte goes, but the "[31m"
    // after it stays as plain text. For malformed input, "\xE2\x82" gives two U+FFFD, one for each
    // byte.
    for (const auto& c : casos) EXPECT_EQ(limpar_para_exibir(c.entrada, c.limite), c.esperado) << c.nome;
    // Um nome de 15 KB cabe na linha.
    const std::string longo(15'000, 'x');
    // 79 letters and the ellipsis make the 80 allowed.
    EXPECT_EQ(limpar_para_exibir(longo, 80), std::string(79, 'x') + "\u2026");
}

TEST(TextoNucleo, MinusculasSoAscii) {
    EXPECT_EQ(minusculas_ascii("TLS Sips"), "tls sips");
    // The accented capital stays as it was between lowered letters.
    EXPECT_EQ(minusculas_ascii("AUTOMÁTICO"), "automÁtico");
    EXPECT_EQ(minusculas_ascii("İ"), "İ");
}

TEST(TextoNucleo, ComparacaoSemCaixaSoAscii) {
    EXPECT_TRUE(iguais_sem_caixa("Content-LENGTH", "content-length"));
    EXPECT_FALSE(iguais_sem_caixa("Ação", "AÇÃO"));
    EXPECT_FALSE(iguais_sem_caixa("abc", "abcd"));
    EXPECT_TRUE(comeca_sem_caixa("HTTPS://p", "https://"));
    // A text shorter than the prefix is simply not a match.
    EXPECT_FALSE(comeca_sem_caixa("http", "https://"));
    // The predicate says what to trim, and the space between x and y survives because it is not at
    // an end.
    EXPECT_EQ(aparar_se(" \tx y\t ", [](char c) { return c == ' ' || c == '\t'; }), "x y");
}

TEST(TextoNucleo, Hexadecimal) {
    // The explicit length is needed because the first byte is zero, which would end a C string at
    // once.
    EXPECT_EQ(hex_minusculo(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
    EXPECT_EQ(hex_minusculo(""), "");
    std::string s = "a";
    anexar_percentual(s, 0x20);
    anexar_percentual(s, 0xC3);
    // The text is appended to what `s` already held, and the digits are upper case here, unlike in
    // `hex_minusculo`.
    EXPECT_EQ(s, "a%20%C3");
}

}  // namespace
}  // namespace brivo::nucleo
