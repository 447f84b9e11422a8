/*
 * Exercises the random draws in hex, alphanumeric and 32-bit form: their shape, their uniqueness
 * across threads and their behaviour when the byte source fails. The failure test swaps the source
 * for a stub and puts the old one back, so the order of its steps matters to whatever runs later
 * in the process.
 */
#include "nucleo/aleatorio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace brivo::nucleo {
namespace {

bool fonte_quebrada(unsigned char*, std::size_t) { return false; }

TEST(Aleatorio, FormatosDosSorteios) {
    auto hex = sortear_hex(10);
    ASSERT_TRUE(hex.ok());
    // The argument counts bytes, and each byte takes two hex digits: 10 bytes give 20 characters.
    EXPECT_EQ(hex->size(), 20u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
    EXPECT_NE(*hex, *sortear_hex(10));

    auto tag = sortear_alfanumerico(300);
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(tag->size(), 300u);
    EXPECT_TRUE(std::all_of(tag->begin(), tag->end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(sortear_alfanumerico(0)->size(), 0u);
    EXPECT_TRUE(sortear_u32().ok());
}

// Os sorteios pequenos saem de uma reserva por thread: nenhum byte sai duas vezes, nem na troca
// da reserva, nem entre threads, nem num pedido maior que ela.
TEST(Aleatorio, NenhumSorteioSeRepeteAtravesDaReserva) {
    auto sortear_muitos = [](std::vector<std::string>& saida) {
        // Sizes cycle through 7 to 11 bytes, so successive draws do not line up with one fixed
        // step through the reserve.
        for (int i = 0; i < 300; ++i) saida.push_back(*sortear_hex(7 + i % 5));
        saida.push_back(*sortear_hex(1000));
    };
    std::vector<std::string> a, b;
    std::thread outra([&] { sortear_muitos(b); });
    sortear_muitos(a);
    outra.join();
    std::set<std::string> distintos(a.begin(), a.end());
    distintos.insert(b.begin(), b.end());
    // The set drops duplicates, so any repeated string makes it smaller than the 301 + 301 strings
    // drawn.
    EXPECT_EQ(distintos.size(), a.size() + b.size());
}

TEST(Aleatorio, FonteQueFalhaFalhaCadaSorteioComOMesmoErro) {
    auto anterior = trocar_fonte_aleatoria(&fonte_quebrada);
    auto hex = sortear_hex(10);
    auto tag = sortear_alfanumerico(8);
    auto numero = sortear_u32();
    // The source is restored before the first ASSERT, because a failing ASSERT leaves the function
    // and would keep the broken source installed.
    trocar_fonte_aleatoria(anterior);
    ASSERT_FALSE(hex.ok());
    ASSERT_FALSE(tag.ok());
    ASSERT_FALSE(numero.ok());
    EXPECT_EQ(hex.erro(), erro_fonte_aleatoria);
    EXPECT_EQ(tag.erro(), erro_fonte_aleatoria);
    EXPECT_EQ(numero.erro(), erro_fonte_aleatoria);
    // A past failure must not stick: once the source is back, draws succeed again.
    EXPECT_TRUE(sortear_hex(4).ok());
}

}  // namespace
}  // namespace brivo::nucleo
