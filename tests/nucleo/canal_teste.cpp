/*
 * Tests the one-shot, bounded and unbounded channels, through coroutines on a manually polled
 * io_context and through blocking calls from plain threads. The usual pattern is to launch a
 * coroutine, drain the context until it suspends, act on the other end, then drain again and look
 * at the result. An end is closed by moving it into a short-lived local, since the structured
 * bindings themselves live until the end of their scope. Closing is reported as nullopt to
 * receivers and as false to senders.
 */
#include "nucleo/canal.hpp"

#include "nucleo/corrotinas.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace brivo::nucleo;
using namespace brivo::nucleo::teste;

TEST(CanalUnico, EntregaOValorOuNadaQuandoOEmissorSome) {
    struct Caso {
        const char* nome;
        bool enviar;
        std::optional<std::string> esperado;
    };
    for (const auto& c : {Caso{"enviado", true, "pronto"}, Caso{"emissor sumiu", false, std::nullopt}}) {
        SCOPED_TRACE(c.nome);
        asio::io_context ctx;
        auto [emissor, receptor] = canal_unico<std::string>();
        // The outer optional says whether the wait has finished, the inner one what it delivered.
        // Without both levels, "still waiting" and "finished without a value" would look the same.
        std::optional<std::optional<std::string>> recebido;
        lancar(ctx, [&, r = std::move(receptor)]() mutable -> asio::awaitable<void> {
            recebido = co_await r.receber();
        });
        // The first drain takes the coroutine up to its suspension, so the send or the drop below
        // really meets a waiting receiver.
        escoar(ctx);
        EXPECT_FALSE(recebido);
        if (c.enviar)
            EXPECT_TRUE(emissor.enviar("pronto"));
        else
            auto descartado = std::move(emissor);
        escoar(ctx);
        ASSERT_TRUE(recebido);
        EXPECT_EQ(*recebido, c.esperado);
    }
}

TEST(CanalUnico, EnviarSemReceptorFalha) {
    auto [emissor, receptor] = canal_unico<int>();
    EXPECT_FALSE(emissor.fechado());
    { auto descartado = std::move(receptor); }
    EXPECT_TRUE(emissor.fechado());
    EXPECT_FALSE(emissor.enviar(1));
}

TEST(CanalUnico, EsperaQueSobreviveAoReceptorConcluiSemValor) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_unico<int>();
    // The receiver lives on the heap so that the test can destroy it at a chosen moment, while the
    // coroutine holds just a raw pointer to it.
    auto dono = std::make_unique<ReceptorUnico<int>>(std::move(receptor));
    std::optional<std::optional<int>> recebido;
    lancar(ctx, [&, r = dono.get()]() -> asio::awaitable<void> { recebido = co_await r->receber(); });
    escoar(ctx);
    EXPECT_FALSE(recebido);
    dono.reset();  // o dono do receptor some com a espera em andamento
    escoar(ctx);
    ASSERT_TRUE(recebido);
    // The wait has to finish without touching the destroyed receiver, and it reports the same
    // nullopt as a vanished sender.
    EXPECT_EQ(*recebido, std::nullopt);
    EXPECT_FALSE(emissor.enviar(1));
}

