// A tarefa de registro contra o kamailio, no próprio processo e com o tempo do agente em escala
// (um "segundo" de 100 ms): o prazo de 12 s vira 1,2 s, o recuo de 5 s vira 0,5 s.
#include "sip/registro/registro.hpp"

#include "apoio/kamailio.hpp"
#include "diagnostico/anel_log.hpp"
#include "diagnostico/filtro_log.hpp"
#include "diagnostico/filtro_recarregavel.hpp"
#include "nucleo/runtime.hpp"
#include "sip/registro/conectar.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace brivo::sip {
namespace {

using namespace std::chrono_literals;

// Each test drives one real session from its own thread, while the agent runs on the threads of
// runtime_. The log ring is held by reference and not owned here, so the log checks work from a
// start mark instead of an empty ring.
class RegistroEmEscala : public ::testing::Test {
protected:
    RegistroEmEscala() : anel_(diagnostico::iniciar_buffer_log()) {
        diagnostico::substituir_filtro(*diagnostico::FiltroLog::analisar("info,app_tui=debug"));
        // Taken before the test connects anything, so linhas() and contar() leave out what earlier
        // tests wrote to the same ring.
        inicio_log_ = anel_.proximo_id() - 1;
        servicos_.executor = runtime_.executor();
        servicos_.resolver = resolvedor_do_sistema(runtime_.executor());
        // Only the real length of a second shrinks. Log texts and expiry values keep the nominal
        // figures, which is why the tests look for "12s" after waiting 1.2 s.
        servicos_.tempos.segundo = 100ms;
    }
    ~RegistroEmEscala() override {
        // The fixture lets go of the session while the runtime still runs, then stops it. The
        // members are destroyed only after this body ends.
        sessao_.reset();
        runtime_.parar();
    }

    void conectar(std::uint16_t porta, api::TransporteSip t, std::uint32_t expira = 3600) {
        api::ContaSip conta{"127.0.0.1", porta, "7001", "segredo-de-teste", "pbx.test", expira, t, std::nullopt};
        // Com use_future o resultado precisa de construtor padrão; a sessão vem num optional.
        auto partida = [this, conta]() -> asio::awaitable<std::optional<std::shared_ptr<SessaoSip>>> {
            auto r = co_await iniciar_pilha_sip(conta, servicos_);
            // The reason is recorded here because nullopt carries none; the ASSERT_TRUE below then
            // leaves conectar before the empty optional is read.
            if (!r) {
                ADD_FAILURE() << r.erro().exibir();
                co_return std::nullopt;
            }
            co_return *r;
        };
        // The closure is moved into co_spawn, which keeps it alive while the suspended coroutine
        // still reads conta from it. get() blocks the test thread until a runtime thread finishes
        // the work.
        auto r = asio::co_spawn(runtime_.executor(), std::move(partida), asio::use_future).get();
        ASSERT_TRUE(r);
        sessao_ = *r;
    }

    /// Espera o estado satisfazer `aceito` (no relógio real, com folga).
    EstadoRegistro esperar(const std::function<bool(const EstadoRegistro&)>& aceito, std::chrono::milliseconds prazo) {
        // Samples the state every 20 ms, so a state that comes and goes between two samples can be
        // missed. The limit is in real time: 3 s here is 30 scaled seconds.
        auto limite = std::chrono::steady_clock::now() + prazo;
        auto e = sessao_->estado_atual();
        while (!aceito(e) && std::chrono::steady_clock::now() < limite) {
            std::this_thread::sleep_for(20ms);
            e = sessao_->estado_atual();
        }
        // The loop ends on success or on timeout, so the last sample is judged again. The check is
        // not fatal: the caller still gets that state and goes on.
        EXPECT_TRUE(aceito(e)) << forma_log(e);
        return e;
    }
    static bool eh(const EstadoRegistro& e, EstadoRegistro::Tipo t) { return e.tipo == t; }

    std::vector<std::string> linhas() const {
        std::vector<std::string> r;
        for (auto& l : anel_.linhas_desde(inicio_log_)) r.push_back(l.mensagem);
        return r;
    }
    std::size_t contar(std::string_view trecho) const {
        std::size_t n = 0;
        // Adds the comparison as 0 or 1, so this counts lines and not occurrences: a line holding
        // the text twice counts once.
        for (auto& l : linhas()) n += l.find(trecho) != std::string::npos;
        return n;
    }

