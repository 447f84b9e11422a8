#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// O código de um strand confere, em depuração, que roda nele: dentro passa; fora é acusado
// dizendo onde, pelo strand ou pelo executor que o embrulha (como o de Runtime::executor()); um
// executor sem strand não tem como ser conferido e é acusado também. O tratador troca o aborto
// por um registro, e o teste roda em todo build de depuração, também sob ThreadSanitizer.
TEST(Runtime, ConferirStrandAcusaForaDeleEExecutorSemStrand) {
#if !defined(BRIVO_DEPURACAO)
    GTEST_SKIP() << "a conferência só existe no build de depuração";
#else
    std::vector<std::string> acusados;
    definir_ao_sair_do_strand([&](const std::string& d) { acusados.push_back(d); });
    asio::io_context contexto;
    auto strand = asio::make_strand(contexto);
    const asio::any_io_executor executor = strand;
    const asio::any_io_executor sobre_qualquer = asio::make_strand(asio::any_io_executor(contexto.get_executor()));
    const asio::any_io_executor cru = contexto.get_executor();
    asio::post(strand, [&] {
        conferir_strand(strand, "dentro");
        conferir_strand(executor, "dentro");
    });
    asio::post(sobre_qualquer, [&] { conferir_strand(sobre_qualquer, "dentro do outro"); });
    contexto.run();
    EXPECT_TRUE(acusados.empty()) << acusados.front();
    conferir_strand(strand, "pelo strand");
    conferir_strand(executor, "pelo executor");
    conferir_strand(sobre_qualquer, "pelo strand sobre um executor qualquer");
    asio::post(cru, [&] { conferir_strand(cru, "no executor cru"); });
    contexto.restart();
    contexto.run();
    definir_ao_sair_do_strand(nullptr);
    const std::vector<std::string> esperados{"pelo strand", "pelo executor", "pelo strand sobre um executor qualquer",
                                             "no executor cru (executor sem strand)"};
    EXPECT_EQ(acusados, esperados);
#endif
}
