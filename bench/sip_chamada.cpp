// Ida e volta de um INVITE pelo kamailio de chamadas (407 com desafio, INVITE com
// Proxy-Authorization, 200 do baresip registrado como 7002, que atende sozinho); cada chamada
// termina com BYE fora da medida. Contadores: mediana_us e p99_us.
//   BM_ConviteKamailioBaresip    o nosso: do INVITE entregue à pilha até o 200;
//   BM_ConviteDoBaresip          um baresip chamador no mesmo arranjo, para comparar: do comando
//                                dial no ctrl_tcp até o evento CALL_ESTABLISHED.
//   BM_ProcessoNumaChamada/S/C   o processo sem janela inteiro (brivo-tui-comandos) contra um
//                                baresip no mesmo papel, alternados numa rodada: registrados e
//                                ociosos, depois em S s de uma chamada ao 7002 pelo kamailio com
//                                o áudio nos dispositivos virtuais (rode dentro de
//                                scripts/servicos-de-teste.sh; o baresip pelo ALSA → PulseAudio),
//                                e assim até C chamadas seguidas no mesmo processo (a memória
//                                medida de novo na última, "ultima").
//                                CPU na chamada; PSS, memória privada, threads e bibliotecas
//                                carregadas, ociosos e na chamada; o PSS da chamada por origem
//                                (executável, bibliotecas, resto); as razões nosso/baresip.
//                                /1/2 é a fumaça; /10/5 e /60/1 fazem cinco rodadas (mín., mediana,
//                                máx.). BRIVO_DRIVER escolhe outro executável do driver.
#include "apoio/baresip.hpp"
#include "baresip_chamador.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/sinal_audio.hpp"
#include "driver/processo_driver.hpp"
#include "medidas_processo.hpp"
#include "nucleo/runtime.hpp"
#include "rodadas.hpp"
#include "sip/dialogo/camada.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

using namespace brivo;
using namespace brivo::sip::pilha;
using namespace brivo::sip::dialogo;

namespace {

constexpr const char* sdp_teste =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

template <class T>
T esperar(nucleo::Runtime& rt, asio::awaitable<T> a) {
    auto f = asio::co_spawn(
        rt.executor(), [a = std::move(a)]() mutable -> asio::awaitable<std::optional<T>> { co_return co_await std::move(a); },
        asio::use_future);
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("sem resposta");
    return *f.get();
}

/// O kamailio de chamadas e o baresip que atende como 7002, já registrado.
struct Arranjo {
    teste::Kamailio kam{opcoes()};
    std::filesystem::path dir = teste::diretorio_de_par("bench-chamada");
    std::unique_ptr<teste::Baresip> atendente;

