// Ida e volta de um REGISTER contra um kamailio em 127.0.0.1 (401 com desafio, REGISTER com
// Authorization, 200), para comparar com outros agentes. Contadores: mediana_us e p99_us.
#include "apoio/kamailio.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <optional>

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

}  // namespace

BENCHMARK(BM_RegistroKamailio)
    ->Arg(static_cast<int>(Protocolo::udp))
    ->Arg(static_cast<int>(Protocolo::tcp))
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
