/*
 * Checks the asynchronous lock: first-come order, release from another thread, cancelled waits, a
 * wait raced against a channel, and the acquisition order of ranked locks. Most tests hold the
 * lock through `tentar_travar`, start coroutines that queue on it, and call `escoar` to bring them
 * to a known point before releasing. `descrever()` exposes the state and the number waiting, so
 * the tests can tell a request that left the queue from one still in it.
 */
#include "nucleo/trava_assincrona.hpp"

#include "nucleo/canal.hpp"
#include "nucleo/corrotinas.hpp"
#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <thread>
#include <vector>

using namespace brivo::nucleo;
using namespace brivo::nucleo::teste;
using namespace asio::experimental::awaitable_operators;

TEST(TravaAssincrona, EntregaNaOrdemDosPedidosSemDeixarNinguemFurar) {
    asio::io_context ctx;
    TravaAssincrona<std::vector<int>> trava;
    // Held from the start so that the tasks below have to queue instead of taking the lock at
    // once.
    auto dono = trava.tentar_travar();
    ASSERT_TRUE(dono);

    constexpr int n = 8;
    for (int i = 0; i < n; ++i) {
        // Each task has its own copy of `trava`, yet all share one lock: `descrever()` on the
        // original counts the 8 waiting.
        lancar(ctx, [trava, i]() mutable -> asio::awaitable<void> {
            auto g = co_await trava.travar();
            g->push_back(i);
        });
    }
    escoar(ctx);
    EXPECT_EQ(trava.descrever(), "travada, 8 esperando");
    EXPECT_FALSE(trava.tentar_travar());

    dono->liberar();
    // Passou direto ao primeiro da fila, que ainda nem retomou: quem chega agora não fura.
    EXPECT_FALSE(trava.tentar_travar());
    // Each guard is released when its coroutine ends, which hands the lock to the next, so this
    // one call runs the whole queue.
    escoar(ctx);

    auto g = trava.tentar_travar();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    g->liberar();
    EXPECT_EQ(trava.descrever(), "livre");
}

TEST(TravaAssincrona, GuardaLiberadaEmOutraThreadAcordaQuemEspera) {
    Runtime rt(2, 1);
    TravaAssincrona<int> trava(0);
    auto dono = trava.tentar_travar();
    ASSERT_TRUE(dono);

    std::promise<int> pegou;
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
            // It doesn't matter whether this runs before or after the release: 42 is written while
            // `dono` still holds the lock, so whoever gets it next reads 42.
            auto g = co_await trava.travar();
            pegou.set_value(*g);
        },
        asio::detached);

    **dono = 42;
    std::thread outra([g = std::move(*dono)]() mutable { g.liberar(); });
    auto f = pegou.get_future();
    EXPECT_EQ(esperar(f), 42);
    outra.join();
    EXPECT_TRUE(rt.parar());
}

// Cancelar a espera tira o pedido da fila, e uma guarda já entregue a quem cancelou é devolvida:
// em nenhum dos dois casos a trava fica presa nem pula quem espera atrás.
TEST(TravaAssincrona, EsperaCanceladaNaoPrendeATrava) {
    enum class Quando { antes_de_liberar, depois_de_entregue };
    for (auto quando : {Quando::antes_de_liberar, Quando::depois_de_entregue}) {
        SCOPED_TRACE(static_cast<int>(quando));
        asio::io_context ctx;
        TravaAssincrona<std::vector<std::string>> trava;
        auto dono = trava.tentar_travar();

        asio::cancellation_signal sinal;
        bool cancelado_viu_erro = false;
        // Started with co_spawn directly because the cancellation slot has to be bound to the
        // completion token.
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                try {
                    auto g = co_await trava.travar();
                    g->push_back("cancelado");
                } catch (const std::system_error&) {
                    cancelado_viu_erro = true;
                }
            },
            asio::bind_cancellation_slot(sinal.slot(), asio::detached));
        lancar(ctx, [trava]() mutable -> asio::awaitable<void> {
            auto g = co_await trava.travar();
            g->push_back("seguinte");
        });
        escoar(ctx);
        ASSERT_EQ(trava.descrever(), "travada, 2 esperando");

        if (quando == Quando::antes_de_liberar) {
            sinal.emit(asio::cancellation_type::terminal);
            escoar(ctx);
            EXPECT_TRUE(cancelado_viu_erro);
            // The cancelled request is gone while the lock is still held; only the second task
            // remains in the queue.
            EXPECT_EQ(trava.descrever(), "travada, 1 esperando");
            dono->liberar();
        } else {
            dono->liberar();  // a guarda já está a caminho do primeiro
            // Emitted with no `escoar` since the release, so the first task has been given the
            // guard but has not resumed yet.
            sinal.emit(asio::cancellation_type::terminal);
        }
        escoar(ctx);

        auto g = trava.tentar_travar();
        ASSERT_TRUE(g) << trava.descrever();
        // The second task added its entry, so the lock went past the cancelled one, and
        // `tentar_travar` shows that it was released afterwards.
        EXPECT_EQ((*g)->back(), "seguinte");
    }
}

