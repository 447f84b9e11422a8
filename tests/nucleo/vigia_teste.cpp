/*
 * Checks a watch channel that holds one current value, where each receiver knows whether it has
 * already seen that value. Most tests launch a coroutine that waits in mudou() on its own copy of
 * the receiver, then alternate enviar() with escoar(ctx), so the coroutine advances before the
 * next step or assertion. Results go into locals captured by reference and are compared at the end
 * of each phase.
 */
#include "nucleo/vigia.hpp"

#include "nucleo/canal.hpp"
#include "nucleo/corrotinas.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <string>
#include <vector>

using namespace brivo::nucleo;
using namespace brivo::nucleo::teste;
using namespace asio::experimental::awaitable_operators;

// Uma publicação feita entre ler o valor e começar a esperar não pode se perder.
TEST(Vigia, MudancaPublicadaAntesDaEsperaNaoSePerde) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_vigia<int>(0);
    std::vector<std::pair<int, bool>> visto;
    lancar(ctx, [&, r = receptor]() mutable -> asio::awaitable<void> {
        int lido = r.atual();
        emissor.enviar(1);  // chega entre atual() e mudou()
        bool mudou = co_await r.mudou();
        visto.push_back({lido, mudou});
        // By now 1 counts as seen, so the pair is {1, false}: the same change is not reported
        // twice.
        visto.push_back({r.atual(), r.tem_mudanca()});
    });
    escoar(ctx);
    EXPECT_EQ(visto, (std::vector<std::pair<int, bool>>{{0, true}, {1, false}}));
}

TEST(Vigia, EsperaAcordaNaPublicacaoEFundePublicacoesSeguidas) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_vigia<std::string>("conectando");
    std::vector<std::string> visto;
    lancar(ctx, [&, r = receptor]() mutable -> asio::awaitable<void> {
        while (co_await r.mudou()) visto.push_back(r.atual());
    });
    // The initial value counts as seen, so the loop parks in its first mudou() and records
    // nothing.
    escoar(ctx);
    EXPECT_TRUE(visto.empty());

    emissor.enviar("registrando");
    emissor.enviar("registrado");  // antes de quem espera retomar: vê só a última
    escoar(ctx);
    emissor.enviar("falhou");
    escoar(ctx);
    EXPECT_EQ(visto, (std::vector<std::string>{"registrado", "falhou"}));
}

TEST(Vigia, FechaQuandoSomeOUltimoEmissor) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_vigia<int>(0);
    std::vector<bool> resultados;
    lancar(ctx, [&, r = receptor]() mutable -> asio::awaitable<void> {
        resultados.push_back(co_await r.mudou());
        // No read happens between the two waits, yet this one stays pending after the publication
        // of 5: a mudou() that returns true marks the value as seen by itself.
        resultados.push_back(co_await r.mudou());
    });
    escoar(ctx);

    auto copia = emissor;
    copia.enviar(5);
    { auto descartado = std::move(emissor); }
    escoar(ctx);
    EXPECT_EQ(resultados, std::vector<bool>{true});  // uma cópia ainda vive: segue aberto

    { auto descartado = std::move(copia); }
    // Moving the last emitter into a block local destroys it there, which ends the pending wait
    // with false. The moved-from variables don't keep the channel open.
    escoar(ctx);
    EXPECT_EQ(resultados, (std::vector<bool>{true, false}));
    EXPECT_EQ(receptor.atual(), 5);  // fechado, o último valor segue legível
}

TEST(Vigia, EnviarSemReceptorDescartaESubstituirPublicaSempre) {
    auto [emissor, receptor] = canal_vigia<int>(1);
    EXPECT_EQ(emissor.quantidade_receptores(), 1u);
    auto outro = receptor;  // cópia conta como receptor
    EXPECT_EQ(emissor.quantidade_receptores(), 2u);
    { auto a = std::move(receptor), b = std::move(outro); }
    EXPECT_EQ(emissor.quantidade_receptores(), 0u);

    EXPECT_FALSE(emissor.enviar(2));
    // The refused 2 leaves no trace, while substituir() below stores 3 even with nobody listening
    // and returns the previous 1.
    EXPECT_EQ(emissor.atual(), 1);
    EXPECT_EQ(emissor.substituir(3), 1);
    EXPECT_EQ(emissor.atual(), 3);

    // Um receptor novo considera visto o valor do momento em que nasceu.
    auto novo = emissor.receptor();
    EXPECT_FALSE(novo.tem_mudanca());
    EXPECT_TRUE(emissor.enviar(4));
    EXPECT_TRUE(novo.tem_mudanca());
    EXPECT_EQ(novo.ver_e_marcar(), 4);
    EXPECT_FALSE(novo.tem_mudanca());
}

TEST(Vigia, EsperaCanceladaNaoMarcaNemDeixaEspera) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_vigia<int>(0);
    auto [desiste, motivo] = canal_unico<int>();
    std::optional<std::size_t> venceu;
    bool mudou_depois = false;
    lancar(ctx, [&, r = receptor, m = std::move(motivo)]() mutable -> asio::awaitable<void> {
        // The first operand to finish wins and the other is cancelled; index 0 would be mudou(),
        // index 1 is the one-shot channel.
        auto v = co_await (r.mudou() || m.receber());
        venceu = v.index();
        mudou_depois = co_await r.mudou();
    });
    escoar(ctx);
    desiste.enviar(1);
    escoar(ctx);
    EXPECT_EQ(venceu, 1u);
    // The cancelled wait must not have used up anything on r: its second mudou() still has to wake
    // for 7.
    emissor.enviar(7);
    escoar(ctx);
    EXPECT_TRUE(mudou_depois);
}