    // O baresip desliga quando o arquivo que ele toca acaba: `audio` cobre a chamada mais longa.
    explicit Arranjo(std::chrono::seconds audio = std::chrono::seconds(1)) {
        teste::escrever_wav(dir / "silencio.wav", std::vector<std::int16_t>(8000 * audio.count(), 0));
        atendente = baresip(fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass={};regint=300;answermode=auto",
                                        kam.porta(), kam.opcoes().senha));
        for (int i = 0; i < 200 && atendente->log().find("200 OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static teste::OpcoesKamailio opcoes() {
        teste::OpcoesKamailio o;
        o.chamadas = true;
        return o;
    }
    std::unique_ptr<teste::Baresip> baresip(const std::string& conta) {
        return std::make_unique<teste::Baresip>(dir / "silencio.wav", conta, std::chrono::seconds(600));
    }
};

void registrar_medidas(benchmark::State& estado, std::vector<double> tempos) {
    std::sort(tempos.begin(), tempos.end());
    if (tempos.empty()) return;
    estado.counters["mediana_us"] = tempos[tempos.size() / 2];
    estado.counters["p99_us"] = tempos[std::min(tempos.size() - 1, tempos.size() * 99 / 100)];
}

void BM_ConviteKamailioBaresip(benchmark::State& estado) {
    Arranjo a;
    auto& kam = a.kam;
    auto& baresip = *a.atendente;

    nucleo::Runtime rt(2, 1);
    auto ip = asio::ip::make_address("127.0.0.1");
    OpcoesEndpoint o;
    o.allow = {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY"};
    auto ep = Endpoint::criar(rt.executor(), o, *abrir_udp(rt.executor(), ip), {Protocolo::udp, ip, kam.porta()});
    auto laco = asio::co_spawn(rt.executor(), ep->executar(), asio::use_future);
    auto camada = CamadaDialogos::criar(ep);

    auto chamar = [&] {
        OpcoesConvite c;
        c.destino = montar_uri_sip("7002", "pbx.test", std::nullopt, Protocolo::udp);
        c.origem = montar_uri_sip("7001", "pbx.test", std::nullopt, Protocolo::udp);
        c.contato = ep->contato("7001");
        c.corpo = sdp_teste;
        c.credencial = CredencialDigest{"7001", kam.opcoes().senha, std::nullopt};
        auto eventos = nucleo::canal_ilimitado<EventoDialogo>();
        const auto inicio = std::chrono::steady_clock::now();
        auto ini = camada->convidar(std::move(c), eventos.first);
        if (!ini.ok()) throw std::runtime_error(ini.erro().exibir());
        auto desfecho = esperar(rt, ini->desfecho.receber());
        const auto fim = std::chrono::steady_clock::now();
        if (!desfecho || !desfecho->ok() || !**desfecho || (**desfecho)->status != 200)
            throw std::runtime_error("INVITE sem 200:\n" + kam.log() + baresip.log());
        if (!esperar(rt, ini->dialogo->bye()).ok()) throw std::runtime_error("BYE sem 200");
        return std::chrono::duration<double, std::micro>(fim - inicio).count();
    };
    chamar();  // aquecimento

    std::vector<double> tempos;
    for (auto _ : estado) tempos.push_back(chamar());
    registrar_medidas(estado, std::move(tempos));
    ep->fechar();
    laco.wait_for(std::chrono::seconds(5));
    rt.parar();
}

void BM_ConviteDoBaresip(benchmark::State& estado) {
    Arranjo a;
    auto chamador = a.baresip(fmt::format("<sip:7001@127.0.0.1:{}>;auth_pass={};regint=0", a.kam.porta(),
                                          a.kam.opcoes().senha));
    bench::ControleBaresip ctrl(chamador->porta_ctrl());
    const auto destino = fmt::format("sip:7002@127.0.0.1:{}", a.kam.porta());
    auto chamar = [&] {
        const auto inicio = std::chrono::steady_clock::now();
        ctrl.mandar("dial", destino);
        if (!ctrl.esperar("\"CALL_ESTABLISHED\"")) throw std::runtime_error("baresip não completou:\n" + chamador->log());
        const auto fim = std::chrono::steady_clock::now();
        ctrl.mandar("hangup", "");
        if (!ctrl.esperar("\"CALL_CLOSED\"")) throw std::runtime_error("baresip não desligou");
        return std::chrono::duration<double, std::micro>(fim - inicio).count();
    };
    chamar();  // aquecimento
    std::vector<double> tempos;
    for (auto _ : estado) tempos.push_back(chamar());
    registrar_medidas(estado, std::move(tempos));
}

/// A memória de `quem` (nosso, baresip) `quando` (ocioso: registrado sem chamada; chamada).
void contar_memoria(benchmark::State& estado, std::string_view quem, std::string_view quando,
                    const bench::MemoriaProcesso& m) {
    estado.counters[fmt::format("{}_pss_{}_mib", quem, quando)] = m.pss_mib;
    estado.counters[fmt::format("{}_privada_{}_mib", quem, quando)] = m.privada_mib;
    estado.counters[fmt::format("{}_threads_{}", quem, quando)] = m.threads;
    estado.counters[fmt::format("{}_bibliotecas_{}", quem, quando)] = m.bibliotecas;
    if (quando == "chamada") {
        // Onde o PSS da chamada está: o executável, as bibliotecas, o resto (heap, pilhas, som).
        estado.counters[fmt::format("{}_pss_exe_mib", quem)] = m.pss_executavel_mib;
        estado.counters[fmt::format("{}_pss_libs_mib", quem)] = m.pss_bibliotecas_mib;
        estado.counters[fmt::format("{}_pss_resto_mib", quem)] = m.pss_resto_mib;
    }
}

/// Uma rodada do baresip chamador (`quem` nomeia os contadores): registrado e ocioso, depois em
/// `chamadas` chamadas seguidas ao 7002 (a CPU e a memória na primeira, a memória na última).
void medir_baresip(benchmark::State& estado, Arranjo& a, std::string_view quem,
                   std::optional<std::filesystem::path> arquivo, std::chrono::seconds segundos,
                   std::chrono::seconds aquecimento, int chamadas) {
    bench::BaresipChamador chamador(a.kam, std::move(arquivo), std::chrono::seconds(600), "bench-chamador");
    std::this_thread::sleep_for(aquecimento);
    contar_memoria(estado, quem, "ocioso", bench::medir_memoria(chamador.pid()));
    bench::ControleBaresip ctrl(chamador.porta_ctrl());
    for (int k = 1; k <= chamadas; ++k) {
        ctrl.mandar("dial", fmt::format("sip:7002@127.0.0.1:{}", a.kam.porta()));
        if (!ctrl.esperar("\"CALL_ESTABLISHED\"")) throw std::runtime_error("baresip não completou:\n" + chamador.log());
        if (k == 1) {
            std::this_thread::sleep_for(aquecimento);
            const double b0 = bench::segundos_cpu_de(chamador.pid());
            std::this_thread::sleep_for(segundos);
            const double b1 = bench::segundos_cpu_de(chamador.pid());
            contar_memoria(estado, quem, "chamada", bench::medir_memoria(chamador.pid()));
            estado.counters[fmt::format("{}_cpu_pct", quem)] = 100 * (b1 - b0) / segundos.count();
        } else if (k == chamadas) {
            std::this_thread::sleep_for(aquecimento);
            contar_memoria(estado, quem, "ultima", bench::medir_memoria(chamador.pid()));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ctrl.mandar("hangup", "");
        if (!ctrl.esperar("\"CALL_CLOSED\"")) throw std::runtime_error("baresip não desligou");
    }
}

/// Uma rodada do nosso processo: registrado e ocioso, depois em `chamadas` chamadas seguidas ao
/// 7002 (a CPU e a memória na primeira, a memória na última).
void medir_nosso(benchmark::State& estado, Arranjo& a, std::chrono::seconds segundos,
                 std::chrono::seconds aquecimento, int chamadas) {
    std::map<std::string, std::optional<std::string>> ambiente;
    for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) ambiente[v] = std::nullopt;
    testes::ProcessoDriver driver({}, ambiente, (a.dir / "driver.log").string());
    int id = 0;
    auto pedir = [&](const char* cmd, nlohmann::json args) {
        driver.enviar(nlohmann::json{{"id", ++id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return driver.ler_resposta().value("ok", nlohmann::json());
    };
    auto esperar = [&](const char* cmd, const char* chave, const char* valor) {
        for (int i = 0; i < 100; ++i) {
            if (pedir(cmd, nlohmann::json::object()).value(chave, "") == valor) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error(std::string(cmd) + " não chegou a " + valor);
    };
    pedir("sip_conectar", {{"conta",
                            {{"servidor", "127.0.0.1"}, {"porta", a.kam.porta()}, {"usuario", "7001"},
                             {"senha", a.kam.opcoes().senha}, {"dominio", "pbx.test"}, {"expira", 300},
                             {"transporte", "udp"}, {"auth_usuario", nullptr}}}});
    esperar("sip_estado", "estado", "registrado");
    std::this_thread::sleep_for(aquecimento);
    contar_memoria(estado, "nosso", "ocioso", bench::medir_memoria(driver.pid()));
    for (int k = 1; k <= chamadas; ++k) {
        pedir("tui_discar", {{"numero", "7002"}});
        esperar("tui_estado_chamada", "fase", "em_chamada");
        if (k == 1) {
            std::this_thread::sleep_for(aquecimento);
            const double c0 = bench::segundos_cpu_de(driver.pid());
            std::this_thread::sleep_for(segundos);
            const double c1 = bench::segundos_cpu_de(driver.pid());
            contar_memoria(estado, "nosso", "chamada", bench::medir_memoria(driver.pid()));
            estado.counters["nosso_cpu_pct"] = 100 * (c1 - c0) / segundos.count();
        } else if (k == chamadas) {
            std::this_thread::sleep_for(aquecimento);
            contar_memoria(estado, "nosso", "ultima", bench::medir_memoria(driver.pid()));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (pedir("tui_estado_chamada", nlohmann::json::object()).value("fase", "") != "em_chamada")
            estado.SkipWithError("a chamada não durou a medida");
        pedir("tui_desligar", nlohmann::json::object());
        // A próxima só depois de o estado sair da chamada (a tela volta ao discador).
        for (int i = 0; i < 100; ++i) {
            const auto fase = pedir("tui_estado_chamada", nlohmann::json::object()).value("fase", "");
            if (fase != "em_chamada" && fase != "encerrada") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace

// Uma rodada: o nosso processo e o baresip (com os dispositivos e só com arquivos), cada um
// registrado e ocioso por um instante (memória ociosa) e depois numa chamada ao 7002 pelo
// kamailio, com os dispositivos virtuais (CPU durante S s, memória no fim). As rodadas alternam
// quem vai primeiro.
void BM_ProcessoNumaChamada(benchmark::State& estado) {
    const auto segundos = std::chrono::seconds(estado.range(0));
    const int chamadas = static_cast<int>(estado.range(1));
    // Aquecimento antes de cada medida: o registro assenta, a mídia e o som entram em regime.
    const auto aquecimento = std::min<std::chrono::seconds>(std::chrono::seconds(3), segundos + std::chrono::seconds(1));
    for (auto _ : estado) {
        Arranjo a(2 * chamadas * (segundos + aquecimento + std::chrono::seconds(2)) + std::chrono::seconds(15));
        auto baresip = [&] {
            medir_baresip(estado, a, "baresip", std::nullopt, segundos, aquecimento, chamadas);
            medir_baresip(estado, a, "baresip_arquivo", a.dir / "silencio.wav", segundos, aquecimento, chamadas);
        };
        if (bench::nosso_primeiro()) {
            medir_nosso(estado, a, segundos, aquecimento, chamadas);
            baresip();
        } else {
            baresip();
            medir_nosso(estado, a, segundos, aquecimento, chamadas);
        }
        auto& c = estado.counters;
        if (chamadas > 1) c["razao_pss_ultima"] = c["nosso_pss_ultima_mib"] / c["baresip_pss_ultima_mib"];
        c["razao_pss_chamada"] = c["nosso_pss_chamada_mib"] / c["baresip_pss_chamada_mib"];
        c["razao_privada_chamada"] = c["nosso_privada_chamada_mib"] / c["baresip_privada_chamada_mib"];
        c["razao_pss_ocioso"] = c["nosso_pss_ocioso_mib"] / c["baresip_pss_ocioso_mib"];
        c["razao_cpu"] = c["nosso_cpu_pct"] / c["baresip_cpu_pct"];
    }
}

BENCHMARK(BM_ConviteKamailioBaresip)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConviteDoBaresip)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
// A fumaça: uma rodada curta. As medidas: cinco rodadas alternadas, com mínimo, mediana e máximo.
BENCHMARK(BM_ProcessoNumaChamada)->Args({1, 2})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ProcessoNumaChamada)
    ->Args({10, 5})
    ->Args({60, 1})
    ->Apply(bench::cinco_rodadas)
    ->Unit(benchmark::kSecond);
