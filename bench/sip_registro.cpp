// Ida e volta de um REGISTER contra um kamailio em 127.0.0.1 (401 com desafio, REGISTER com
// Authorization, 200), para comparar com outros agentes.
//   BM_RegistroKamailio      a pilha sozinha, aquecida: mediana_us e p99_us.
//   BM_RegistroDoProcesso    o processo sem janela inteiro (brivo-tui-comandos) e um baresip,
//                            alternados, cada um novo a cada rodada, vistos no fio por um
//                            revezador (bench/revezador_sip.hpp): o primeiro registro do processo
//                            (frio) e o segundo, de uma conta aberta de novo no mesmo processo
//                            (quente: no nosso, sip_conectar com outra conta; no baresip, uanew). Do
//                            primeiro REGISTER ao 200 e a perna do cliente (do 401 ao REGISTER com
//                            a resposta), em ms, e as razões nosso / baresip. Cinco rodadas (mín.,
//                            mediana, máx.); a fumaça faz uma.
#include "apoio/kamailio.hpp"
#include "baresip_chamador.hpp"
#include "driver/processo_driver.hpp"
#include "nucleo/runtime.hpp"
#include "revezador_sip.hpp"
#include "rodadas.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

using namespace brivo;
using namespace brivo::sip::pilha;

namespace {

void registrar_uma_vez(nucleo::Runtime& rt, ClienteRegistro& c, const UriSip& aor) {
    auto f = asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<std::optional<int>> {
            auto r = co_await c.registrar(aor, 300);
            co_return r.ok() ? std::optional<int>(r->status) : std::nullopt;
        },
        asio::use_future);
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready || f.get() != 200)
        throw std::runtime_error("REGISTER sem 200");
}

void BM_RegistroKamailio(benchmark::State& estado) {
    auto protocolo = static_cast<Protocolo>(estado.range(0));
    teste::Kamailio kam;
    nucleo::Runtime rt(2, 1);
    auto ip = asio::ip::make_address("127.0.0.1");
    std::shared_ptr<Transporte> t;
    if (protocolo == Protocolo::udp) {
        t = *abrir_udp(rt.executor(), ip);
    } else {
        auto f = asio::co_spawn(
            rt.executor(),
            [&]() -> asio::awaitable<std::shared_ptr<Transporte>> {
                auto r = co_await conectar_tcp(rt.executor(), {ip, kam.porta()});
                co_return r.ok() ? *r : nullptr;
            },
            asio::use_future);
        t = f.get();
    }
    OpcoesEndpoint o;
    o.allow = {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY"};
    auto ep = Endpoint::criar(rt.executor(), o, t, {protocolo, ip, kam.porta()});
    auto laco = asio::co_spawn(rt.executor(), ep->executar(), asio::use_future);
    ClienteRegistro cliente(ep, CredencialDigest{"7001", kam.opcoes().senha, std::nullopt});
    cliente.definir_contato(ep->contato("7001"));
    auto aor = montar_uri_sip("7001", "pbx.test", std::nullopt, Protocolo::udp);
    registrar_uma_vez(rt, cliente, aor);  // aquecimento

    std::vector<double> tempos;
    for (auto _ : estado) {
        auto inicio = std::chrono::steady_clock::now();
        registrar_uma_vez(rt, cliente, aor);
        tempos.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - inicio).count());
    }
    std::sort(tempos.begin(), tempos.end());
    if (!tempos.empty()) {
        estado.counters["mediana_us"] = tempos[tempos.size() / 2];
        estado.counters["p99_us"] = tempos[std::min(tempos.size() - 1, tempos.size() * 99 / 100)];
    }
    ep->fechar();
    laco.wait_for(std::chrono::seconds(5));
    rt.parar();
}

void anotar_registro(benchmark::State& estado, std::string_view nome, std::optional<bench::RevezadorSip::Registro> r) {
    if (!r) throw std::runtime_error(fmt::format("registro {} não passou pelo revezador", nome));
    estado.counters[fmt::format("{}_ms", nome)] = r->total_ms;
    estado.counters[fmt::format("{}_cliente_ms", nome)] = r->cliente_ms;
}

