// A thread da chamada (midia-chamada) do driver pede tempo real ao RealtimeKit. Com o rtkit de
// verdade num D-Bus do sistema só do teste ela passa a SCHED_RR; sem barramento segue comum, e a
// chamada anda do mesmo jeito. Com a máquina tomada (o dobro dos núcleos em laços ocupados), o
// tom do par chega puro ao alto-falante virtual em pelo menos 99 % dos blocos de 20 ms.
#include "apoio/baresip.hpp"
#include "apoio/carga_cpu.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/rtkit.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "sip_pelo_driver.hpp"

#include <fmt/format.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <optional>

namespace brivo::sip {
namespace {

/// O barramento do sistema que o driver vê: o do teste, com o rtkit, ou um endereço onde não
/// há barramento (o de verdade da máquina nunca entra no teste).
struct BarramentoDoSistema {
    explicit BarramentoDoSistema(bool com_rtkit) {
        if (com_rtkit) rtkit.emplace();
    }
    std::string endereco() const { return rtkit ? rtkit->endereco() : teste::endereco_sem_barramento(); }
    std::optional<teste::RtkitPrivado> rtkit;
};

/// O escalonamento de uma thread de outro processo: a política (sem SCHED_RESET_ON_FORK) e a prioridade.
struct Escalonamento {
    int politica = -1;
    int prioridade = -1;
};
Escalonamento escalonamento_de(pid_t tid) {
    sched_param p{};
    ::sched_getparam(tid, &p);
    return {::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK, p.sched_priority};
}

/// A thread de `pid` com o nome dado, esperando até ela existir; -1 se não apareceu em 5 s.
pid_t thread_chamada(pid_t pid, std::string_view nome) {
    namespace fs = std::filesystem;
    const auto tarefas = fs::path("/proc") / std::to_string(pid) / "task";
    for (int i = 0; i < 100; ++i) {
        std::error_code e;
        for (const auto& t : fs::directory_iterator(tarefas, e)) {
            auto comm = teste::ler_arquivo(t.path() / "comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (comm == nome) return static_cast<pid_t>(std::stol(t.path().filename().string()));
        }
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

class ChamadaComBarramento : protected BarramentoDoSistema, public SipPeloDriver {
protected:
    explicit ChamadaComBarramento(bool com_rtkit)
        : BarramentoDoSistema(com_rtkit), SipPeloDriver({{"DBUS_SYSTEM_BUS_ADDRESS", endereco()}}) {}

    /// Registra no kamailio, liga para o baresip (7002) e espera "em_chamada"; devolve o tid da
    /// thread da chamada no driver.
    pid_t ligar(const teste::Kamailio& kam, const teste::Baresip& baresip) {
        ligar_ao_baresip_7002(kam, baresip);
        return thread_chamada(driver_.pid(), "midia-chamada");
    }
};

class TempoRealDaChamada : public ::testing::WithParamInterface<bool>, public ChamadaComBarramento {
protected:
    TempoRealDaChamada() : ChamadaComBarramento(GetParam()) {}
};

TEST_P(TempoRealDaChamada, ThreadDaChamadaEmTempoRealSoComORtkit) {
    if (::geteuid() != 0) GTEST_SKIP() << "o rtkit-daemon precisa de root";
    const bool com_rtkit = GetParam();
    if (com_rtkit) {
        ASSERT_TRUE(rtkit->pronto());
    }
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    teste::Kamailio kam(ok);
    testes::PastaTemporaria pasta;
    teste::escrever_wav(pasta.caminho / "tom.wav", testes::gerar_seno(500, 8000, 0.5, 20s));
    teste::Baresip baresip(pasta.caminho / "tom.wav", conta_baresip_7002(kam));

    const pid_t tid = ligar(kam, baresip);
    ASSERT_GT(tid, 0) << "sem thread midia-chamada no driver\n" << log();
    const auto e = escalonamento_de(tid);
    if (com_rtkit) {
        EXPECT_EQ(e.politica, SCHED_RR) << rtkit->log();
        EXPECT_EQ(e.prioridade, 5);
        EXPECT_TRUE(esperar_log("em tempo real (SCHED_RR, prioridade 5)", 2s));
    } else {
        EXPECT_EQ(e.politica, SCHED_OTHER);
        // Uma linha de depuração, e nenhum aviso ou erro para o usuário.
        EXPECT_EQ(contar("sem tempo real"), 1u);
    }
    // As outras threads do driver ficam comuns.
    EXPECT_EQ(escalonamento_de(driver_.pid()).politica, SCHED_OTHER);

    // A chamada anda igual nos dois casos: o tom do par toca no alto-falante.
    const auto gravado = pasta.caminho / "alto.raw";
    testes::ProcessoFilho gravador({"parecord", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                                    "--latency-msec=20", "-d", "alto_virtual.monitor", gravado.string()});
    std::this_thread::sleep_for(1500ms);
    gravador.interromper();
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null());
    const auto no_alto = testes::trecho_com_sinal(testes::ler_s16(gravado), 8000, 3000);
    ASSERT_GE(no_alto.size(), 8000u) << "menos de 1 s de som no alto-falante virtual\n" << log();
    EXPECT_GT(teste::fracao_tipica_em(teste::em_float(no_alto, 0, no_alto.size()), 500), 0.8);
}

INSTANTIATE_TEST_SUITE_P(Rtkit, TempoRealDaChamada, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "com_rtkit" : "sem_barramento"; });

/// Toda thread de `pid` em SCHED_RR: o par do teste faz o papel de um telefone noutra máquina,
/// que a carga desta não atrasa. Só o nosso lado da chamada disputa a CPU.
void par_em_tempo_real(pid_t pid) {
    namespace fs = std::filesystem;
    std::error_code e;
    for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", e)) {
        const sched_param p{.sched_priority = 1};
        ::sched_setscheduler(static_cast<pid_t>(std::stol(t.path().filename().string())), SCHED_RR, &p);
    }
}

/// Uma thread de tempo real do teste, na prioridade da thread da chamada, que dorme 2 ms por vez
/// e conta as vezes em que acordou um quadro (20 ms) atrasada ou mais. Numa máquina virtual o
/// hipervisor tira a CPU até de uma thread de tempo real, e esse tempo nenhum escalonamento de
/// dentro dela devolve: o que a sonda perdeu a thread da chamada também pode ter perdido.
class SondaTempoReal {
public:
    SondaTempoReal() : thread_([this] { medir(); }) {}
    ~SondaTempoReal() { parar(); }
    SondaTempoReal(const SondaTempoReal&) = delete;
    SondaTempoReal& operator=(const SondaTempoReal&) = delete;
    void parar() {
        fim_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int paradas() const { return paradas_; }
    double maior_atraso_ms() const { return maior_atraso_us_ / 1000.0; }

private:
    void medir() {
        const sched_param p{.sched_priority = 5};
        ::pthread_setschedparam(::pthread_self(), SCHED_RR, &p);
        while (!fim_) {
            const auto antes = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(2ms);
            const auto atraso = std::chrono::steady_clock::now() - antes - 2ms;
            if (atraso >= 20ms) ++paradas_;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(atraso).count();
            if (us > maior_atraso_us_) maior_atraso_us_ = us;
        }
    }

    std::atomic<bool> fim_{false};
    std::atomic<int> paradas_{0};
    std::atomic<std::int64_t> maior_atraso_us_{0};
    std::thread thread_;
};

class ChamadaSobCarga : public ChamadaComBarramento {
protected:
    ChamadaSobCarga() : ChamadaComBarramento(true) {}
};

TEST_F(ChamadaSobCarga, TomDoParChegaPuroComAMaquinaTomada) {
    if (::geteuid() != 0) GTEST_SKIP() << "o rtkit-daemon precisa de root";
    ASSERT_TRUE(rtkit->pronto());
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    teste::Kamailio kam(ok);
    testes::PastaTemporaria pasta;
    // 500 Hz: dez ciclos inteiros por bloco de 20 ms, então um bloco do tom puro tem toda a
    // energia nessa frequência, qualquer que seja a fase em que o bloco começa.
    teste::escrever_wav(pasta.caminho / "tom.wav", testes::gerar_seno(500, 8000, 0.5, 40s));
    teste::Baresip baresip(pasta.caminho / "tom.wav", conta_baresip_7002(kam));
    const pid_t tid = ligar(kam, baresip);
    ASSERT_GT(tid, 0) << "sem thread midia-chamada no driver\n" << log();
    ASSERT_EQ(escalonamento_de(tid).politica, SCHED_RR) << rtkit->log();
    const pid_t pid_baresip = teste::processo_sob_timeout(baresip.pid_supervisor());
    ASSERT_GT(pid_baresip, 0);
    par_em_tempo_real(pid_baresip);
    std::this_thread::sleep_for(1s);

    // Só o que tocou com a carga já de pé: o gravador começa depois dela e para antes.
    const auto gravado = pasta.caminho / "alto.raw";
    const int processos = 2 * testes::nucleos_disponiveis();
    int paradas = 0;
    double maior_atraso_ms = 0;
    {
        testes::CargaCpu carga(processos);
        ASSERT_EQ(carga.processos(), static_cast<std::size_t>(processos));
        std::this_thread::sleep_for(1s);
        testes::ProcessoFilho gravador({"parecord", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                                        "--latency-msec=20", "-d", "alto_virtual.monitor", gravado.string()});
        SondaTempoReal sonda;
        std::this_thread::sleep_for(10s);
        sonda.parar();
        gravador.interromper();
        paradas = sonda.paradas();
        maior_atraso_ms = sonda.maior_atraso_ms();
    }
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null());

