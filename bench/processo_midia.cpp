// A mídia do processo sem janela inteiro (brivo-tui-comandos) numa chamada de verdade, medida de
// fora, contra um baresip no mesmo papel (rode dentro de scripts/servicos-de-teste.sh). Quem
// liga registra como 7001 no kamailio de chamadas e liga para o 7002, um par do benchmark
// (par_de_midia.hpp) que atende e fala RTP por conta própria; o microfone e o alto-falante de
// quem liga são os dispositivos virtuais do PulseAudio dos testes (o baresip pelo ALSA →
// PulseAudio). O nosso pede tempo real ao rtkit de um D-Bus do sistema do benchmark, como numa
// área de trabalho. Numa rodada, os dois um depois do outro (a ordem alterna entre as rodadas):
//   BM_MidiaDoProcesso/N/C/R   N cliques em cada sentido, um a cada 500 ms, ao mesmo tempo:
//                              num pacote do par → monitor do alto-falante virtual (rede_alto) e
//                              no microfone virtual → primeiro pacote que o par recebe com ele
//                              (mic_rede), p50 e p95; e o desvio padrão do intervalo entre os
//                              pacotes que chegam ao par (ritmo). C = 1: com o dobro dos núcleos
//                              do taskset em laços ocupados durante a medida. R = 0: sem o rtkit
//                              (a thread da chamada fica comum, como numa máquina sem ele).
//   BM_DerivaDoProcesso/S/P    S s de chamada com o relógio do par P ppm adiantado: a latência
//                              rede → alto-falante dos cliques no começo e no fim. Recebidos −
//                              tocados é o que espera entre a rede e o alto-falante, e cresce
//                              com essa latência: o crescimento, em ms e em quadros de 20 ms, ao
//                              lado do que a deriva do par explicaria sem correção nenhuma.
// As rodadas curtas (/2/1/1 e /4/100) são a fumaça; as medidas: /20/0/1, /20/1/1 e /20/1/0 em
// cinco rodadas (mín., mediana, máx.) e /600/100 numa.
#include "apoio/baresip.hpp"
#include "baresip_chamador.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/rtkit.hpp"
#include "driver/processo_driver.hpp"
#include "medidas_processo.hpp"
#include "par_de_midia.hpp"
#include "rodadas.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

using namespace brivo;
using namespace brivo::bench;
using namespace std::chrono_literals;

