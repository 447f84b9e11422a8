#include "nucleo/url_padrao.hpp"

#include <gtest/gtest.h>

namespace brivo::nucleo {
namespace {

// Cada linha: a entrada e a serialização esperada ("" = não é URL absoluta válida).
struct Caso {
    std::string_view entrada;
    std::string_view serializada;
};

TEST(UrlPadrao, AnalisaESerializaComoOPadrao) {
    const Caso casos[] = {
        // Esquemas não especiais: host opaco, caminho e consulta como vieram.
        {"brivotui://201", "brivotui://201"},
        {"BRIVOTUI://123", "brivotui://123"},
        {"brivotui:123", "brivotui:123"},
        {"brivotui://ligar/+5-1-9?x=1", "brivotui://ligar/+5-1-9?x=1"},
        {"brivotui://*123%23", "brivotui://*123%23"},
        {"brivotui://*123#", "brivotui://*123#"},
        {"  brivotui://55\t1\n2 ", "brivotui://5512"},
        {"brivotui://ligar/11 98765", "brivotui://ligar/11%2098765"},
        {"brivotui:///11", "brivotui:///11"},
        {"brivotui://u:s@h:0099/a/../b/./c", "brivotui://u:s@h:99/b/c"},
        {"x:", "x:"},
        // Especiais: host em minúsculas, porta padrão some, IPv4 e IPv6 normalizados.
        {"HTTP://Exemplo.COM:80/a b", "http://exemplo.com/a%20b"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"file:///tmp/x", "file:///tmp/x"},
        // Não são URLs absolutas válidas.
        {"", ""},
        {"201", ""},
        {"//host/x", ""},
        {"1brivotui://1", ""},
        {"brivotui://11 98", ""},     // espaço no host
        {"brivotui://a<b", ""},
        {"brivotui://h:99999", ""},
        {"brivotui://h:1a", ""},
        {"brivotui://user@", ""},
        {"http://", ""},
        {"http://a b/", ""},
        {"http://256.0.0.1/", ""},
        {"http://[::1/", ""},
        {"http://[1:2:3:4:5:6:7:8:9]/", ""},
        {"http://exemplo.ção/", ""},  // pediria IDNA
    };
    for (const auto& caso : casos) {
        auto url = analisar_url(caso.entrada);
        if (caso.serializada.empty()) {
            EXPECT_FALSE(url.ok()) << caso.entrada << " -> " << url->serializar();
        } else {
            ASSERT_TRUE(url.ok()) << caso.entrada;
            EXPECT_EQ(url->serializar(), caso.serializada) << caso.entrada;
        }
    }
}

TEST(UrlPadrao, RecusaEntradaLongaDemaisAntesDeAnalisar) {
    std::string longa = "brivotui://" + std::string(tamanho_maximo_url, '1');
    auto url = analisar_url(longa);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.erro(), ErroUrl::longa_demais);

    // Dentro do limite, mas a codificação percentual triplica: a forma serializada passa do
    // limite e não volta a ser lida (o alvo de fuzz não trata isso como defeito).
    auto cresce = analisar_url("brivotui://h/" + std::string(4000, ' ') + "x");
    ASSERT_TRUE(cresce.ok());
    EXPECT_GT(cresce->serializar().size(), tamanho_maximo_url);
    EXPECT_EQ(analisar_url(cresce->serializar()).erro(), ErroUrl::longa_demais);
}

TEST(UrlPadrao, DecodificaSoEscapesCompletos) {
    EXPECT_EQ(decodificar_percentual("%23%2b%2B"), "#++");
    EXPECT_EQ(decodificar_percentual("100%"), "100%");
    EXPECT_EQ(decodificar_percentual("%2"), "%2");
    EXPECT_EQ(decodificar_percentual("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace brivo::nucleo
