/*
 * Checks what happens to coroutines suspended on the primitives when their io_context is
 * destroyed, and how deadlines behave in composed waits. The main test is a table: each case
 * suspends a coroutine that holds a sentinel, the loop stops and destroys the context, and an
 * expired weak pointer proves that the coroutine is gone. Each case then runs a follow-up check on
 * the ends that outlived the context. The deadline tests use a real timer but do not wait for it
 * to expire.
 */
#include "nucleo/espera_assincrona.hpp"

#include "nucleo/canal.hpp"
#include "nucleo/cancelamento.hpp"
#include "nucleo/corrotinas.hpp"
#include "nucleo/tempo.hpp"
#include "nucleo/trava_assincrona.hpp"
#include "nucleo/vigia.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <functional>
#include <memory>

using namespace brivo::nucleo;
using namespace brivo::nucleo::teste;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Uma corrotina suspensa numa primitiva segura a primitiva, e a primitiva segura a espera dela:
// parar e destruir o io_context tem de desfazer esse ciclo (nada vaza) sem travar, e o que o
// teste ainda segura continua utilizável.
TEST(EsperaAssincrona, DestruirOContextoComAlguemEsperandoNaoVazaNemTrava) {
    // The constructor is deliberately not explicit: cases that return a plain
    // std::function<void()> convert to a Preparo with no extra step.
    struct Preparo {
        Preparo(std::function<void()> d, std::function<void()> a = {})
            : depois(std::move(d)), apos_escoar(std::move(a)) {}
        std::function<void()> depois;       // verificação com o contexto já destruído
        std::function<void()> apos_escoar;  // o que fazer com as esperas já suspensas
    };
    struct Caso {
        const char* nome;
        // Lança no contexto uma espera eterna que segura `sentinela`; o que o teste guarda fica
        // nas funções devolvidas.
        std::function<Preparo(asio::io_context&, std::shared_ptr<int>)> montar;
    };
    const Caso casos[] = {
        {"trava",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             TravaAssincrona<int> trava(0);
             // std::function needs a copyable callable, and the loop copies it. The shared pointer
             // makes all copies refer to the same guard, so one reset releases the lock.
             auto dono = std::make_shared<std::optional<GuardaTrava<int>>>(trava.tentar_travar());
             // The closure keeps its own copies of the lock and of the sentinel, which stay alive
             // as long as the suspended coroutine does.
             lancar(ctx, [trava, s]() mutable -> asio::awaitable<void> { auto g = co_await trava.travar(); });
             return [trava, dono]() mutable {
                 // The guard outlives the context, so the lock is still held. Releasing it must
                 // find no leftover waiter: handing it to a destroyed coroutine would leave it
                 // locked.
                 EXPECT_EQ(trava.descrever(), "travada");
                 dono->reset();
                 EXPECT_EQ(trava.descrever(), "livre");
             };
         }},
        {"trava entregue a quem ainda não retomou",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> Preparo {
             TravaAssincrona<int> trava(0);
             auto dono = std::make_shared<std::optional<GuardaTrava<int>>>(trava.tentar_travar());
             lancar(ctx, [trava, s]() mutable -> asio::awaitable<void> { auto g = co_await trava.travar(); });
             // With a second waiter in line, dropping the undelivered guard may pass the lock on
             // instead of freeing it, and that handover must be undone too.
             lancar(ctx, [trava, s]() mutable -> asio::awaitable<void> { auto g = co_await trava.travar(); });
             // A guarda fica postada para a primeira espera, que nunca retoma.
             return {[trava] { EXPECT_EQ(trava.descrever(), "livre"); }, [dono] { dono->reset(); }};
         }},
        {"vigia",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             auto [emissor, receptor] = canal_vigia<int>(0);
             // The receiver created here dies when the setup returns, so the coroutine holds the
             // last copy. Destroying the coroutine therefore makes the later send fail.
             lancar(ctx, [r = receptor, s]() mutable -> asio::awaitable<void> { co_await r.mudou(); });
             return [e = emissor]() mutable { EXPECT_FALSE(e.enviar(1)); };
         }},
        {"canal único",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             auto [emissor, receptor] = canal_unico<int>();
             lancar(ctx, [r = std::move(receptor), s]() mutable -> asio::awaitable<void> { co_await r.receber(); });
             auto e = std::make_shared<EmissorUnico<int>>(std::move(emissor));
             return [e] { EXPECT_FALSE(e->enviar(1)); };
         }},
        {"canal limitado, envio esperando vaga",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             auto [emissor, receptor] = canal_limitado<int>(1);
             // Fills the only slot, so that the send below has to suspend.
             EXPECT_TRUE(emissor.tentar_enviar(0));
             lancar(ctx, [e = emissor, s]() mutable -> asio::awaitable<void> { co_await e.enviar(1); });
             auto r = std::make_shared<ReceptorLimitado<int>>(std::move(receptor));
             return [r] {
                 EXPECT_EQ(r->tentar_receber(), 0);
                 // Taking 0 frees the slot. An abandoned send still registered would put its 1
                 // there, so the queue must now be empty.
                 EXPECT_EQ(r->tentar_receber(), std::nullopt);
             };
         }},
        {"canal ilimitado",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             auto [emissor, receptor] = canal_ilimitado<int>();
             lancar(ctx, [r = std::move(receptor), s]() mutable -> asio::awaitable<void> { co_await r.receber(); });
             return [e = emissor]() mutable { EXPECT_FALSE(e.enviar(1)); };
         }},
        {"token",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             TokenCancelamento token;
             lancar(ctx, [token, s]() -> asio::awaitable<void> { co_await token.aguardar(); });
             // Cancels after the waiting coroutine was destroyed, so the token must no longer hold
             // anything that refers to it.
             return [token] { token.cancelar(); };
         }},
        {"composta com prazo",
         [](asio::io_context& ctx, std::shared_ptr<int> s) -> std::function<void()> {
             TravaAssincrona<int> trava(0);
             auto dono = std::make_shared<std::optional<GuardaTrava<int>>>(trava.tentar_travar());
             // Two waits are suspended at once here, the lock and the timer, and tearing down the
             // context has to undo both.
             lancar(ctx, [trava, s]() mutable -> asio::awaitable<void> { co_await (trava.travar() || prazo(1h)); });
             return [trava, dono]() mutable {
                 dono->reset();
                 EXPECT_EQ(trava.descrever(), "livre");
             };
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto sentinela = std::make_shared<int>(0);
        std::weak_ptr<int> fraca = sentinela;
        std::function<void()> depois;
        {
            asio::io_context ctx;
            // The sentinel is moved in, so once the setup returns the coroutine closures hold the
            // remaining references to it.
            auto preparo = c.montar(ctx, std::move(sentinela));
            // Copied out of the block because it has to run after the context is destroyed at the
            // closing brace.
            depois = preparo.depois;
            escoar(ctx);
            ASSERT_FALSE(fraca.expired()) << "a espera deveria estar suspensa";
            // Runs with the waits suspended and without another drain, so whatever it posts stays
            // undelivered when the context dies.
            if (preparo.apos_escoar) preparo.apos_escoar();
            ctx.stop();
        }
        // An expired pointer means the coroutine and its captures were destroyed; a surviving
        // ownership cycle would keep the sentinel alive.
        EXPECT_TRUE(fraca.expired());
        depois();
    }
}