namespace {

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

/// Quem liga: o nosso driver ou o baresip, registrado como 7001 e com o som nos dispositivos
/// virtuais.
class Chamador {
public:
    virtual ~Chamador() = default;
    /// Liga para o 7002; volta quando quem liga diz que a chamada começou.
    virtual void discar() = 0;
    /// Desliga e confirma que a chamada durou até aqui.
    virtual bool desligar() = 0;
    virtual std::string log() const = 0;
};

class DriverChamador : public Chamador {
public:
    DriverChamador(const teste::Kamailio& kam, const std::filesystem::path& dir, const std::string& barramento)
        : arquivo_log_(dir / "driver.log"), driver_({}, ambiente(barramento), arquivo_log_.string()) {
        pedir("sip_conectar", {{"conta",
                                {{"servidor", "127.0.0.1"}, {"porta", kam.porta()}, {"usuario", "7001"},
                                 {"senha", kam.opcoes().senha}, {"dominio", "pbx.test"}, {"expira", 300},
                                 {"transporte", "udp"}, {"auth_usuario", nullptr}}}});
        esperar("sip_estado", "estado", "registrado");
    }
    void discar() override {
        pedir("tui_discar", {{"numero", "7002"}});
        esperar("tui_estado_chamada", "fase", "em_chamada");
    }
    bool desligar() override {
        const bool durou = pedir("tui_estado_chamada", nlohmann::json::object()).value("fase", "") == "em_chamada";
        pedir("tui_desligar", nlohmann::json::object());
        return durou;
    }
    std::string log() const override { return teste::ler_arquivo(arquivo_log_); }

private:
    static std::map<std::string, std::optional<std::string>> ambiente(const std::string& barramento) {
        std::map<std::string, std::optional<std::string>> a;
        for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) a[v] = std::nullopt;
        a["DBUS_SYSTEM_BUS_ADDRESS"] = barramento;
        return a;
    }
    nlohmann::json pedir(const char* cmd, nlohmann::json args) {
        driver_.enviar(nlohmann::json{{"id", ++id_}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return driver_.ler_resposta().value("ok", nlohmann::json());
    }
    void esperar(const char* cmd, const char* chave, const char* valor) {
        for (int i = 0; i < 100; ++i) {
            if (pedir(cmd, nlohmann::json::object()).value(chave, "") == valor) return;
            std::this_thread::sleep_for(100ms);
        }
        throw std::runtime_error(fmt::format("{} não chegou a {}:\n{}", cmd, valor, log()));
    }

    std::filesystem::path arquivo_log_;
    testes::ProcessoDriver driver_;
    int id_ = 0;
};

/// O baresip no papel do nosso, com o microfone e o alto-falante nos dispositivos virtuais.
class BaresipAoTelefone : public Chamador {
public:
    BaresipAoTelefone(const teste::Kamailio& kam, std::chrono::seconds vida)
        : baresip_(kam, std::nullopt, vida, "bench-midia-baresip"), ctrl_(baresip_.porta_ctrl()), kam_(kam.porta()) {}
    void discar() override {
        ctrl_.mandar("dial", fmt::format("sip:7002@127.0.0.1:{}", kam_));
        if (!ctrl_.esperar("\"CALL_ESTABLISHED\"")) throw std::runtime_error("baresip não completou:\n" + log());
    }
    bool desligar() override {
        ctrl_.mandar("hangup", "");
        // Um CALL_CLOSED antes do hangup seria a chamada caindo no meio da medida.
        const bool caiu = ctrl_.ja_lido("\"CALL_CLOSED\"");
        ctrl_.esperar("\"CALL_CLOSED\"");
        return !caiu;
    }
    std::string log() const override { return baresip_.log(); }

private:
    BaresipChamador baresip_;
    ControleBaresip ctrl_;
    std::uint16_t kam_;
};

/// Um fluxo pa_simple de 8 kHz mono s16 com buffers de ~10 ms (gravação: fragmentos de 5 ms).
pa_simple* abrir_simples(bool gravar, const char* dispositivo) {
    pa_sample_spec amostragem{PA_SAMPLE_S16LE, 8000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 160;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 80;
    int erro = 0;
    auto* s = pa_simple_new(nullptr, "brivo-bench", gravar ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK, dispositivo,
                            "medicao", &amostragem, nullptr, &attr, &erro);
    if (!s) throw std::runtime_error("pa_simple_new");
    return s;
}

/// Os instrumentos dos dois dispositivos virtuais, em threads de tempo real enquanto o objeto
/// vive: toca silêncio no microfone com um clique a cada 500 ms (anotando no par quando cada um
/// chega ao dispositivo) e grava o monitor do alto-falante, casando cada clique ouvido com o
/// último que o par mandou. Cada clique ouvido: (segundos desde o início, latência em ms).
class Ouvido {
public:
    explicit Ouvido(ParRtp& par) : par_(par) {
        microfone_ = std::thread([this] { tocar_microfone(); });
        alto_falante_ = std::thread([this] { gravar_alto_falante(); });
    }
    ~Ouvido() { parar(); }
    void parar() {
        fim_ = true;
        if (microfone_.joinable()) microfone_.join();
        if (alto_falante_.joinable()) alto_falante_.join();
    }
    /// Esvazia o que foi ouvido até agora.
    std::vector<std::pair<double, double>> colher() {
        std::lock_guard l(m_);
        return std::exchange(ouvidos_, {});
    }
    std::size_t ouvidos() {
        std::lock_guard l(m_);
        return ouvidos_.size();
    }
    bool tempo_real() const { return tempo_real_; }

private:
    void tocar_microfone() {
        if (!thread_em_tempo_real()) tempo_real_ = false;
        auto* s = abrir_simples(false, "mic_virtual");
        std::vector<std::int16_t> bloco(80);  // 10 ms
        for (int n = 1; !fim_; ++n) {
            const bool clique = n % 50 == 0;
            std::fill(bloco.begin(), bloco.end(), clique ? 20000 : 0);
            int erro = 0;
            const auto atraso = pa_simple_get_latency(s, &erro);
            const auto agora = relogio::now();
            pa_simple_write(s, bloco.data(), bloco.size() * 2, &erro);
            // O bloco escrito agora chega ao dispositivo depois do que ainda espera no buffer.
            if (clique) par_.clique_no_microfone = (agora + std::chrono::microseconds(atraso)).time_since_epoch().count();
        }
        pa_simple_free(s);
    }
    void gravar_alto_falante() {
        if (!thread_em_tempo_real()) tempo_real_ = false;
        auto* s = abrir_simples(true, "alto_virtual.monitor");
        std::vector<std::int16_t> bloco(40);  // 5 ms
        while (!fim_) {
            int erro = 0;
            pa_simple_read(s, bloco.data(), bloco.size() * 2, &erro);
            const auto agora = relogio::now();
            const auto atraso = pa_simple_get_latency(s, &erro);
            const auto i = std::find_if(bloco.begin(), bloco.end(), [](std::int16_t v) { return std::abs(v) > 8000; });
            const auto t = par_.clique_enviado.load();
            if (i == bloco.end() || t == 0) continue;
            // A amostra i tocou `atraso` antes da leitura, menos o que veio depois dela no bloco.
            const auto depois = std::chrono::microseconds((bloco.end() - i) * 125);
            const auto tocou = agora - std::chrono::microseconds(atraso) - depois;
            const auto enviado = relogio::time_point(relogio::duration(t));
            par_.clique_enviado = 0;
            std::lock_guard l(m_);
            ouvidos_.emplace_back(std::chrono::duration<double>(enviado - inicio_).count(),
                                  std::chrono::duration<double, std::milli>(tocou - enviado).count());
        }
        pa_simple_free(s);
    }

    ParRtp& par_;
    const relogio::time_point inicio_ = relogio::now();
    std::atomic<bool> fim_{false};
    std::atomic<bool> tempo_real_{true};
    std::mutex m_;
    std::vector<std::pair<double, double>> ouvidos_;
    std::thread microfone_, alto_falante_;
};

/// O kamailio de chamadas, o 7002 do benchmark e o barramento do sistema com o rtkit, por rodada.
struct Arranjo {
    explicit Arranjo(std::chrono::seconds vida, bool com_rtkit = true) : kam(opcoes(vida)), sip(kam, rtp.porta()) {
        if (com_rtkit) rtkit.emplace(opcoes_rtkit(vida));
    }
    static teste::OpcoesKamailio opcoes(std::chrono::seconds vida) {
        teste::OpcoesKamailio o;
        o.chamadas = true;
        o.vida = vida;
        // O registro do par vale a medida inteira: ele não renova.
        o.max_expires = 3600;
        return o;
    }
    static teste::OpcoesRtkit opcoes_rtkit(std::chrono::seconds vida) {
        teste::OpcoesRtkit o;
        o.vida = vida;
        return o;
    }
    bool tempo_real() const { return rtkit && rtkit->pronto(); }
    std::string barramento() const { return tempo_real() ? rtkit->endereco() : teste::endereco_sem_barramento(); }

    teste::Kamailio kam;
    std::optional<teste::RtkitPrivado> rtkit;
    ParRtp rtp;
    ParSip sip;
    std::filesystem::path dir = teste::diretorio_de_par("bench-midia");
};

std::unique_ptr<Chamador> chamador(std::string_view quem, Arranjo& a, std::chrono::seconds vida) {
    if (quem == "nosso") return std::make_unique<DriverChamador>(a.kam, a.dir, a.barramento());
    return std::make_unique<BaresipAoTelefone>(a.kam, vida);
}

/// Liga de `quem` para o par e começa o RTP dele (`ppm` adiantado); `medir` roda com a chamada
/// estabelecida, e a chamada desliga depois. Uma chamada que não completou ou caiu no meio marca
/// a rodada com erro.
template <class Medir>
void numa_chamada(benchmark::State& estado, Arranjo& a, std::string_view quem, int ppm, std::chrono::seconds vida,
                  Medir&& medir) {
    // Uma falha de um lado não leva as medidas do outro: a rodada segue, marcada com o erro.
    try {
        auto c = chamador(quem, a, vida);
        c->discar();
        const auto destino = a.sip.esperar_chamada(10s);
        if (!destino) throw std::runtime_error(fmt::format("o par não recebeu a chamada:\n{}", c->log()));
        a.rtp.comecar(*destino, ppm);
        medir();
        a.rtp.parar();
        if (!c->desligar()) throw std::runtime_error("a chamada não durou a medida");
    } catch (const std::exception& e) {
        a.rtp.parar();
        estado.SkipWithError(fmt::format("{}: {}", quem, e.what()).c_str());
    }
}

/// Os contadores de `quem` também no stderr assim que medidos: uma rodada longa que falha
/// depois ainda deixa as medidas do lado que terminou.
void anotar(benchmark::State& estado, std::string_view quem) {
    for (const auto& [nome, contador] : estado.counters)
        if (nome.starts_with(quem)) fmt::print(stderr, "{} = {:.2f}\n", nome, contador.value);
}

double desvio_padrao(const std::vector<relogio::time_point>& chegadas, double& maior_ms) {
    std::vector<double> intervalos;
    for (std::size_t i = 1; i < chegadas.size(); ++i)
        intervalos.push_back(std::chrono::duration<double, std::milli>(chegadas[i] - chegadas[i - 1]).count());
    if (intervalos.empty()) return 0;
    const double media = std::accumulate(intervalos.begin(), intervalos.end(), 0.0) / static_cast<double>(intervalos.size());
    double soma = 0;
    for (double x : intervalos) soma += (x - media) * (x - media);
    maior_ms = *std::max_element(intervalos.begin(), intervalos.end());
    return std::sqrt(soma / static_cast<double>(intervalos.size()));
}

/// Os dois lados de uma rodada, na ordem que alterna a cada rodada.
std::vector<std::string_view> ordem_da_rodada() {
    return bench::nosso_primeiro() ? std::vector<std::string_view>{"nosso", "baresip"}
                                   : std::vector<std::string_view>{"baresip", "nosso"};
}

}  // namespace

void BM_MidiaDoProcesso(benchmark::State& estado) {
    const auto cliques = static_cast<std::size_t>(estado.range(0));
    const bool com_carga = estado.range(1) != 0;
    const bool com_rtkit = estado.range(2) != 0;
    const auto aquecimento = cliques <= 5 ? 1s : 3s;
    const auto prazo = std::chrono::seconds(cliques) + 20s;
    const auto vida = prazo * 2 + 60s;
    for (auto _ : estado) {
        Arranjo a(vida, com_rtkit);
        estado.counters["rtkit"] = a.tempo_real();
        for (auto quem : ordem_da_rodada()) {
            numa_chamada(estado, a, quem, 0, vida, [&] {
                std::this_thread::sleep_for(aquecimento);
                std::optional<CargaCpu> carga;
                if (com_carga) carga.emplace(2 * nucleos_disponiveis(), vida);
                Ouvido ouvido(a.rtp);
                // O primeiro clique de cada lado pode ter saído antes de o instrumento do outro
                // lado existir: descartado.
                std::this_thread::sleep_for(600ms);
                ouvido.colher();
                a.rtp.colher();
                a.rtp.medindo = true;
                const auto limite = relogio::now() + prazo;
                while ((ouvido.ouvidos() < cliques || a.rtp.cliques_na_rede() < cliques) && relogio::now() < limite)
                    std::this_thread::sleep_for(50ms);
                a.rtp.medindo = false;
                ouvido.parar();
                carga.reset();
                const auto rede = a.rtp.colher();
                std::vector<double> rede_alto;
                for (const auto& [_, ms] : ouvido.colher()) rede_alto.push_back(ms);
                if (rede_alto.size() < cliques || rede.microfone_rede_ms.size() < cliques)
                    estado.SkipWithError(fmt::format("{}: {} cliques ouvidos no alto-falante e {} na rede, de {}", quem,
                                                     rede_alto.size(), rede.microfone_rede_ms.size(), cliques)
                                             .c_str());
                auto& c = estado.counters;
                c[fmt::format("{}_rede_alto_p50_ms", quem)] = percentil(rede_alto, 0.5);
                c[fmt::format("{}_rede_alto_p95_ms", quem)] = percentil(rede_alto, 0.95);
                c[fmt::format("{}_mic_rede_p50_ms", quem)] = percentil(rede.microfone_rede_ms, 0.5);
                c[fmt::format("{}_mic_rede_p95_ms", quem)] = percentil(rede.microfone_rede_ms, 0.95);
                double maior = 0;
                c[fmt::format("{}_ritmo_desvio_ms", quem)] = desvio_padrao(rede.chegadas, maior);
                c[fmt::format("{}_ritmo_max_ms", quem)] = maior;
                c["instrumentos_tempo_real"] = ouvido.tempo_real() && a.rtp.tempo_real;
                anotar(estado, quem);
            });
        }
    }
}

void BM_DerivaDoProcesso(benchmark::State& estado) {
    const auto segundos = std::chrono::seconds(estado.range(0));
    const int ppm = static_cast<int>(estado.range(1));
    const auto aquecimento = segundos < 60s ? 1s : 10s;
    // As janelas do começo e do fim: um minuto (120 cliques) nas medidas longas.
    const double janela = std::min(60.0, static_cast<double>(segundos.count()) / 3);
    const auto vida = segundos + aquecimento + 120s;
    for (auto _ : estado) {
        Arranjo a(2 * vida);
        for (auto quem : ordem_da_rodada()) {
            numa_chamada(estado, a, quem, ppm, vida, [&] {
                std::this_thread::sleep_for(aquecimento);
                Ouvido ouvido(a.rtp);
                std::this_thread::sleep_for(segundos);
                ouvido.parar();
                std::vector<double> comeco, fim, todos;
                const auto ouvidos = ouvido.colher();
                for (const auto& [t, ms] : ouvidos) {
                    if (t >= 0.6 && t < 0.6 + janela) comeco.push_back(ms);
                    if (t >= static_cast<double>(segundos.count()) - janela) fim.push_back(ms);
                    todos.push_back(ms);
                }
                if (comeco.empty() || fim.empty())
                    estado.SkipWithError(fmt::format("{}: nenhum clique ouvido no começo ou no fim", quem).c_str());
                auto& c = estado.counters;
                const double inicio_ms = percentil(comeco, 0.5), fim_ms = percentil(fim, 0.5);
                c[fmt::format("{}_latencia_comeco_ms", quem)] = inicio_ms;
                c[fmt::format("{}_latencia_fim_ms", quem)] = fim_ms;
                c[fmt::format("{}_latencia_max_ms", quem)] = todos.empty() ? 0 : maximo(todos);
                c[fmt::format("{}_crescimento_ms", quem)] = fim_ms - inicio_ms;
                c[fmt::format("{}_crescimento_quadros", quem)] = (fim_ms - inicio_ms) / 20;
                // Nas medidas longas, a mediana de cada minuto: o caminho entre o começo e o fim
                // (um buffer que cresce e é aparado aos saltos, ou que anda devagar e sempre).
                if (segundos >= 120s)
                    for (long m = 0; m < segundos.count() / 60; ++m) {
                        std::vector<double> minuto;
                        for (const auto& [t, ms] : ouvidos)
                            if (t >= 60.0 * static_cast<double>(m) && t < 60.0 * static_cast<double>(m + 1))
                                minuto.push_back(ms);
                        c[fmt::format("{}_latencia_minuto{:02}_ms", quem, m + 1)] = percentil(minuto, 0.5);
                    }
                anotar(estado, quem);
            });
        }
        // Sem correção nenhuma, quem toca no relógio da máquina acumula a diferença inteira.
        estado.counters["deriva_sem_correcao_quadros"] = static_cast<double>(segundos.count()) * ppm / 1e6 / 0.02;
    }
}

// A fumaça: uma rodada curta de cada, com carga.
BENCHMARK(BM_MidiaDoProcesso)->Args({2, 1, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DerivaDoProcesso)->Args({4, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// As medidas: cinco rodadas alternadas, sem e com carga (e com carga sem o rtkit, para ver o que o
// tempo real dá); a deriva de dez minutos numa rodada.
BENCHMARK(BM_MidiaDoProcesso)
    ->Args({20, 0, 1})
    ->Args({20, 1, 1})
    ->Args({20, 1, 0})
    ->Apply(cinco_rodadas)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DerivaDoProcesso)->Args({600, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
