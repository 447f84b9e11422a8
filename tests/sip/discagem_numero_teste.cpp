/*
 * Runs a table of raw inputs through the number validation, comparing the normalised number or the
 * exact refusal phrase, then checks the label shown for an external number. One text column serves
 * both outcomes, and the flag beside it says whether the result is read as a value or as an error.
 */
#include "sip/chamada/discagem_numero.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brivo::sip {
namespace {

// By these rows, separators are dropped before emptiness is judged: "- - -" gets the phrase for an
// empty number, not the one for an invalid number.
TEST(NumeroDiscado, NormalizaOuRecusa) {
    const std::string invalido = "Número inválido. Use somente dígitos, +, * ou #.";
    const std::string vazio = "Informe o número que deseja chamar.";
    const struct {
        const char* entrada;
        std::string esperado;  // o número, ou a frase
        bool ok;
    } casos[] = {
        {"(11) 4002-8922", "1140028922", true},
        {"  1001\t", "1001", true},
        {"+55 11 4002-8922", "+551140028922", true},
        {"(+55) 11", "+5511", true},  // o "+" depois de caracteres descartados ainda é o primeiro
        {"*72#", "*72#", true},
        {"1.001\r\n", "1001", true},
        {"\xE2\x80\x83" "1001\xC2\xA0", "1001", true},  // espaços Unicode nas pontas
        {"1+2", invalido, false},
        {"++1", invalido, false},
        {"12a", invalido, false},
        {"1,2", invalido, false},
        {"1\xC2\xA0" "2", invalido, false},       // espaço Unicode no meio
        {"\xD9\xA1\xD9\xA2", invalido, false},    // dígitos arábicos
        {"1\v2", invalido, false},
        {"", vazio, false},
        {"   ", vazio, false},
        {"- - -", vazio, false},
        {"()", vazio, false},
    };
    for (const auto& c : casos) {
        const auto r = validar_numero_discado(c.entrada);
        ASSERT_EQ(r.ok(), c.ok) << c.entrada;
        EXPECT_EQ(r.ok() ? *r : r.erro(), c.esperado) << c.entrada;
    }
}

// A missing contact stays missing through rotular_contato, and only the last step puts the fixed
// phrase in its place.
TEST(NumeroDiscado, RotuloDoContatoNoLog) {
    api::Contato contato;
    contato.nome = "Maria Souza";
    contato.tipo = "cliente";
    EXPECT_EQ(rotulo_numero_externo(rotular_contato(contato)), "Maria Souza (cliente)");
    EXPECT_EQ(rotular_contato(std::nullopt), std::nullopt);
    EXPECT_EQ(rotulo_numero_externo(std::nullopt), "número externo");
}

}  // namespace
}  // namespace brivo::sip
