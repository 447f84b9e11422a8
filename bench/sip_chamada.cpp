// Ida e volta de um INVITE pelo kamailio de chamadas (407 com desafio, INVITE com
// Proxy-Authorization, 200 do baresip registrado como 7002, que atende sozinho); cada chamada
// termina com BYE fora da medida. Contadores: mediana_us e p99_us.
//   BM_ConviteKamailioBaresip    o nosso: do INVITE entregue à pilha até o 200;
//   BM_ConviteDoBaresip          um baresip chamador no mesmo arranjo, para comparar: do comando
//                                dial no ctrl_tcp até o evento CALL_ESTABLISHED.
//   BM_ProcessoNumaChamada/S     CPU e memória residente do processo sem janela inteiro
//                                (brivo-tui-comandos) em S s de uma chamada feita por ele ao
//                                baresip, com o áudio nos dispositivos virtuais (rode dentro de
//                                scripts/servicos-de-teste.sh); na mesma rodada, o mesmo de
//                                um baresip que chama o 7002 pelo mesmo kamailio (áudio de
//                                arquivo; com ALSA→Pulse, ver BM_CpuPorChamada).
#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/sinal_audio.hpp"
#include "driver/processo_driver.hpp"
#include "medidas_processo.hpp"
#include "nucleo/runtime.hpp"
#include "sip/dialogo/camada.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

/// Uma conexão que fica aberta no ctrl_tcp de um baresip: manda comandos e lê os eventos.
class Controle {
public:
    explicit Controle(std::uint16_t porta) : s_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(porta);
        timeval t{0, 100'000};
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        if (::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("ctrl_tcp");
    }
    ~Controle() { ::close(s_); }
    void mandar(const std::string& comando, const std::string& params) {
        const auto json = fmt::format(R"({{"command":"{}","params":"{}","token":"b"}})", comando, params);
        const auto netstring = fmt::format("{}:{},", json.size(), json);
        ::send(s_, netstring.data(), netstring.size(), MSG_NOSIGNAL);
    }
    /// Lê até `trecho` aparecer (consumindo o que veio até ele) ou 10 s passarem.
    bool esperar(const std::string& trecho) {
        const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (auto p = lido_.find(trecho); p != std::string::npos) {
                lido_.erase(0, p + trecho.size());
                return true;
            }
            if (std::chrono::steady_clock::now() > fim) return false;
            char buf[4096];
            const auto n = ::recv(s_, buf, sizeof buf, 0);
            if (n > 0) lido_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int s_;
    std::string lido_;
};

void BM_ConviteDoBaresip(benchmark::State& estado) {
    Arranjo a;
    auto chamador = a.baresip(fmt::format("<sip:7001@127.0.0.1:{}>;auth_pass={};regint=0", a.kam.porta(),
                                          a.kam.opcoes().senha));
    Controle ctrl(chamador->porta_ctrl());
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

}  // namespace

void BM_ProcessoNumaChamada(benchmark::State& estado) {
    const auto segundos = std::chrono::seconds(estado.range(0));
    for (auto _ : estado) {
        Arranjo a(segundos + std::chrono::seconds(15));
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
        pedir("tui_discar", {{"numero", "7002"}});
        esperar("tui_estado_chamada", "fase", "em_chamada");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double c0 = bench::segundos_cpu_de(driver.pid());
        std::this_thread::sleep_for(segundos);
        const double c1 = bench::segundos_cpu_de(driver.pid());
        estado.counters["nosso_cpu_pct"] = 100 * (c1 - c0) / segundos.count();
        estado.counters["nosso_rss_mb"] = bench::rss_mb(driver.pid());
        if (pedir("tui_estado_chamada", nlohmann::json::object()).value("fase", "") != "em_chamada")
            estado.SkipWithError("a chamada não durou a medida");
        pedir("tui_desligar", nlohmann::json::object());

        // O baresip no mesmo papel e no mesmo arranjo: chama o 7002 pelo kamailio e fica na
        // chamada o mesmo tempo (áudio de um arquivo, sem dispositivos).
        auto chamador = a.baresip(fmt::format("<sip:7001@127.0.0.1:{}>;auth_pass={};regint=0", a.kam.porta(),
                                              a.kam.opcoes().senha));
        Controle ctrl(chamador->porta_ctrl());
        ctrl.mandar("dial", fmt::format("sip:7002@127.0.0.1:{}", a.kam.porta()));
        if (!ctrl.esperar("\"CALL_ESTABLISHED\"")) throw std::runtime_error("baresip não completou:\n" + chamador->log());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const pid_t pid = bench::pid_filho(chamador->pid_supervisor(), "baresip");
        if (pid < 0) throw std::runtime_error("pid do baresip");
        const double b0 = bench::segundos_cpu_de(pid);
        std::this_thread::sleep_for(segundos);
        const double b1 = bench::segundos_cpu_de(pid);
        estado.counters["baresip_cpu_pct"] = 100 * (b1 - b0) / segundos.count();
        estado.counters["baresip_rss_mb"] = bench::rss_mb(pid);
        ctrl.mandar("hangup", "");
    }
}

BENCHMARK(BM_ConviteKamailioBaresip)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConviteDoBaresip)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProcessoNumaChamada)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
