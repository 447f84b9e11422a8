// A mídia de uma chamada medida de ponta a ponta (dentro de scripts/servicos-de-teste.sh, que
// sobe o PulseAudio com o microfone e o alto-falante virtuais):
//   BM_CpuPorChamada/S       CPU e memória residente do nosso processo numa chamada de S s com
//                            áudio nos dois sentidos, e do baresip no mesmo arranjo;
//   BM_RitmoDeEnvio/S        desvio padrão do intervalo entre pacotes e pacotes por minuto;
//   BM_Latencia/N            clique no microfone virtual → primeiro pacote RTP com ele, e clique
//                            num pacote RTP → alto-falante virtual (p50 e p95 de N cliques);
//   BM_Crescimento/M/P       memória e recebidos − tocados no minuto 1 e no minuto M de uma
//                            chamada com o relógio do par P ppm adiantado: o quanto disso a
//                            deriva explica, o quanto foi descartado e o que espera no buffer.
// E, sem dispositivos, o custo por pacote do buffer de jitter, do envio e da recepção.

#include "apoio/baresip.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "medidas_processo.hpp"
#include "udp_local.hpp"
#include "midia/buffer_jitter.hpp"
#include "midia/envio_rtp.hpp"
#include "midia/g711.hpp"
#include "midia/midia_chamada.hpp"
#include "midia/porta_rtp.hpp"
#include "midia/recepcao_rtp.hpp"
#include "midia/rtp_pacote.hpp"
#include "plataforma/audio_pulse.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <numeric>
#include <thread>

using namespace brivo;
using namespace brivo::midia;
using namespace brivo::bench;
using namespace std::chrono_literals;
using relogio = std::chrono::steady_clock;
namespace fs = std::filesystem;
using teste::escrever_wav;

