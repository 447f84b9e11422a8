#include "plataforma/tempo_real_rtkit.hpp"

#include "apoio/rtkit.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brivo::plataforma {
namespace {

using namespace std::chrono_literals;
using Tipo = ErroTempoReal::Tipo;

/// O pedido numa thread nova, que acaba logo depois (o teste não fica em tempo real), com o
/// escalonamento que a thread tinha depois dele.
struct Pedido {
    std::optional<nucleo::Resultado<int, ErroTempoReal>> resultado;
    int politica = -1;
    int prioridade = -1;
    std::chrono::steady_clock::duration demora{};
};

Pedido pedir_numa_thread(const std::string& endereco, int prioridade, std::chrono::milliseconds prazo) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", endereco.c_str(), 1);
    Pedido p;
    std::thread([&] {
        const auto inicio = std::chrono::steady_clock::now();
        p.resultado.emplace(pedir_tempo_real_rtkit(prioridade, prazo));
        p.demora = std::chrono::steady_clock::now() - inicio;
        p.politica = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        sched_param parametro{};
        ::sched_getparam(0, &parametro);
        p.prioridade = parametro.sched_priority;
    }).join();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    return p;
}

enum class Barramento { com_rtkit, sem_rtkit, nenhum };

struct Caso {
    const char* nome;
    Barramento barramento;
    std::vector<std::string> argumentos_rtkit;
    std::optional<int> obtida;  // nenhuma: falha do tipo `falha`, e a thread segue comum
    Tipo falha = Tipo::recusado;
    int pedidos_antes = 0;      // aceitos, de outras threads, antes do pedido conferido
};

void PrintTo(const Caso& c, std::ostream* saida) { *saida << c.nome; }

class TempoRealRtkit : public ::testing::TestWithParam<Caso> {};

TEST_P(TempoRealRtkit, PedeAoServicoOuDeixaAThreadComoEstava) {
    if (::geteuid() != 0) GTEST_SKIP() << "o rtkit-daemon precisa de root";
    const Caso& c = GetParam();
    std::optional<teste::RtkitPrivado> servico;
    if (c.barramento != Barramento::nenhum) {
        servico.emplace(teste::OpcoesRtkit{.rtkit = c.barramento == Barramento::com_rtkit,
                                           .argumentos = c.argumentos_rtkit});
        ASSERT_TRUE(servico->pronto());
    }
    const auto endereco = servico ? servico->endereco() : teste::endereco_sem_barramento();

    for (int i = 0; i < c.pedidos_antes; ++i) {
        const auto antes = pedir_numa_thread(endereco, 5, 2s);
        ASSERT_TRUE(antes.resultado && *antes.resultado) << servico->log();
    }
    const auto p = pedir_numa_thread(endereco, 5, 2s);
    ASSERT_TRUE(p.resultado);
    if (c.obtida) {
        ASSERT_TRUE(*p.resultado) << p.resultado->erro().detalhe << "\n" << servico->log();
        EXPECT_EQ(**p.resultado, *c.obtida);
        EXPECT_EQ(p.politica, SCHED_RR);
        EXPECT_EQ(p.prioridade, *c.obtida);
        // O serviço só atende quem limitou o tempo de CPU de tempo real ao máximo dele (200 ms).
        rlimit limite{};
        ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &limite), 0);
        EXPECT_LE(limite.rlim_max, 200'000u);
        EXPECT_LE(limite.rlim_cur, limite.rlim_max);
    } else {
        ASSERT_FALSE(*p.resultado);
        EXPECT_EQ(p.resultado->erro().tipo, c.falha) << p.resultado->erro().detalhe;
        EXPECT_EQ(p.politica, SCHED_OTHER);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TempoRealRtkit,
    ::testing::Values(
        Caso{"rtkit_da_a_prioridade_pedida", Barramento::com_rtkit, {}, 5},
        Caso{"a_maxima_do_servico_limita", Barramento::com_rtkit, {"--max-realtime-priority=3"}, 3},
        // Um pedido por rajada de 20 s, e ele já foi feito: o serviço responde AccessDenied.
        Caso{"servico_recusa", Barramento::com_rtkit, {"--actions-per-burst-max=1"}, std::nullopt, Tipo::recusado, 1},
        Caso{"barramento_sem_rtkit", Barramento::sem_rtkit, {}, std::nullopt, Tipo::sem_servico},
        Caso{"sem_barramento", Barramento::nenhum, {}, std::nullopt, Tipo::sem_barramento}),
    [](const auto& info) { return std::string(info.param.nome); });

// Um serviço que não responde (parado com SIGSTOP) custa o prazo, não os 25 s do D-Bus.
TEST(TempoRealRtkitParado, DesisteNoPrazo) {
    if (::geteuid() != 0) GTEST_SKIP() << "o rtkit-daemon precisa de root";
    teste::RtkitPrivado servico;
    ASSERT_TRUE(servico.pronto());
    const pid_t rtkit = servico.pid_rtkit();
    ASSERT_GT(rtkit, 0);
    ASSERT_EQ(::kill(rtkit, SIGSTOP), 0);
    const auto p = pedir_numa_thread(servico.endereco(), 5, 300ms);
    ::kill(rtkit, SIGCONT);
    ASSERT_TRUE(p.resultado);
    ASSERT_FALSE(*p.resultado);
    EXPECT_EQ(p.resultado->erro().tipo, Tipo::prazo) << p.resultado->erro().detalhe;
    EXPECT_EQ(p.politica, SCHED_OTHER);
    EXPECT_LT(p.demora, 3s);
}

}  // namespace
}  // namespace brivo::plataforma