TEST(CanalLimitado, ProdutorEsperaVagaEAOrdemSeMantem) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_limitado<int>(2);
    std::vector<std::pair<int, bool>> enviados;
    // Produtores que encontram a fila cheia entram nela na ordem em que pediram vaga.
    for (int p = 0; p < 3; ++p) {
        // Each producer owns a copy of the sender. Producer 0 fills both slots with 0 and 1 and
        // then waits with 2, while producers 1 and 2 wait with 10 and 20.
        lancar(ctx, [&, e = emissor, p]() mutable -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                int v = p * 10 + i;
                enviados.push_back({v, co_await e.enviar(v)});
            }
        });
    }
    escoar(ctx);
    EXPECT_EQ(receptor.tamanho(), 2u);
    EXPECT_FALSE(emissor.tentar_enviar(99));  // cheia, e há quem espere vaga antes

    std::vector<int> recebidos;
    for (int n = 0; n < 9; ++n) {
        auto v = receptor.tentar_receber();
        ASSERT_TRUE(v) << recebidos.size();
        recebidos.push_back(*v);
        // A vaga aberta já é de quem esperava, mesmo antes de ele retomar.
        if (n < 7) {
            // Through n = 6 a waiting producer takes the slot as soon as it opens, so 99 is
            // refused. After n = 7 just 22 is left in the queue and nobody waits, so 99 would get
            // in and spoil the expected order.
            EXPECT_FALSE(emissor.tentar_enviar(99)) << n;
        }
        // Lets the producer whose value just entered resume and ask for its next slot, behind
        // those already waiting. After 10 enters, for instance, 11 lines up behind 20.
        escoar(ctx);
    }
    // 0 e 1 couberam; 2, 10 e 20 esperaram nessa ordem; cada um, ao entrar, volta ao fim da fila.
    EXPECT_EQ(recebidos, (std::vector<int>{0, 1, 2, 10, 20, 11, 21, 12, 22}));
    ASSERT_EQ(enviados.size(), 9u);
    for (auto [v, ok] : enviados) EXPECT_TRUE(ok) << v;
}

TEST(CanalLimitado, FechamentoDosDoisLados) {
    asio::io_context ctx;
    {
        // Todos os emissores somem: o receptor esvazia a fila e então recebe nullopt.
        auto [emissor, receptor] = canal_limitado<int>(4);
        EXPECT_TRUE(emissor.tentar_enviar(1));
        { auto copia = emissor; }
        // Destroying one copy does not close the channel while another sender is alive.
        EXPECT_FALSE(emissor.fechado());
        { auto descartado = std::move(emissor); }
        std::vector<std::optional<int>> r;
        lancar(ctx, [&, rx = std::move(receptor)]() mutable -> asio::awaitable<void> {
            r.push_back(co_await rx.receber());
            r.push_back(co_await rx.receber());
        });
        escoar(ctx);
        EXPECT_EQ(r, (std::vector<std::optional<int>>{1, std::nullopt}));
    }
    {
        // O receptor some: quem espera vaga recebe false e novos envios falham.
        auto [emissor, receptor] = canal_limitado<int>(1);
        EXPECT_TRUE(emissor.tentar_enviar(1));
        std::optional<bool> resultado;
        lancar(ctx, [&, e = emissor]() mutable -> asio::awaitable<void> { resultado = co_await e.enviar(2); });
        escoar(ctx);
        // Still empty, so the send is suspended on the full queue and has returned neither true
        // nor false.
        EXPECT_FALSE(resultado);
        { auto descartado = std::move(receptor); }
        escoar(ctx);
        EXPECT_EQ(resultado, false);
        EXPECT_FALSE(emissor.tentar_enviar(3));
    }
}

// Um receptor cancelado depois de ser acordado não leva o valor consigo.
TEST(CanalLimitado, ReceptorCanceladoNaoPerdeValor) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_limitado<std::string>(4);
    asio::cancellation_signal sinal;
    bool abortado = false;
    // Spawned directly instead of through lancar, because the completion token has to carry the
    // cancellation slot.
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            try {
                auto v = co_await receptor.receber();
                ADD_FAILURE() << "recebeu " << v.value_or("nada");
            } catch (const std::system_error& e) {
                abortado = e.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(sinal.slot(), asio::detached));
    escoar(ctx);
    // The send queues the value and schedules the wake-up, but the coroutine cannot run until the
    // next drain. That gap is where the cancellation has to land.
    EXPECT_TRUE(emissor.tentar_enviar("valor"));  // acorda quem espera...
    sinal.emit(asio::cancellation_type::terminal);  // ...que é cancelado antes de retomar
    escoar(ctx);
    EXPECT_TRUE(abortado);
    // The value must still be in the queue; had it been handed over at wake-up, it would have been
    // lost with the cancelled wait.
    EXPECT_EQ(receptor.tentar_receber(), "valor");
}