namespace {

double segundos_cpu_do_processo() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// io_context com 2 threads e a plataforma de áudio do sistema.
struct Ambiente {
    Ambiente() : guarda(ctx.get_executor()) {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
    }
    ~Ambiente() {
        midia.reset();
        aguardar_lacos_de_chamada(std::chrono::seconds(10));
        guarda.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
    }
    void iniciar(PortaRtp porta, const std::string& sdp_par) {
        std::promise<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> p;
        auto tarefa = [&]() -> asio::awaitable<void> {
            p.set_value(co_await iniciar_midia(audio, porta.oferta, std::move(porta.socket), "2002",
                                               Dispositivos{}, sdp_par));
        };
        asio::co_spawn(ctx, std::move(tarefa), asio::detached);
        auto r = p.get_future().get();
        if (!r) throw std::runtime_error(r.erro());
        midia = *r;
    }
    PortaRtp porta() {
        const auto lo = asio::ip::make_address("127.0.0.1");
        return *abrir_porta_rtp(ctx.get_executor(), lo, lo);
    }

    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> guarda;
    std::vector<std::thread> threads;
    std::shared_ptr<PlataformaAudio> audio = std::make_shared<plataforma::AudioPulse>("brivo-bench");
    std::shared_ptr<MidiaChamada> midia;
};

std::string sdp_par(std::uint16_t porta) {
    return fmt::format("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       "m=audio {} RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n",
                       porta);
}

// Um tom de 1 kHz tocado no microfone virtual pelo pacat, enquanto o objeto viver.
struct TomNoMicrofone {
    explicit TomNoMicrofone(std::chrono::seconds duracao) {
        const auto dir = teste::diretorio_de_par("bench-mic");
        escrever_wav(dir / "mic.wav", testes::gerar_seno(1000, 8000, 0.3, duracao + 5s));
        processo = teste::ProcessoFilho({"pacat", "--playback", "--file-format=wav",
                                         "--latency-msec=20", "-d", "mic_virtual",
                                         (dir / "mic.wav").string()},
                                        dir / "pacat.log", duracao + 10s);
    }
    teste::ProcessoFilho processo;
};

// Um par RTP cru em 127.0.0.1 que anota a chegada dos nossos pacotes e pode mandar PCMU.
struct ParCru {
    ParCru() { socket = abrir_udp_local(porta); }
    ~ParCru() { ::close(socket); }
    struct Chegada {
        relogio::time_point em;
        std::vector<std::uint8_t> bytes;
        sockaddr_in origem;
    };
    std::optional<Chegada> receber() {
        Chegada c{{}, std::vector<std::uint8_t>(2048), {}};
        socklen_t n = sizeof c.origem;
        const auto r = ::recvfrom(socket, c.bytes.data(), c.bytes.size(), 0,
                                  reinterpret_cast<sockaddr*>(&c.origem), &n);
        if (r < 0) return std::nullopt;
        c.em = relogio::now();
        c.bytes.resize(static_cast<std::size_t>(r));
        return c;
    }
    void mandar(const sockaddr_in& para, std::span<const std::uint8_t> pacote) {
        ::sendto(socket, pacote.data(), pacote.size(), 0, reinterpret_cast<const sockaddr*>(&para),
                 sizeof para);
    }
    int socket;
    std::uint16_t porta = 0;
};

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// ------------------------------------------------------------------------------------------

void BM_RitmoDeEnvio(benchmark::State& estado) {
    const auto segundos = std::chrono::seconds(estado.range(0));
    for (auto _ : estado) {
        Ambiente amb;
        ParCru par;
        TomNoMicrofone mic(segundos + 10s);
        amb.iniciar(amb.porta(), sdp_par(par.porta));
        // Aquecimento: o microfone e a ponte entram em regime.
        for (auto fim = relogio::now() + 3s; relogio::now() < fim;) par.receber();
        std::vector<relogio::time_point> chegadas;
        for (auto fim = relogio::now() + segundos; relogio::now() < fim;)
            if (auto c = par.receber()) chegadas.push_back(c->em);
        std::vector<double> intervalos;
        for (std::size_t i = 1; i < chegadas.size(); ++i)
            intervalos.push_back(std::chrono::duration<double, std::milli>(chegadas[i] - chegadas[i - 1]).count());
        const double media = std::accumulate(intervalos.begin(), intervalos.end(), 0.0) / intervalos.size();
        double var = 0;
        for (double x : intervalos) var += (x - media) * (x - media);
        estado.counters["desvio_ms"] = std::sqrt(var / intervalos.size());
        estado.counters["max_ms"] = *std::max_element(intervalos.begin(), intervalos.end());
        // O ritmo entre o primeiro e o último pacote: contar os que caem numa janela de relógio
        // erra por um ou dois nas bordas.
        const double duracao = std::chrono::duration<double>(chegadas.back() - chegadas.front()).count();
        estado.counters["pacotes_por_minuto"] = intervalos.size() * 60.0 / duracao;
    }
}
BENCHMARK(BM_RitmoDeEnvio)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CpuPorChamada(benchmark::State& estado) {
    const auto segundos = std::chrono::seconds(estado.range(0));
    const auto dir = teste::diretorio_de_par("bench-cpu");
    escrever_wav(dir / "tom440.wav", testes::gerar_seno(440, 8000, 0.3, segundos + 30s));
    for (auto _ : estado) {
        {
            // Nós contra um baresip que toca um arquivo (o outro lado não conta).
            Ambiente amb;
            TomNoMicrofone mic(segundos + 10s);
            teste::Baresip longe(dir / "tom440.wav", segundos + 30s);
            auto porta = amb.porta();
            teste::ChamadaSipCrua sip(longe.porta_sip(), porta.oferta);
            const auto sdp = sip.atendida(5s);
            if (!sdp) throw std::runtime_error("baresip não atendeu");
            amb.iniciar(std::move(porta), *sdp);
            std::this_thread::sleep_for(3s);
            const double c0 = segundos_cpu_do_processo();
            std::this_thread::sleep_for(segundos);
            const double c1 = segundos_cpu_do_processo();
            estado.counters["nosso_cpu_pct"] = 100 * (c1 - c0) / segundos.count();
            estado.counters["nosso_rss_mb"] = rss_mb(getpid());
            const auto e = amb.midia->estatisticas();
            estado.counters["nosso_tocados"] = e.tocados;
            estado.counters["nosso_enviados"] = e.enviados;
        }
        {
            // O baresip no mesmo arranjo: microfone e alto-falante virtuais pelo ALSA→Pulse,
            // chamando outro baresip que toca um arquivo.
            TomNoMicrofone mic(segundos + 10s);
            teste::Baresip longe(dir / "tom440.wav", segundos + 30s);
            const auto dir_perto = teste::diretorio_de_par("bench-baresip");
            const auto ctrl = teste::porta_livre();
            teste::escrever_arquivo(dir_perto / "config",
                fmt::format("poll_method epoll\nsip_listen 127.0.0.1:{}\n"
                            "audio_player alsa,pulse\naudio_source alsa,pulse\naudio_alert aubridge,nil\n"
                            "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule alsa.so\n"
                            "module aubridge.so\nmodule account.so\nmodule menu.so\nmodule ctrl_tcp.so\n"
                            "ctrl_tcp_listen 127.0.0.1:{}\n",
                            teste::porta_livre(), ctrl));
            teste::escrever_arquivo(dir_perto / "accounts", "<sip:1001@127.0.0.1>;regint=0\n");
            teste::ProcessoFilho perto({"baresip", "-f", dir_perto.string(), "-n", "127.0.0.1"},
                                       dir_perto / "baresip.log", segundos + 30s);
            if (!teste::esperar_porta_tcp(ctrl, 10s)) throw std::runtime_error("baresip perto não subiu");
            {
                asio::io_context io;
                asio::ip::tcp::socket s(io);
                s.connect({asio::ip::make_address("127.0.0.1"), ctrl});
                const std::string cmd = fmt::format(
                    R"({{"command":"dial","params":"sip:2002@127.0.0.1:{}"}})", longe.porta_sip());
                const auto rede = fmt::format("{}:{},", cmd.size(), cmd);
                asio::write(s, asio::buffer(rede));
            }
            std::this_thread::sleep_for(3s);
            const pid_t pid = pid_filho(perto.pid(), "baresip");
            if (pid < 0) throw std::runtime_error("pid do baresip");
            const double c0 = segundos_cpu_de(pid);
            std::this_thread::sleep_for(segundos);
            const double c1 = segundos_cpu_de(pid);
            estado.counters["baresip_cpu_pct"] = 100 * (c1 - c0) / segundos.count();
            estado.counters["baresip_rss_mb"] = rss_mb(pid);
            if (teste::ler_arquivo(dir_perto / "baresip.log").find("Call established") == std::string::npos)
                estado.SkipWithError("a chamada do baresip não se estabeleceu");
        }
    }
}
BENCHMARK(BM_CpuPorChamada)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Um fluxo pa_simple de 8 kHz mono s16 com buffers de ~10 ms.
pa_simple* abrir_simples(bool gravar, const char* dispositivo) {
    pa_sample_spec amostragem{PA_SAMPLE_S16LE, 8000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 160;   // 10 ms
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 80;   // 5 ms
    int erro = 0;
    auto* s = pa_simple_new(nullptr, "brivo-bench", gravar ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                            dispositivo, "medicao", &amostragem, nullptr, &attr, &erro);
    if (!s) throw std::runtime_error("pa_simple_new");
    return s;
}

void BM_Latencia(benchmark::State& estado) {
    const int cliques = static_cast<int>(estado.range(0));
    for (auto _ : estado) {
        Ambiente amb;
        ParCru par;
        // O microfone virtual recebe silêncio contínuo, com um clique de vez em quando.
        std::atomic<bool> fim{false};
        std::atomic<relogio::time_point::rep> clique_tocado{0};
        std::vector<double> ida, volta;
        amb.iniciar(amb.porta(), sdp_par(par.porta));
        std::thread tocador([&] {
            auto* s = abrir_simples(false, "mic_virtual");
            std::vector<std::int16_t> bloco(80);  // 10 ms
            int n = 0;
            while (!fim) {
                const bool clique = (++n % 50) == 0;  // a cada 500 ms
                std::fill(bloco.begin(), bloco.end(), clique ? 20000 : 0);
                int erro = 0;
                const auto lat = pa_simple_get_latency(s, &erro);
                const auto agora = relogio::now();
                pa_simple_write(s, bloco.data(), bloco.size() * 2, &erro);
                if (clique && clique_tocado.load() == 0)
                    clique_tocado = (agora + std::chrono::microseconds(lat)).time_since_epoch().count();
            }
            pa_simple_drain(s, nullptr);
            pa_simple_free(s);
        });
        // Microfone → rede: o primeiro pacote com amostra alta depois de cada clique.
        std::optional<sockaddr_in> nosso;
        while (static_cast<int>(ida.size()) < cliques) {
            auto c = par.receber();
            if (!c) continue;
            nosso = c->origem;
            const auto p = interpretar_pacote_rtp(c->bytes);
            if (!p || p->tipo_carga != 0) continue;
            const bool alto = std::any_of(p->carga.begin(), p->carga.end(),
                                          [](std::uint8_t b) { return std::abs(decodificar_ulaw(b)) > 8000; });
            const auto t = clique_tocado.load();
            if (alto && t != 0) {
                ida.push_back(std::chrono::duration<double, std::milli>(
                                  c->em - relogio::time_point(relogio::duration(t))).count());
                clique_tocado = 0;
            }
        }
        fim = true;
        tocador.join();

        // Rede → alto-falante: pacotes de silêncio a cada 20 ms, um clique a cada 500 ms; o
        // monitor do alto-falante virtual é gravado com buffers de 5 ms.
        std::atomic<relogio::time_point::rep> clique_enviado{0};
        std::atomic<bool> parar_envio{false};
        std::thread emissor([&] {
            EstadoEnvioRtp e{.ssrc = 9, .timestamp = 0, .sequencia = 0, .tipo_carga = 0};
            auto prazo = relogio::now();
            for (int i = 0; !parar_envio; ++i) {
                const bool clique = i % 25 == 24;
                std::vector<std::uint8_t> carga(160, clique ? codificar_ulaw(20000) : codificar_ulaw(0));
                if (clique && clique_enviado.load() == 0) clique_enviado = relogio::now().time_since_epoch().count();
                par.mandar(*nosso, montar_pacote_rtp(e, carga, 160, false));
                prazo += 20ms;
                std::this_thread::sleep_until(prazo);
            }
        });
        auto* gravador = abrir_simples(true, "alto_virtual.monitor");
        std::vector<std::int16_t> bloco(40);  // 5 ms
        while (static_cast<int>(volta.size()) < cliques) {
            int erro = 0;
            pa_simple_read(gravador, bloco.data(), bloco.size() * 2, &erro);
            const auto agora = relogio::now();
            const auto lat = pa_simple_get_latency(gravador, &erro);
            const auto i = std::find_if(bloco.begin(), bloco.end(), [](std::int16_t v) { return std::abs(v) > 8000; });
            const auto t = clique_enviado.load();
            if (i != bloco.end() && t != 0) {
                // A amostra i saiu no alto-falante `lat` antes da leitura, menos o que vem depois dela.
                const auto depois = std::chrono::microseconds((bloco.end() - i) * 125);
                const auto tocou = agora - std::chrono::microseconds(lat) - depois;
                volta.push_back(std::chrono::duration<double, std::milli>(
                                    tocou - relogio::time_point(relogio::duration(t))).count());
                clique_enviado = 0;
            }
        }
        pa_simple_free(gravador);
        parar_envio = true;
        emissor.join();
        estado.counters["mic_rede_p50_ms"] = percentil(ida, 0.5);
        estado.counters["mic_rede_p95_ms"] = percentil(ida, 0.95);
        estado.counters["rede_alto_p50_ms"] = percentil(volta, 0.5);
        estado.counters["rede_alto_p95_ms"] = percentil(volta, 0.95);
    }
}
BENCHMARK(BM_Latencia)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Crescimento(benchmark::State& estado) {
    const int minutos = static_cast<int>(estado.range(0));
    const int ppm = static_cast<int>(estado.range(1));
    for (auto _ : estado) {
        Ambiente amb;
        ParCru par;
        TomNoMicrofone mic(std::chrono::minutes(minutos) + 30s);
        amb.iniciar(amb.porta(), sdp_par(par.porta));
        std::optional<sockaddr_in> nosso;
        while (!nosso)
            if (auto c = par.receber()) nosso = c->origem;
        std::atomic<bool> parar{false};
        std::thread receptor([&] { while (!parar) par.receber(); });
        // O par adiantado: um pacote a cada 20 ms · (1 − P/10⁶) (100 ppm: 19,998 ms).
        const auto intervalo = std::chrono::nanoseconds(20'000'000LL * (1'000'000 - ppm) / 1'000'000);
        std::thread emissor([&] {
            EstadoEnvioRtp e{.ssrc = 3, .timestamp = 0, .sequencia = 0, .tipo_carga = 0};
            const auto voz = testes::gerar_seno(440, 8000, 0.3, 20ms);
            std::vector<std::uint8_t> carga(160);
            codificar_g711(CodecG711::Pcmu, voz, carga);
            auto prazo = relogio::now();
            while (!parar) {
                par.mandar(*nosso, montar_pacote_rtp(e, carga, 160, false));
                prazo += intervalo;
                std::this_thread::sleep_until(prazo);
            }
        });
        const auto inicio = relogio::now();
        // Recebidos − tocados é o que o par mandou e o alto-falante não tocou: cresce com a
        // deriva (o par manda P quadros por milhão a mais), e o que passa disso é atraso que o
        // tique acumulou. O que espera no buffer é essa diferença menos o que ele descartou.
        auto amostra = [&](int minuto) {
            std::this_thread::sleep_until(inicio + std::chrono::minutes(minuto));
            const auto e = amb.midia->estatisticas();
            const double diferenca = static_cast<double>(e.recebidos) - static_cast<double>(e.tocados);
            estado.counters[fmt::format("rss_mb_min{}", minuto)] = rss_mb(getpid());
            estado.counters[fmt::format("recebidos_menos_tocados_min{}", minuto)] = diferenca;
            estado.counters[fmt::format("deriva_quadros_min{}", minuto)] = minuto * 60.0 * ppm / 1e6 / 0.02;
            estado.counters[fmt::format("descartados_min{}", minuto)] = e.descartados;
            estado.counters[fmt::format("no_buffer_min{}", minuto)] =
                diferenca - static_cast<double>(e.descartados + e.atrasados + e.duplicados);
            estado.counters[fmt::format("backlog_saida_ms_min{}", minuto)] = e.pendentes_saida / 8.0;
        };
        amostra(1);
        amostra(minutos);
        const auto e = amb.midia->estatisticas();
        estado.counters["perdidos"] = e.perdidos;
        estado.counters["atrasados"] = e.atrasados;
        parar = true;
        emissor.join();
        receptor.join();
    }
}
BENCHMARK(BM_Crescimento)
    ->Args({2, 100})
    ->Args({10, 100})
    ->Args({3, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ------------------------------------------------------------------------------------------
// Custo por pacote das partes puras.

void BM_BufferJitterPacoteETique(benchmark::State& estado) {
    BufferJitter b;
    std::uint16_t seq = 0;
    const Quadro q(160, 100);
    for (auto _ : estado) {
        b.inserir(1, seq++, q);
        benchmark::DoNotOptimize(b.retirar());
    }
}
BENCHMARK(BM_BufferJitterPacoteETique);

void BM_EnvioPacoteDeAudio(benchmark::State& estado) {
    EnvioRtp envio(CodecG711::Pcma, 101, 1, 2, 3);
    const auto q = testes::gerar_seno(440, 8000, 0.3, 20ms);
    for (auto _ : estado) benchmark::DoNotOptimize(envio.pacote_audio(q, false).data());
}
BENCHMARK(BM_EnvioPacoteDeAudio);

void BM_RecepcaoDatagramaETique(benchmark::State& estado) {
    const auto par = asio::ip::make_address("127.0.0.1");
    RecepcaoRtp r(par);
    EstadoEnvioRtp e{.ssrc = 1, .timestamp = 0, .sequencia = 0, .tipo_carga = 0};
    std::vector<std::uint8_t> carga(160, 0x55), pacote;
    for (auto _ : estado) {
        montar_pacote_rtp(e, carga, 160, false, pacote);
        r.receber(par, pacote);
        benchmark::DoNotOptimize(r.tique(false));
    }
}
BENCHMARK(BM_RecepcaoDatagramaETique);

}  // namespace
