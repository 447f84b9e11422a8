#include "nucleo/aleatorio.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace brivo::nucleo {
namespace {

bool fonte_quebrada(unsigned char*, std::size_t) { return false; }

TEST(Aleatorio, FormatosDosSorteios) {
    auto hex = sortear_hex(10);
    ASSERT_TRUE(hex.ok());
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

TEST(Aleatorio, FonteQueFalhaFalhaCadaSorteioComOMesmoErro) {
    auto anterior = trocar_fonte_aleatoria(&fonte_quebrada);
    auto hex = sortear_hex(10);
    auto tag = sortear_alfanumerico(8);
    auto numero = sortear_u32();
    trocar_fonte_aleatoria(anterior);
    ASSERT_FALSE(hex.ok());
    ASSERT_FALSE(tag.ok());
    ASSERT_FALSE(numero.ok());
    EXPECT_EQ(hex.erro(), erro_fonte_aleatoria);
    EXPECT_EQ(tag.erro(), erro_fonte_aleatoria);
    EXPECT_EQ(numero.erro(), erro_fonte_aleatoria);
    EXPECT_TRUE(sortear_hex(4).ok());
}

}  // namespace
}  // namespace brivo::nucleo
