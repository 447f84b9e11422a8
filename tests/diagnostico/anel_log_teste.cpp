/*
 * Checks the in-memory log ring directly, with no level filter in front of it. The ring tests fill
 * a local ring with numbered lines and read it back through linhas_desde, whose argument is
 * exclusive: it returns the lines whose id is greater than the one given. Ids start at 1 and keep
 * counting through eviction and clearing, so a reader can remember the last id it saw and ask for
 * what came after. The last two tests cover the JSON form of a line and the conversion of its
 * timestamp.
 */
#include "diagnostico/anel_log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

using namespace brivo::diagnostico;

namespace {

std::vector<std::uint64_t> ids(const std::vector<LinhaLog>& linhas) {
    std::vector<std::uint64_t> r;
    for (const auto& l : linhas) r.push_back(l.id);
    return r;
}

// On a fresh ring the number in the text equals the id. On a second call the text starts again at
// 1 while the ids go on.
void encher(BufferLog& anel, int n) {
    for (int i = 0; i < n; ++i) anel.acrescentar("info", "log", "linha " + std::to_string(i + 1));
}

TEST(BufferLog, ALinha3001RemoveAPrimeiraSemMoverAsOutras) {
    BufferLog anel;
    encher(anel, 3000);
    auto primeira_antes = anel.linhas_desde(0);
    ASSERT_EQ(primeira_antes.size(), 3000u);

    EXPECT_EQ(anel.acrescentar("warn", "log", "linha 3001"), 3001u);
    auto linhas = anel.linhas_desde(0);
    ASSERT_EQ(linhas.size(), 3000u);
    // Storing id 3001 evicts only id 1, which leaves 2..3001.
    EXPECT_EQ(linhas.front().id, 2u);
    EXPECT_EQ(linhas.front().mensagem, "linha 2");
    EXPECT_EQ(linhas.back().id, 3001u);
    EXPECT_EQ(linhas.back().nivel, "warn");

    // Depois de dar a volta várias vezes a ordem continua a dos ids.
    encher(anel, 4500);
    // 3001 + 4500 = 7501 lines so far, so the ring now holds 4502..7501.
    linhas = anel.linhas_desde(0);
    ASSERT_EQ(linhas.size(), 3000u);
    for (std::size_t k = 1; k < linhas.size(); ++k) ASSERT_EQ(linhas[k].id, linhas[k - 1].id + 1);
    EXPECT_EQ(linhas.back().id, 7501u);
}

TEST(BufferLog, LimparMantemANumeracao) {
    BufferLog anel;
    encher(anel, 5);
    anel.limpar();
    EXPECT_TRUE(anel.linhas_desde(0).empty());
    EXPECT_EQ(anel.texto(), "");
    EXPECT_EQ(anel.acrescentar("info", "log", "depois"), 6u);
    EXPECT_EQ(ids(anel.linhas_desde(0)), (std::vector<std::uint64_t>{6}));
}

TEST(BufferLog, LinhasDesde) {
    BufferLog anel;
    encher(anel, 3005);  // guarda 6..3005
    const std::pair<std::uint64_t, std::size_t> casos[] = {
        {0, 3000},     // tudo
        {3, 3000},     // abaixo da mais antiga guardada: tudo
        {5, 3000},
        {6, 2999},
        {3004, 1},
        {3005, 0},     // a mais nova: nada
        {99999, 0},
        {UINT64_MAX, 0},
    };
    for (auto [desde, quantas] : casos) {
        auto linhas = anel.linhas_desde(desde);
        ASSERT_EQ(linhas.size(), quantas) << "desde=" << desde;
        if (quantas) {
            // The first line returned is desde + 1, but not below 6, the oldest one kept: 3 gives
            // 6 and 3004 gives 3005.
            EXPECT_EQ(linhas.front().id, std::max<std::uint64_t>(desde + 1, 6)) << desde;
        }
    }
}

TEST(BufferLog, TextoUmaLinhaPorLinhaSemQuebraNoFim) {
    BufferLog anel;
    anel.acrescentar("info", "diagnostico", "primeira");
    // The timestamp is set inside acrescentar, so the expected text is built from the value read
    // back.
    auto em = anel.linhas_desde(0).front().em;
    EXPECT_EQ(anel.texto(), fmt::format("{} [info] diagnostico \u2014 primeira", em));

    anel.acrescentar("trace", "diagnostico", "a\nb");
    auto linhas = anel.linhas_desde(0);
    EXPECT_EQ(anel.texto(), linhas[0].para_texto() + "\n" +
                                fmt::format("{} [trace] diagnostico \u2014 a\nb", linhas[1].em));
}

TEST(LinhaLog, JsonNaOrdemDeclarada) {
    LinhaLog l{7, 1700000000123, "warn", "log", "[ui] oi"};
    EXPECT_EQ(l.para_json().dump(),
              R"({"id":7,"em":1700000000123,"nivel":"warn","origem":"log","mensagem":"[ui] oi"})");
}

TEST(LinhaLog, MilissegundosDesde1970) {
    using namespace std::chrono;
    system_clock::time_point t0{};
    // Fractions are cut, not rounded: 2000.999999 ms gives 2000 and 1001.5 ms gives 1001. A time
    // before 1970 gives 0 instead of wrapping to a huge unsigned number.
    EXPECT_EQ(milissegundos_desde_1970(t0 + seconds(2) + nanoseconds(999'999)), 2000u);
    EXPECT_EQ(milissegundos_desde_1970(t0 + seconds(1) + microseconds(1'500)), 1001u);
    EXPECT_EQ(milissegundos_desde_1970(t0 - seconds(1)), 0u);
}

}  // namespace
