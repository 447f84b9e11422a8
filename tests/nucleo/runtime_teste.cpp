#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

using namespace brivo::nucleo;

TEST(Runtime, BloqueanteRodaNoPoolERetomaNoExecutorDeQuemAguarda) {
    Runtime rt(2, 1);
    std::promise<std::pair<bool, bool>> pronto;
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
            auto id_chamador = std::this_thread::get_id();
            auto id_pool = co_await executar_bloqueante(rt.pool_bloqueio(),
                                                        [] { return std::this_thread::get_id(); });
            bool voltou_ao_contexto = rt.contexto().get_executor().running_in_this_thread();
            pronto.set_value({id_pool != id_chamador, voltou_ao_contexto});
        },
        asio::detached);
    auto [noutra_thread, voltou] = pronto.get_future().get();
    EXPECT_TRUE(noutra_thread);
    EXPECT_TRUE(voltou);
    EXPECT_TRUE(rt.parar());
}

TEST(Runtime, BloqueanteDestroiCapturasERetornoUmaVezSo) {
    static std::atomic<int> vivos{0};
    struct Contado {
        Contado() { ++vivos; }
        Contado(const Contado&) { ++vivos; }
        Contado(Contado&&) noexcept { ++vivos; }
        ~Contado() { --vivos; }
    };
    {
        Runtime rt(2, 1);
        std::promise<void> pronto;
        asio::co_spawn(
            rt.executor(),
            [&]() -> asio::awaitable<void> {
                Contado captura;
                // Nomeada: um temporário com capturas dentro do co_await é destruído duas vezes
                // pelo g++ 12, qualquer que seja a função chamada.
                auto trabalho = [captura] { return std::optional<Contado>(std::in_place); };
                auto r = co_await executar_bloqueante(rt.pool_bloqueio(), std::move(trabalho));
                EXPECT_TRUE(r.has_value());
                pronto.set_value();
            },
            asio::detached);
        pronto.get_future().wait();
        EXPECT_TRUE(rt.parar());
    }
    EXPECT_EQ(vivos.load(), 0);
}

TEST(Runtime, PararComTrabalhoPresoRespeitaOPrazo) {
    auto rt = std::make_unique<Runtime>(1, 1);
    std::promise<void> solta, comecou;
    auto f = solta.get_future().share();
    asio::post(rt->pool_bloqueio(), [f, &comecou] { comecou.set_value(); f.wait(); });
    comecou.get_future().wait();
    EXPECT_FALSE(rt->parar(std::chrono::milliseconds(50)));
    solta.set_value();
    rt.reset();  // o destrutor espera a vigia terminar de juntar as threads soltas agora
}

// O código de um strand confere, em depuração, que roda nele: dentro passa, fora aborta dizendo
// onde (pelo strand ou pelo executor que o embrulha, como o de Runtime::executor()).
TEST(Runtime, ConferirStrandAbortaForaDele) {
#if !defined(BRIVO_DEPURACAO)
    GTEST_SKIP() << "a conferência só existe no build de depuração";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "os testes de morte bifurcam o processo, o que o ThreadSanitizer não acompanha";
#else
    asio::io_context contexto;
    auto strand = asio::make_strand(contexto);
    const asio::any_io_executor executor = strand;
    bool conferiu = false;
    asio::post(strand, [&] {
        conferir_strand(strand, "dentro");
        conferir_strand(executor, "dentro");
        conferiu = true;
    });
    contexto.run();
    EXPECT_TRUE(conferiu);
    EXPECT_DEATH(conferir_strand(strand, "pelo strand"), "fora do strand: pelo strand");
    EXPECT_DEATH(conferir_strand(executor, "pelo executor"), "fora do strand: pelo executor");
#endif
}
