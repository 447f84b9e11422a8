/*
 * Tests the cancellation token: how cancelling spreads down the tree, how callbacks are registered
 * and undone, and how coroutines wait for it. The coroutine tests drain the context once to
 * suspend the waits, cancel, and drain again to see them finish. One test uses real threads and
 * promises to force a registration to be destroyed while its callback is running.
 */
#include "nucleo/cancelamento.hpp"

#include "nucleo/canal.hpp"
#include "nucleo/corrotinas.hpp"
#include "nucleo/tempo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace brivo::nucleo;
using namespace brivo::nucleo::teste;
using namespace std::chrono_literals;

TEST(TokenCancelamento, CancelarDesceAosFilhosENuncaSobe) {
    TokenCancelamento sessao;
    auto chamada = sessao.filho();
    auto midia = chamada.filho();
    auto relogio = chamada.filho();

    // Cancelling a leaf must leave both its parent and its sibling alone.
    relogio.cancelar();
    EXPECT_TRUE(relogio.cancelado());
    EXPECT_FALSE(chamada.cancelado());
    EXPECT_FALSE(midia.cancelado());

    chamada.cancelar();
    chamada.cancelar();  // idempotente
    EXPECT_TRUE(midia.cancelado());
    EXPECT_FALSE(sessao.cancelado());

    EXPECT_TRUE(chamada.filho().cancelado());  // filho de cancelado nasce cancelado
    EXPECT_FALSE(sessao.filho().cancelado());
}

TEST(TokenCancelamento, Callbacks) {
    TokenCancelamento token;
    std::vector<std::string> rodou;
    auto a = token.ao_cancelar([&] { rodou.push_back("a"); });
    auto b = token.ao_cancelar([&] { rodou.push_back("b"); });
    auto c = token.ao_cancelar([&] { rodou.push_back("c"); });
    // Undoing a registration and destroying it are two ways to withdraw a callback, so the first
    // one is the sole callback left to run.
    b.desfazer();
    { auto fora = std::move(c); }  // destruído antes do cancelamento: nunca roda
    token.cancelar();
    token.cancelar();
    EXPECT_EQ(rodou, (std::vector<std::string>{"a"}));

    // A late registration runs its callback inside ao_cancelar itself, before the call returns.
    // The second cancelar() above ran nothing again.
    auto tarde = token.ao_cancelar([&] { rodou.push_back("tarde"); });  // já cancelado: roda agora
    EXPECT_EQ(rodou, (std::vector<std::string>{"a", "tarde"}));
}

// O destrutor do registro espera o callback que está rodando em outra thread.
TEST(TokenCancelamento, RegistroDestruidoEsperaCallbackEmAndamento) {
    TokenCancelamento token;
    std::promise<void> comecou, pode_seguir;
    std::atomic<bool> terminou{false};
    auto seguir = pode_seguir.get_future();
    // Held by pointer so that another thread can destroy the registration at an exact moment.
    auto reg = std::make_unique<RegistroCancelamento>(token.ao_cancelar([&] {
        comecou.set_value();
        seguir.wait();
        // Stretches the callback after it is released, so a destructor that did not wait would
        // most likely return while terminou is still false.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        terminou = true;
    }));
    std::thread canceladora([&] { token.cancelar(); });
    // Destruction must start after the callback has begun. Otherwise the registration could be
    // withdrawn first, the callback would not run and terminou would stay false.
    comecou.get_future().wait();

    bool terminou_antes_de_voltar = false;
    std::thread destruidora([&] {
        // The callback has to be released before reset(): the destructor waits for the callback,
        // and the callback waits for this promise, so the reverse order would deadlock.
        pode_seguir.set_value();
        reg.reset();
        terminou_antes_de_voltar = terminou.load();
    });
    destruidora.join();
    canceladora.join();
    EXPECT_TRUE(terminou_antes_de_voltar);
}

TEST(TokenCancelamento, AguardarEAteCancelar) {
    asio::io_context ctx;
    TokenCancelamento token;
    auto [emissor, receptor] = canal_unico<int>();
    bool aguardou = false;
    std::optional<std::optional<int>> resultado;
    std::optional<bool> void_resultado;
    lancar(ctx, [&]() -> asio::awaitable<void> {
        co_await token.aguardar();
        aguardou = true;
    });
    lancar(ctx, [&, r = std::move(receptor)]() mutable -> asio::awaitable<void> {
        resultado = co_await ate_cancelar(token, r.receber());
    });
    lancar(ctx, [&]() -> asio::awaitable<void> {
        // Waits on a child to show that cancelling the parent reaches it. For an operation without
        // a value the result is a bool, false when cancelled.
        void_resultado = co_await ate_cancelar(token.filho(), prazo(1h));
    });
    escoar(ctx);
    EXPECT_FALSE(aguardou);
    EXPECT_FALSE(resultado);

    token.cancelar();
    escoar(ctx);
    EXPECT_TRUE(aguardou);
    EXPECT_EQ(resultado, std::optional<std::optional<int>>(std::nullopt));
    EXPECT_EQ(void_resultado, false);  // o prazo de 1 h recebeu o cancelamento e concluiu
}

TEST(TokenCancelamento, AteCancelarDevolveValorOuExcecaoDaOperacao) {
    asio::io_context ctx;
    TokenCancelamento token;
    std::optional<int> valor;
    std::string erro;
    lancar(ctx, [&]() -> asio::awaitable<void> {
        auto pronto = []() -> asio::awaitable<int> { co_return 5; };
        // The -1 would expose a result wrongly reported as cancelled, since the operation is ready
        // with 5.
        valor = (co_await ate_cancelar(token, pronto())).value_or(-1);
        // The unreachable co_return is what makes this lambda a coroutine. Without it the
        // exception would leave the plain call, before ate_cancelar had an operation to wait on.
        auto falha = []() -> asio::awaitable<int> {
            throw std::runtime_error("falhou");
            co_return 0;
        };
        try {
            co_await ate_cancelar(token, falha());
        } catch (const std::runtime_error& e) {
            erro = e.what();
        }
    });
    escoar(ctx);
    EXPECT_EQ(valor, 5);
    EXPECT_EQ(erro, "falhou");
    EXPECT_FALSE(token.cancelado());
}
