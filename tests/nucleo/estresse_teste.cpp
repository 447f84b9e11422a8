// Muitas corrotinas em várias threads do io_context sobre as primitivas, com as contagens
// conferidas no fim. Feitos para rodar sob ThreadSanitizer (scripts/testar.sh).

#include "nucleo/canal.hpp"
#include "nucleo/cancelamento.hpp"
#include "nucleo/corrotinas.hpp"
#include "nucleo/runtime.hpp"
#include "nucleo/tempo.hpp"
#include "nucleo/trava_assincrona.hpp"
#include "nucleo/vigia.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace brivo::nucleo;
using namespace brivo::nucleo::teste;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

// Conta as tarefas que terminaram; a última cumpre a promessa.
struct Chegada {
    explicit Chegada(int n) : faltam(n) {}
    void chegou() {
        if (--faltam == 0) pronto.set_value();
    }
    void esperar() {
        auto f = pronto.get_future();
        teste::esperar(f);
    }
    std::atomic<int> faltam;
    std::promise<void> pronto;
};

}  // namespace

TEST(Estresse, TravaContadaPorMuitasCorrotinas) {
    constexpr int tarefas = 32, voltas = 200;
    Runtime rt(4, 1);
    TravaAssincrona<long> trava(0);
    Chegada fim(tarefas);
    for (int t = 0; t < tarefas; ++t) {
        asio::co_spawn(
            rt.executor(),
            [&, trava]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < voltas; ++i) {
                    auto g = co_await trava.travar();
                    long antes = *g;
                    // Suspende segurando a trava: outra thread pode retomar esta corrotina.
                    if (i % 4 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    *g = antes + 1;
                    if (i % 3 == 0) {
                        // Libera numa thread do pool de bloqueio, fora do io_context.
                        asio::post(rt.pool_bloqueio(), [g = std::move(g)]() mutable { g.liberar(); });
                    }
                }
                fim.chegou();
            },
            asio::detached);
    }
    fim.esperar();
    auto g = trava.tentar_travar();
    ASSERT_TRUE(g);
    EXPECT_EQ(**g, long{tarefas} * voltas);
    EXPECT_TRUE(rt.parar());
}

// A entrega da trava corre contra o cancelamento da espera (prazo zero); cada corrotina roda no
// seu strand, então os dois ramos do `||` são serializados, mas a liberação vem de outros strands.
TEST(Estresse, TravaComEsperasCanceladasNuncaPrende) {
    constexpr int tarefas = 24, voltas = 150;
    Runtime rt(4, 1);
    TravaAssincrona<long> trava(0);
    std::atomic<long> conseguiu{0}, desistiu{0};
    Chegada fim(tarefas);
    for (int t = 0; t < tarefas; ++t) {
        asio::co_spawn(
            asio::make_strand(rt.executor()),
            [&, trava]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < voltas; ++i) {
                    auto r = co_await (trava.travar() || prazo(0s));
                    if (r.index() == 0) {
                        ++**std::get_if<0>(&r);
                        ++conseguiu;
                    } else {
                        ++desistiu;
                    }
                }
                fim.chegou();
            },
            asio::detached);
    }
    fim.esperar();
    auto g = trava.tentar_travar();
    ASSERT_TRUE(g) << trava.descrever();
    EXPECT_EQ(**g, conseguiu.load());
    EXPECT_EQ(conseguiu + desistiu, long{tarefas} * voltas);
    EXPECT_TRUE(rt.parar());
}

TEST(Estresse, CanalLimitadoComVariosProdutores) {
    constexpr int produtores = 8, por_produtor = 500;
    Runtime rt(4, 1);
    auto [emissor, receptor] = canal_limitado<std::pair<int, int>>(4);
    std::promise<std::pair<long, bool>> resultado;
    asio::co_spawn(
        rt.executor(),
        [&, r = std::move(receptor)]() mutable -> asio::awaitable<void> {
            std::vector<int> ultimo(produtores, -1);
            long quantos = 0;
            bool em_ordem = true;
            while (auto v = co_await r.receber()) {
                auto [p, i] = *v;
                em_ordem = em_ordem && i == ultimo[p] + 1;
                ultimo[p] = i;
                ++quantos;
            }
            resultado.set_value({quantos, em_ordem});
        },
        asio::detached);
    for (int p = 0; p < produtores; ++p) {
        asio::co_spawn(
            rt.executor(),
            [e = emissor, p]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < por_produtor; ++i)
                    if (!co_await e.enviar({p, i})) co_return;
            },
            asio::detached);
    }
    { auto descartado = std::move(emissor); }  // fecha quando o último produtor termina
    auto f = resultado.get_future();
    auto [quantos, em_ordem] = esperar(f);
    EXPECT_EQ(quantos, long{produtores} * por_produtor);
    EXPECT_TRUE(em_ordem);
    EXPECT_TRUE(rt.parar());
}

// Nenhum receptor perde a última publicação, e cada um vê os valores só crescerem.
TEST(Estresse, VigiaComVariosReceptores) {
    constexpr int receptores = 8, publicacoes = 2000;
    Runtime rt(4, 1);
    auto [emissor, receptor] = canal_vigia<int>(0);
    Chegada fim(receptores);
    std::atomic<int> erros{0};
    for (int r = 0; r < receptores; ++r) {
        asio::co_spawn(
            rt.executor(),
            [&, rx = receptor]() mutable -> asio::awaitable<void> {
                int ultimo = 0;
                while (co_await rx.mudou()) {
                    int v = rx.atual();
                    if (v < ultimo) ++erros;
                    ultimo = v;
                }
                if (rx.atual() != publicacoes || ultimo != publicacoes) ++erros;
                fim.chegou();
            },
            asio::detached);
    }
    std::thread publicadora([e = std::move(emissor)]() mutable {
        for (int i = 1; i <= publicacoes; ++i) e.enviar(i);
    });
    publicadora.join();  // o emissor morre com a thread: o canal fecha
    fim.esperar();
    EXPECT_EQ(erros.load(), 0);
    EXPECT_TRUE(rt.parar());
}

// Filhos criados de várias threads enquanto outra cancela a raiz: cada callback roda uma vez,
// pelo cancelamento ou na hora do registro.
TEST(Estresse, TokenComFilhosCriadosDuranteOCancelamento) {
    constexpr int threads = 4, filhos = 500;
    TokenCancelamento raiz;
    std::atomic<int> rodaram{0};
    std::vector<std::vector<std::pair<TokenCancelamento, RegistroCancelamento>>> vivos(threads);
    std::promise<void> largada;
    auto sinal = largada.get_future().share();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            sinal.wait();
            for (int i = 0; i < filhos; ++i) {
                auto f = raiz.filho().filho();
                auto reg = f.ao_cancelar([&] { ++rodaram; });
                vivos[t].emplace_back(std::move(f), std::move(reg));
            }
        });
    }
    std::thread canceladora([&] {
        sinal.wait();
        raiz.cancelar();
    });
    largada.set_value();
    for (auto& t : ts) t.join();
    canceladora.join();
    EXPECT_EQ(rodaram.load(), threads * filhos);
    for (auto& v : vivos)
        for (auto& [token, _] : v) EXPECT_TRUE(token.cancelado());
}