TEST(Tempo, PrazoCompostoPerdeParaOperacaoPronta) {
    asio::io_context ctx;
    TravaAssincrona<int> trava(3);
    std::optional<std::size_t> venceu;
    lancar(ctx, [&]() -> asio::awaitable<void> {
        // The lock is free, so the first branch wins with index 0 and the one-hour timer is
        // cancelled.
        auto r = co_await (trava.travar() || prazo(1h));
        venceu = r.index();
        co_await prazo(0s);  // prazo vencido conclui sem esperar
    });
    ctx.run();  // termina porque o prazo de 1 h foi cancelado
    EXPECT_EQ(venceu, 0u);
    // The winning guard sits in the coroutine's local result, so it is released when the coroutine
    // ends.
    EXPECT_EQ(trava.descrever(), "livre");
}

TEST(Tempo, SegundosInteiros) {
    // Starting at 100 s leaves room to step back: one second earlier is still a positive time
    // point.
    auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    // Fractions are cut, not rounded: 1999 ms gives 1.
    EXPECT_EQ(segundos_inteiros(t0, t0 + 1999ms), 1u);
    // An end before the start gives 0 instead of a negative count wrapped into a huge unsigned
    // number.
    EXPECT_EQ(segundos_inteiros(t0, t0 - 1s), 0u);
}