void medir_nosso(benchmark::State& estado, const teste::Kamailio& kam, const std::filesystem::path& dir) {
    bench::RevezadorSip revezador(kam.porta());
    std::map<std::string, std::optional<std::string>> ambiente;
    for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) ambiente[v] = std::nullopt;
    testes::ProcessoDriver driver({}, ambiente, (dir / "driver.log").string());
    int id = 0;
    // O domínio é o IP, como na conta do baresip: um nome que o kamailio não conhece lhe custaria
    // uma consulta de DNS no primeiro pedido, que não é do cliente.
    nlohmann::json conta{{"servidor", "127.0.0.1"}, {"porta", revezador.porta()}, {"usuario", "7001"},
                         {"senha", kam.opcoes().senha}, {"dominio", "127.0.0.1"}, {"expira", 300},
                         {"transporte", "udp"}, {"auth_usuario", nullptr}};
    for (std::size_t n : {0u, 1u}) {
        // A segunda é outra conta, como a do baresip: a mesma conta de uma sessão registrada
        // continua nela, sem REGISTER novo.
        if (n == 1) conta["usuario"] = "7003";
        driver.enviar(nlohmann::json{{"id", ++id}, {"cmd", "sip_conectar"}, {"args", {{"conta", conta}}}}.dump());
        // A resposta só é lida depois do registro, como a do uanew do baresip: lida antes, a
        // thread deste processo acordava no meio da troca, na CPU do nosso (quem a acorda a
        // puxa para a sua), e a perna do cliente pagava os caches que ela sujava.
        anotar_registro(estado, n == 0 ? "nosso_frio" : "nosso_quente", revezador.esperar(n));
        driver.ler_resposta();
    }
    if (std::getenv("BRIVO_REVEZADOR_LOG")) std::fputs(revezador.descrever().c_str(), stderr);
}

void medir_baresip(benchmark::State& estado, const teste::Kamailio& kam) {
    bench::RevezadorSip revezador(kam.porta());
    bench::BaresipChamador baresip(kam, std::nullopt, std::chrono::seconds(120), "bench-registro", revezador.porta());
    anotar_registro(estado, "baresip_frio", revezador.esperar(0));
    bench::ControleBaresip ctrl(baresip.porta_ctrl());
    ctrl.mandar("uanew", fmt::format("<sip:7003@127.0.0.1:{}>;auth_pass={};regint=300", revezador.porta(),
                                     kam.opcoes().senha));
    anotar_registro(estado, "baresip_quente", revezador.esperar(1));
    if (std::getenv("BRIVO_REVEZADOR_LOG")) std::fputs(revezador.descrever().c_str(), stderr);
}

}  // namespace

// Uma rodada: o nosso processo e o baresip, cada um novo, registrando pelo revezador; as
// rodadas alternam quem vai primeiro.
void BM_RegistroDoProcesso(benchmark::State& estado) {
    teste::Kamailio kam;
    const auto dir = teste::diretorio_de_par("bench-registro");
    // O kamailio só chega ao seu ritmo depois de algumas dezenas de pedidos: o primeiro de cada
    // processo filho demora dezenas de ms, e os seguintes ainda copiam páginas que ele herdou do
    // pai (com um registro de cada lado antes, a perna do 200 de quem registrava primeiro na
    // rodada saía o dobro da do outro). Quatro de cada um antes, fora da medida (os contadores
    // são escritos de novo pelas rodadas).
    for (int i = 0; i < 4; ++i) {
        medir_nosso(estado, kam, dir);
        medir_baresip(estado, kam);
    }
    for (auto _ : estado) {
        if (bench::nosso_primeiro()) {
            medir_nosso(estado, kam, dir);
            medir_baresip(estado, kam);
        } else {
            medir_baresip(estado, kam);
            medir_nosso(estado, kam, dir);
        }
    }
    auto& c = estado.counters;
    for (const char* q : {"frio", "quente"}) {
        c[fmt::format("razao_{}", q)] = c[fmt::format("nosso_{}_ms", q)] / c[fmt::format("baresip_{}_ms", q)];
        c[fmt::format("razao_{}_cliente", q)] =
            c[fmt::format("nosso_{}_cliente_ms", q)] / c[fmt::format("baresip_{}_cliente_ms", q)];
    }
}

BENCHMARK(BM_RegistroKamailio)
    ->Arg(static_cast<int>(Protocolo::udp))
    ->Arg(static_cast<int>(Protocolo::tcp))
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// O argumento é o número de rodadas. A fumaça: uma. A medida: cinco, com mínimo, mediana e máximo.
BENCHMARK(BM_RegistroDoProcesso)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegistroDoProcesso)
    ->Arg(5)
    ->Apply(bench::cinco_rodadas)
    ->Unit(benchmark::kMillisecond);