    const auto no_alto = testes::trecho_com_sinal(testes::ler_s16(gravado), 8000, 3000);
    ASSERT_GE(no_alto.size(), 9u * 8000) << "menos de 9 s do tom no alto-falante virtual\n" << log();
    const auto impuros = teste::blocos_impuros(teste::em_float(no_alto, 0, no_alto.size()), 500);
    const auto blocos = no_alto.size() / 160;
    std::string onde;
    for (std::size_t i = 0; i < impuros.size() && i < 20; ++i) onde += fmt::format(" {:.2f}", impuros[i] * 0.02);
    // 99 % dos blocos puros; a cada vez que a máquina parou a própria sonda por um quadro ou mais,
    // até dois blocos a mais (o buraco e o salto de fase na volta) ficam por conta dela.
    EXPECT_LE(impuros.size() * 100, blocos + 200 * static_cast<std::size_t>(paradas))
        << impuros.size() << " de " << blocos << " blocos de 20 ms sem o tom puro (em s:" << onde << "); "
        << processos << " processos de carga; a sonda de tempo real parou " << paradas
        << " vezes por 20 ms ou mais (a maior, " << maior_atraso_ms << " ms)";
    std::cerr << fmt::format("[carga] {} de {} blocos impuros; sonda: {} paradas >= 20 ms, a maior {:.1f} ms\n",
                             impuros.size(), blocos, paradas, maior_atraso_ms);
}

}  // namespace
}  // namespace brivo::sip