TEST(CanalIlimitado, EnviarNuncaEsperaEFalhaFechado) {
    asio::io_context ctx;
    auto [emissor, receptor] = canal_ilimitado<int>();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(emissor.enviar(i));
    int soma = 0, quantos = 0;
    lancar(ctx, [&, r = std::move(receptor)]() mutable -> asio::awaitable<void> {
        // Zero is a valid value here: the loop tests the optional, not the number, and ends at the
        // nullopt that follows closing.
        while (auto v = co_await r.receber()) {
            soma += *v;
            ++quantos;
        }
    });
    escoar(ctx);
    EXPECT_EQ(quantos, 1000);
    EXPECT_TRUE(emissor.enviar(1000));
    // Closing refuses new sends but keeps what is queued: 1000 was sent just before and is still
    // received, which makes 1001 values, 0 to 1000, with sum 500500.
    emissor.fechar();
    EXPECT_FALSE(emissor.enviar(1001));
    escoar(ctx);
    EXPECT_EQ(quantos, 1001);
    EXPECT_EQ(soma, 1000 * 1001 / 2);
}

// As pontas bloqueantes, para threads fora do io_context (o pool de bloqueio da mídia).
TEST(CanalLimitado, PontasBloqueantes) {
    auto [emissor, receptor] = canal_limitado<int>(1);
    EXPECT_EQ(receptor.receber_bloqueante(std::chrono::seconds(0)), std::nullopt);  // vazia: volta já
    // nullopt can mean an expired limit or a closed channel; fechado() tells which one it was.
    EXPECT_FALSE(receptor.fechado());

    ASSERT_TRUE(emissor.tentar_enviar(0));
    std::promise<bool> enviou;
    // The single slot already holds 0, so this send has to wait unless the main thread has taken 0
    // first. Either way the values come out as 0, then 1.
    std::thread produtora([&, e = emissor]() mutable { enviou.set_value(e.enviar_bloqueante(1)); });
    EXPECT_EQ(receptor.receber_bloqueante(limite_seguranca), 0);
    EXPECT_EQ(receptor.receber_bloqueante(limite_seguranca), 1);  // entrou quando a vaga abriu
    auto f = enviou.get_future();
    EXPECT_TRUE(esperar(f));
    produtora.join();

    // Fila cheia e o receptor some: o envio bloqueado volta com false.
    ASSERT_TRUE(emissor.tentar_enviar(2));
    std::promise<bool> recusado;
    // The receiver may vanish before or after this thread blocks in the send. Both orders must
    // give false, so the test needs no synchronisation here.
    std::thread bloqueada([&, e = emissor]() mutable { recusado.set_value(e.enviar_bloqueante(3)); });
    { auto descartado = std::move(receptor); }
    auto g = recusado.get_future();
    EXPECT_FALSE(esperar(g));
    bloqueada.join();
}

TEST(CanalIlimitado, ReceberBloqueanteAcordaComEnvioDeOutraThreadEComFechamento) {
    auto [emissor, receptor] = canal_ilimitado<std::string>();
    std::promise<std::vector<std::optional<std::string>>> recebidos;
    // The receiver moves into the thread, so the sender is the one end the test still holds, and
    // dropping it closes the channel.
    std::thread consumidora([&, r = std::move(receptor)]() mutable {
        std::vector<std::optional<std::string>> v;
        v.push_back(r.receber_bloqueante(limite_seguranca));
        v.push_back(r.receber_bloqueante(limite_seguranca));
        // Confirms that the second nullopt came from closing and not from the safety limit running
        // out.
        v.push_back(r.fechado() ? std::optional<std::string>("fechado") : std::nullopt);
        recebidos.set_value(std::move(v));
    });
    emissor.enviar("quadro");
    { auto descartado = std::move(emissor); }
    auto f = recebidos.get_future();
    EXPECT_EQ(esperar(f), (std::vector<std::optional<std::string>>{"quadro", std::nullopt, "fechado"}));
    consumidora.join();
}