TEST(TravaAssincrona, PrazoComposto) {
    asio::io_context ctx;
    TravaAssincrona<int> trava(7);
    auto dono = trava.tentar_travar();
    auto [emissor, receptor] = canal_unico<int>();
    std::optional<std::size_t> venceu;
    lancar(ctx, [&, r = std::move(receptor)]() mutable -> asio::awaitable<void> {
        // The `||` operator finishes with the first side to complete and cancels the other. Index
        // 1 is the receive.
        auto v = co_await (trava.travar() || r.receber());
        venceu = v.index();
    });
    escoar(ctx);
    emissor.enviar(1);
    escoar(ctx);
    EXPECT_EQ(venceu, 1u);
    // No count after "travada": the losing wait has left the queue, so the release below frees the
    // lock instead of handing it to nobody.
    EXPECT_EQ(trava.descrever(), "travada");
    dono->liberar();
    EXPECT_EQ(trava.descrever(), "livre");
}

// Uma trava com lugar na ordem só se toma com a posse da tarefa: nenhum aninhamento escapa da
// conferência por um travar() sem posse.
template <class Trava>
concept TomadaSemPosse = requires(const Trava& t) { t.travar(); } || requires(const Trava& t) { t.tentar_travar(); };
// Guards the concept itself: if it were false for every lock, the next assertion would prove
// nothing.
static_assert(TomadaSemPosse<TravaAssincrona<int>>);
static_assert(!TomadaSemPosse<TravaOrdenada<int>>);

TEST(TravaAssincrona, OrdemDeAquisicao) {
#ifndef BRIVO_DEPURACAO
    GTEST_SKIP() << "a ordem só é conferida em build de depuração";
#else
    std::vector<std::string> violacoes;
    // The handler refers to the local vector, so it is removed below before the vector goes out of
    // scope.
    definir_ao_violar_ordem([&](const std::string& d) { violacoes.push_back(d); });
    TravaOrdenada<int> conexao(0, {1, "trava_conexao"});
    TravaOrdenada<int> sessao(0, {2, "sessao_sip"});
    TravaAssincrona<int> solta(0, "solta");  // fora da ordem: nunca conferida

    {
        // Declared before the guards, so it is destroyed after them and is still there when they
        // release.
        OrdemTravas posse;
        auto a = conexao.tentar_travar(posse);
        auto s = sessao.tentar_travar(posse);
        auto x = solta.tentar_travar(posse);
        // `solta` is held as well but has no place in the order, so it isn't listed.
        EXPECT_EQ(posse.descrever(), "trava_conexao, sessao_sip");
        EXPECT_TRUE(violacoes.empty());
        s->liberar();
        EXPECT_EQ(posse.descrever(), "trava_conexao");
    }
    {
        OrdemTravas posse;
        auto s = sessao.tentar_travar(posse);
        asio::io_context ctx;
        // Takes place 1 while place 2 is held, against the order. The lock is free, so the report
        // comes from the order alone and not from any waiting.
        lancar(ctx, [&]() -> asio::awaitable<void> { auto a = co_await conexao.travar(posse); });
        escoar(ctx);
    }
    definir_ao_violar_ordem(nullptr);
    ASSERT_EQ(violacoes.size(), 1u);
    EXPECT_EQ(violacoes[0], "tomando trava_conexao (1) com sessao_sip (2) segura");
#endif
}