    diagnostico::BufferLog& anel_;
    std::uint64_t inicio_log_ = 0;
    // Declared before servicos_ and sessao_, and so destroyed after both, since they use its
    // executor.
    nucleo::Runtime runtime_{2, 1};
    ServicosSip servicos_;
    std::shared_ptr<SessaoSip> sessao_;
};

TEST_F(RegistroEmEscala, CentralMudaPorUdpRecuaEPassaAFalhaNaSegundaTentativa) {
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.modo = teste::ModoKamailio::silencioso;
    teste::Kamailio kam(opcoes_kam);
    conectar(kam.porta(), api::TransporteSip::udp);
    // Primeira tentativa: 1,2 s sem resposta; o estado segue conectando durante o recuo.
    std::this_thread::sleep_for(1500ms);
    // Attempt 1 gives up at about 1.2 s and the pause lasts until about 1.7 s, so 1.5 s falls
    // inside the pause. A first timeout must not be published as a failure.
    EXPECT_EQ(sessao_->estado_atual(), EstadoRegistro::conectando());
    auto texto = "A central em 127.0.0.1:" + std::to_string(kam.porta()) +
                 " não respondeu ao registro por UDP em 12s. Verifique o endereço, a porta e se o firewall libera "
                 "SIP. Se a central só aceita TCP, o pacote UDP é descartado sem resposta: troque o transporte em "
                 "Brivo Tui → Configuração.";
    EXPECT_EQ(contar("[sip] " + texto), 1u);
    EXPECT_EQ(contar("[sip] aguardando 5s antes da tentativa 2"), 1u);
    // Attempt 2 starts near 1.7 s and times out near 2.9 s, well inside this wait, which runs
    // until about 4.5 s.
    auto e = esperar([](auto& e) { return eh(e, EstadoRegistro::Tipo::falha); }, 3s);
    // The published state carries the same text as the log line, without the "[sip] " prefix.
    EXPECT_EQ(e, EstadoRegistro::falha(texto, false));
    EXPECT_EQ(contar("[sip] aguardando 15s antes da tentativa 3"), 1u);
    // Cada tentativa depois de uma queda tem Call-ID novo.
    auto log = kam.log();
    std::set<std::string> call_ids;
    // Cuts from "callid=" to the next space, and the set merges repeated lines of one attempt.
    // Attempt 3 is still about 1.5 s away when the failure shows, so two ids are expected.
    for (auto p = log.find("callid="); p != std::string::npos; p = log.find("callid=", p + 1))
        call_ids.insert(log.substr(p, log.find(' ', p) - p));
    EXPECT_EQ(call_ids.size(), 2u) << log;
}

TEST_F(RegistroEmEscala, ServicoIndisponivelNaRenovacaoMantemORegistro) {
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.max_expires = 60;
    teste::Kamailio kam(opcoes_kam);
    conectar(kam.porta(), api::TransporteSip::tcp, 30);  // abaixo de 60, pede 60
    esperar([](auto& e) { return e == EstadoRegistro::registrado(60); }, 3s);
    // The renewal is set for half of the granted time: 60 / 2 = 30.
    EXPECT_EQ(contar("[sip] registrado por 60s (pedimos 60s), renova em 30s"), 1u);
    ASSERT_TRUE(kam.mudar_modo(teste::ModoKamailio::indisponivel_503));
    // Renova em 30 "segundos" (3 s); o 503 deixa o registro valendo com o que resta dele.
    auto e = esperar([](auto& e) { return eh(e, EstadoRegistro::Tipo::registrado) && e.expira_seg < 60; }, 5s);
    // At the renewal 60 - 30 = 30 seconds remain. The lower bound of 25 allows five scaled
    // seconds, 0.5 s of real time, for the 503 to arrive.
    EXPECT_GE(e.expira_seg, 25u);
    EXPECT_LE(e.expira_seg, 30u);
    // The text stops before the number of seconds, which varies from run to run.
    EXPECT_EQ(contar("[sip] renovação não concluída: Central indisponível no momento. O registro anterior continua "
                     "válido por aproximadamente "),
              1u);
    EXPECT_EQ(contar("[sip] a central recusou o REGISTER"), 0u);
    ASSERT_TRUE(kam.mudar_modo(teste::ModoKamailio::normal));
    // A return to the full 60 proves that a later attempt succeeded, as the state had dropped to
    // 30 or less.
    esperar([](auto& e) { return e == EstadoRegistro::registrado(60); }, 3s);
    EXPECT_EQ(contar("[sip] a central enxerga este cliente como 127.0.0.1"), 1u) << "uma vez só, não a cada renovação";
}

TEST_F(RegistroEmEscala, CancelarNaEsperaDaRenovacaoPublicaDesconectadoSemMandarNada) {
    teste::Kamailio kam;
    conectar(kam.porta(), api::TransporteSip::tcp);
    esperar([](auto& e) { return eh(e, EstadoRegistro::Tipo::registrado); }, 3s);
    // Counts the REGISTER requests in the server's own log, so a request that removes the
    // registration would count too.
    auto registros = [&] {
        auto log = kam.log();
        std::size_t n = 0;
        for (auto p = log.find("REQ REGISTER"); p != std::string::npos; p = log.find("REQ REGISTER", p + 1)) ++n;
        return n;
    };
    auto antes = registros();
    // This copy is taken before the cancellation and is the one polled for the final state.
    auto rx = *sessao_->estado;
    sessao_->cancelamento.cancelar();
    for (int i = 0; i < 100 && rx.atual() != EstadoRegistro::desconectado(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rx.atual(), EstadoRegistro::desconectado());
    // Gives a late REGISTER time to reach the server's log before the second count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(registros(), antes);
}

// O aviso de fim das tarefas só vem depois do cancelamento, e vem: conectar com outra conta espera
// por ele antes de abrir a sessão nova.
TEST_F(RegistroEmEscala, TarefasDaSessaoAvisamQuandoTerminam) {
    teste::Kamailio kam;
    conectar(kam.porta(), api::TransporteSip::udp);
    esperar([](auto& e) { return eh(e, EstadoRegistro::Tipo::registrado); }, 3s);
    // Here cancelado() works as a completion signal: it turns true once the session's tasks have
    // ended. It is a different object from cancelamento, which asks them to end.
    const auto fim = sessao_->tarefas_encerradas;
    // A notice sent too early, with the session still registered, would show up within this pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fim.cancelado());
    sessao_->cancelamento.cancelar();
    for (int i = 0; i < 200 && !fim.cancelado(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fim.cancelado());
}

// ---- resistência: rodado à mão (--gtest_also_run_disabled_tests), fora da CI ----

struct Recursos {
    long rss_kib = 0;
    long threads = 0;
    long fds = 0;
};

// Reads Linux's /proc/self, so the figures cover the test process, where the agent runs.
Recursos medir() {
    Recursos r;
    std::ifstream status("/proc/self/status");
    for (std::string linha; std::getline(status, linha);) {
        // substr(6) skips "VmRSS:"; stol then passes over the blanks and stops at the unit.
        if (linha.rfind("VmRSS:", 0) == 0) r.rss_kib = std::stol(linha.substr(6));
        if (linha.rfind("Threads:", 0) == 0) r.threads = std::stol(linha.substr(8));
    }
    // The listing opens a descriptor of its own and status is still open. Both readings include
    // these two, so they cancel out in the comparison.
    for ([[maybe_unused]] auto& f : std::filesystem::directory_iterator("/proc/self/fd")) ++r.fds;
    return r;
}

// Registrado por TCP com max_expires 60 (renova a cada 30 s) por BRIVO_RESISTENCIA_MIN minutos
// (30 sem a variável): nada cresce e toda renovação sai na hora.
TEST_F(RegistroEmEscala, DISABLED_ResistenciaRegistradoPorTcpComRenovacoes) {
    const char* minutos_env = std::getenv("BRIVO_RESISTENCIA_MIN");
    const auto duracao = std::chrono::minutes(minutos_env ? std::stoi(minutos_env) : 30);
    // Undoes the fixture's scale and has to come before conectar, which passes servicos_ to the
    // stack.
    servicos_.tempos.segundo = 1s;
    teste::OpcoesKamailio opcoes_kam;
    opcoes_kam.max_expires = 60;
    // The server must outlive the measured period; the extra 120 s covers connecting and settling.
    opcoes_kam.vida = std::chrono::duration_cast<std::chrono::seconds>(duracao) + 120s;
    teste::Kamailio kam(opcoes_kam);
    conectar(kam.porta(), api::TransporteSip::tcp, 60);
    esperar([](auto& e) { return e == EstadoRegistro::registrado(60); }, 5s);
    // Lets start-up settle, so its allocations are not taken for growth.
    std::this_thread::sleep_for(2s);
    auto antes = medir();
    std::this_thread::sleep_for(duracao);
    auto depois = medir();
    EXPECT_EQ(sessao_->estado_atual(), EstadoRegistro::registrado(60));

    std::vector<std::uint64_t> instantes;
    for (auto& l : anel_.linhas_desde(inicio_log_))
        if (l.mensagem.find("[sip] registrado por 60s") != std::string::npos) instantes.push_back(l.em);
    // Starting from the extremes lets the first interval replace both values. With fewer than two
    // instants the loop does not run and they stay as they are.
    std::uint64_t menor = ~0ull, maior = 0;
    for (std::size_t i = 1; i < instantes.size(); ++i) {
        auto d = instantes[i] - instantes[i - 1];
        menor = std::min(menor, d);
        maior = std::max(maior, d);
    }
    std::printf("renovações: %zu; intervalo entre 200s: %llu a %llu ms\n", instantes.size() - 1,
                (unsigned long long)menor, (unsigned long long)maior);
    std::printf("RSS %ld → %ld KiB; threads %ld → %ld; descritores %ld → %ld\n", antes.rss_kib, depois.rss_kib,
                antes.threads, depois.threads, antes.fds, depois.fds);
    // The first instant is the initial registration. In 30 minutes 1800 / 30 gives 60, while the
    // initial one plus 60 renewals would give 61, so one may be missing.
    EXPECT_GE(instantes.size(), std::size_t(duracao / 30s));
    EXPECT_GE(menor, 29500u);
    EXPECT_LE(maior, 31500u);
    EXPECT_EQ(depois.threads, antes.threads);
    EXPECT_EQ(depois.fds, antes.fds);
    // Threads and descriptors must match exactly, but resident memory may vary by up to 2 MiB.
    EXPECT_LE(depois.rss_kib, antes.rss_kib + 2048);
}

}  // namespace
}  // namespace brivo::sip
