/*
 * Checks the shared state of the application, a set of compartments with a lock each, and the one
 * order in which a task may nest those locks so that two tasks can't block each other. The first
 * tests cover the initial state, copies of a handle and the order numbers. The others run
 * coroutines that take locks in given sequences and collect the violations reported, which happens
 * only with BRIVO_DEPURACAO. An OrdemTravas goes with each task and ties its successive locks
 * together.
 */
#include "app/estado_app.hpp"

#include "api/copia_sessao.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brivo::app {
namespace {

using C = Compartimento;

// True only if the lock is free and the compartment holds nothing, so a false result can also mean
// that someone has it locked. The guard is released on return.
template <class T>
bool vazio(Slot<T>& slot) {
    auto guarda = slot.tentar_travar({});
    return guarda && !**guarda;
}

TEST(EstadoApp, ComecaComTudoVazioEDestravado) {
    EstadoApp estado;
    EXPECT_TRUE(vazio(estado.sessao_sip));
    // This one is a bare lock with no content, so being free is all there is to check.
    EXPECT_TRUE(estado.trava_conexao.tentar_travar({}).has_value());
    // A flag read without any lock, unlike the compartments around it.
    EXPECT_FALSE(estado.conectando->load());
    EXPECT_TRUE(vazio(estado.chamada_atual));
    EXPECT_TRUE(vazio(estado.chamada_tocando));
    EXPECT_TRUE(vazio(estado.discagem));
    EXPECT_TRUE(vazio(estado.motivo_encerramento));
    EXPECT_TRUE(vazio(estado.sessao_painel));
    EXPECT_TRUE(vazio(estado.id_registro_chamada));
    EXPECT_TRUE(vazio(estado.contato_atual));
    EXPECT_TRUE(vazio(estado.numero_pendente));
}

TEST(EstadoApp, CopiaDoHandleEOMesmoCompartimento) {
    auto estado = std::make_shared<EstadoApp>();
    // Copies the handle and not the string: both refer to the same content and the same lock.
    Slot<std::string> copia = estado->motivo_encerramento;
    estado.reset();  // o compartimento vive enquanto houver um handle
    {
        auto guarda = copia.tentar_travar({});
        ASSERT_TRUE(guarda);
        **guarda = "Chamada cancelada.";
        EXPECT_FALSE(copia.tentar_travar({})) << "travado pela guarda acima";
    }
    // The guard above is gone, so the attempt succeeds. The temporary guard lives until the end of
    // the statement, so the text is compared while still locked.
    EXPECT_EQ(**copia.tentar_travar({}), "Chamada cancelada.");
}

TEST(EstadoApp, CadaTravaTemONomeDoCampoEAOrdemDeAquisicao) {
    EstadoApp estado;
    // Holds every compartment that has a lock; conectando has none and is checked on its own
    // below. A new compartment needs a row here, or its name and order go untested.
    const std::pair<const nucleo::NivelTrava*, C> niveis[] = {
        {&estado.sessao_sip.nivel(), C::sessao_sip},
        {&estado.trava_conexao.nivel(), C::trava_conexao},
        {&estado.chamada_atual.nivel(), C::chamada_atual},
        {&estado.chamada_tocando.nivel(), C::chamada_tocando},
        {&estado.discagem.nivel(), C::discagem},
        {&estado.motivo_encerramento.nivel(), C::motivo_encerramento},
        {&estado.sessao_painel.nivel(), C::sessao_painel},
        {&estado.id_registro_chamada.nivel(), C::id_registro_chamada},
        {&estado.contato_atual.nivel(), C::contato_atual},
        {&estado.numero_pendente.nivel(), C::numero_pendente},
    };
    for (const auto& [nivel, c] : niveis) {
        EXPECT_EQ(nivel->nome, nome_compartimento(c));
        EXPECT_EQ(nivel->ordem, ordem_da_trava(c)) << nivel->nome;
        // Order 0 means that a compartment takes no part in the check, so a real lock with 0 would
        // be skipped silently.
        EXPECT_GT(nivel->ordem, 0u) << nivel->nome << " ficaria fora da conferência";
    }
    EXPECT_EQ(ordem_da_trava(C::conectando), 0u);
}

// As esperas aninhadas que o aplicativo faz: a de fora precisa vir antes na ordem.
TEST(EstadoApp, OrdemAceitaCadaEsperaAninhadaQueOAplicativoFaz) {
    // Each pair is the lock already held and the one requested under it. For example,
    // sessao_painel has order 7 and id_registro_chamada 8, so the first may be held while the
    // second is taken, but not the reverse.
    const std::pair<C, C> aninhadas[] = {
        {C::trava_conexao, C::sessao_sip},          // conectar
        {C::sessao_sip, C::chamada_atual},          // tocando (ocupado?)
        {C::sessao_sip, C::sessao_painel},          // tocando (quem liga), discar (registro)
        {C::sessao_sip, C::chamada_tocando},        // tocando
        {C::sessao_sip, C::contato_atual},          // discar
        {C::sessao_sip, C::motivo_encerramento},    // discar
        {C::sessao_sip, C::discagem},               // discar
        {C::sessao_sip, C::id_registro_chamada},    // discar, abrindo o registro
        {C::sessao_painel, C::id_registro_chamada}, // abrir registro de chamada
        {C::discagem, C::chamada_atual},            // tarefa da discagem, atendida
    };
    // The comparison is strict: two compartments with equal order would have no defined nesting
    // and fail as well.
    for (const auto& [fora, dentro] : aninhadas)
        EXPECT_LT(ordem_da_trava(fora), ordem_da_trava(dentro))
            << nome_compartimento(fora) << " -> " << nome_compartimento(dentro);
}

#ifdef BRIVO_DEPURACAO
// Collects the reported violations for as long as it lives. The callback is a single global
// setting that keeps a pointer to this object, so use one at a time and don't copy or move it.
struct ViolacoesCapturadas {
    ViolacoesCapturadas() {
        nucleo::definir_ao_violar_ordem([this](const std::string& d) { descricoes.push_back(d); });
    }
    // The destructor body runs before the members are destroyed, so the callback is removed while
    // the vector it writes to still exists.
    ~ViolacoesCapturadas() { nucleo::definir_ao_violar_ordem(nullptr); }
    std::vector<std::string> descricoes;
};
#endif

#ifdef BRIVO_DEPURACAO
// Toma o compartimento com a posse da tarefa; a guarda (de qualquer tipo) vai no ponteiro.
asio::awaitable<std::shared_ptr<void>> tomar(EstadoApp& e, C c, nucleo::OrdemTravas posse) {
    // A shared_ptr<void> remembers how to destroy the real guard. Ten compartments with different
    // guard types can thus share one return type, and dropping the pointer still releases the
    // right lock.
    auto guardar = [](auto guarda) -> std::shared_ptr<void> {
        return std::make_shared<decltype(guarda)>(std::move(guarda));
    };
    switch (c) {
        case C::trava_conexao: co_return guardar(co_await e.trava_conexao.travar(posse));
        case C::sessao_sip: co_return guardar(co_await e.sessao_sip.travar(posse));
        case C::chamada_atual: co_return guardar(co_await e.chamada_atual.travar(posse));
        case C::chamada_tocando: co_return guardar(co_await e.chamada_tocando.travar(posse));
        case C::discagem: co_return guardar(co_await e.discagem.travar(posse));
        case C::motivo_encerramento: co_return guardar(co_await e.motivo_encerramento.travar(posse));
        case C::sessao_painel: co_return guardar(co_await e.sessao_painel.travar(posse));
        case C::id_registro_chamada: co_return guardar(co_await e.id_registro_chamada.travar(posse));
        case C::contato_atual: co_return guardar(co_await e.contato_atual.travar(posse));
        case C::numero_pendente: co_return guardar(co_await e.numero_pendente.travar(posse));
        // There is no lock to take, so this case leaves the switch and returns a null pointer.
        case C::conectando: break;
    }
    co_return nullptr;
}

// Um passo de um caminho: toma o compartimento e o segura até o fim do caminho, ou o solta
// logo (antes do passo seguinte).
struct Passo {
    // The locks are not recursive: a path may name a compartment twice only if the earlier step
    // released it, or the task would wait for itself.
    C compartimento;
    bool segura;
};

// As violações de ordem que percorrer o caminho numa só tarefa relata.
std::vector<std::string> percorrer(std::vector<Passo> caminho) {
    // Created before the task and destroyed after it, so no violation on the path is missed.
    ViolacoesCapturadas violacoes;
    asio::io_context contexto;
    EstadoApp estado;
    // The coroutine uses the locals of percorrer by reference, which holds because run() finishes
    // the task before this function returns.
    auto tarefa = [&]() -> asio::awaitable<void> {
        // One ownership for the whole path. With a new one per step, the check would not know what
        // the earlier steps still hold and would report nothing.
        nucleo::OrdemTravas posse;
        // Kept in the coroutine, so the held locks are released together when the path ends.
        std::vector<std::shared_ptr<void>> seguras;
        for (const auto& passo : caminho) {
            auto guarda = co_await tomar(estado, passo.compartimento, posse);
            if (passo.segura) seguras.push_back(std::move(guarda));
        }
    };
    asio::co_spawn(contexto, tarefa, asio::detached);
    contexto.run();
    return violacoes.descricoes;
}
#endif

// Os caminhos que seguram mais de um compartimento, passo a passo como as chamadas os fazem.
TEST(EstadoApp, CaminhosDasChamadasRespeitamAOrdemConferida) {
#ifndef BRIVO_DEPURACAO
    GTEST_SKIP() << "a conferência da ordem só existe no build de depuração";
#else
    // What counts is what is still held at each step, not the mere sequence. In "discar,
    // registros", id_registro_chamada (8) comes before sessao_painel (7) without a violation,
    // because it is released first; later the painel is held and the id taken under it, which is
    // in order.
    const std::pair<const char*, std::vector<Passo>> caminhos[] = {
        {"conectar", {{C::trava_conexao, true}, {C::sessao_sip, true}}},
        {"discar, o que a anterior deixou", {{C::discagem, true}, {C::chamada_atual, false}}},
        {"discar, tentativa nova",
         {{C::sessao_painel, false}, {C::sessao_sip, true}, {C::contato_atual, false}, {C::discagem, true},
          {C::chamada_atual, true}, {C::motivo_encerramento, false}}},
        {"discar, registros",
         {{C::sessao_sip, true}, {C::id_registro_chamada, false}, {C::sessao_painel, false}, {C::sessao_painel, true},
          {C::id_registro_chamada, false}}},
        {"tarefa da discagem, atendida", {{C::discagem, true}, {C::chamada_atual, true}}},
        {"tarefa da discagem, recusada",
         {{C::discagem, false}, {C::motivo_encerramento, false}, {C::contato_atual, false},
          {C::id_registro_chamada, false}, {C::sessao_painel, true}}},
        {"tocando",
         {{C::chamada_tocando, false}, {C::sessao_sip, true}, {C::chamada_atual, false},
          {C::sessao_painel, false}, {C::chamada_tocando, false}}},
        {"atender", {{C::chamada_tocando, false}, {C::sessao_sip, false}, {C::chamada_atual, false},
                     {C::contato_atual, false}, {C::sessao_painel, true}, {C::id_registro_chamada, false}}},
        {"desligar",
         {{C::discagem, false}, {C::chamada_atual, false}, {C::contato_atual, false},
          {C::motivo_encerramento, false}, {C::id_registro_chamada, false}, {C::sessao_painel, true}}},
        {"estado da chamada",
         {{C::chamada_atual, false}, {C::contato_atual, false}, {C::discagem, false},
          {C::motivo_encerramento, false}}},
        {"transferir", {{C::sessao_sip, false}, {C::chamada_atual, false}, {C::chamada_atual, false}}},
    };
    for (const auto& [nome, caminho] : caminhos) {
        // Each path gets a new state and a new context, so a lock or a violation from one can't
        // affect the next.
        const auto violacoes = percorrer(caminho);
        EXPECT_TRUE(violacoes.empty()) << nome << ": " << (violacoes.empty() ? "" : violacoes.front());
    }

    // A ordem antiga (chamada_atual antes de discagem) seria denunciada aqui.
    const auto invertida = percorrer({{C::chamada_atual, true}, {C::discagem, true}});
    // This also proves that the capture works: without a path that fails, the empty lists above
    // could simply mean that nothing is reported.
    ASSERT_EQ(invertida.size(), 1u);
    EXPECT_NE(invertida[0].find("discagem"), std::string::npos);
#endif
}

TEST(EstadoApp, BuildDeDepuracaoDenunciaTravaTomadaForaDeOrdem) {
#ifndef BRIVO_DEPURACAO
    GTEST_SKIP() << "a conferência da ordem só existe no build de depuração";
#else
    ViolacoesCapturadas violacoes;
    asio::io_context contexto;
    EstadoApp estado;

    // Na ordem: conexão, sessão SIP, painel, id do registro.
    asio::co_spawn(contexto, [&]() -> asio::awaitable<void> {
        // The four locks stay held together until the coroutine ends, each taken with a higher
        // order than the one before.
        nucleo::OrdemTravas posse;
        auto a = co_await estado.trava_conexao.travar(posse);
        auto b = co_await estado.sessao_sip.travar(posse);
        auto c = co_await estado.sessao_painel.travar(posse);
        auto d = co_await estado.id_registro_chamada.travar(posse);
    }, asio::detached);
    contexto.run();
    EXPECT_TRUE(violacoes.descricoes.empty());

    // Fora de ordem: o id do registro antes do painel; o painel antes da sessão SIP.
    contexto.restart();
    // A context that ran out of work stays stopped. Without the restart above, the next run()
    // would return at once and the task would not execute.
    asio::co_spawn(contexto, [&]() -> asio::awaitable<void> {
        nucleo::OrdemTravas posse;
        {
            // The inner block releases both locks at its end. Otherwise the next request for
            // sessao_painel would wait for a lock that this same task holds.
            auto id = co_await estado.id_registro_chamada.travar(posse);
            auto painel = co_await estado.sessao_painel.travar(posse);
        }
        // Nothing is held at this point, so this step is valid; the second violation comes from
        // sessao_sip on the next line.
        auto painel = co_await estado.sessao_painel.travar(posse);
        auto sip = co_await estado.sessao_sip.travar(posse);
    }, asio::detached);
    contexto.run();
    // A violation is reported but the lock is still taken, so the task goes on and both appear, in
    // the order they happened.
    ASSERT_EQ(violacoes.descricoes.size(), 2u);
    EXPECT_NE(violacoes.descricoes[0].find("sessao_painel"), std::string::npos);
    EXPECT_NE(violacoes.descricoes[0].find("id_registro_chamada"), std::string::npos);
    EXPECT_NE(violacoes.descricoes[1].find("sessao_sip"), std::string::npos);
    EXPECT_NE(violacoes.descricoes[1].find("sessao_painel"), std::string::npos);
#endif
}

// A posse acompanha a tarefa pelas funções dos outros módulos: segurando id_registro_chamada,
// copiar a sessão do painel (que vem antes na ordem) é denunciado como um aninhamento direto.
TEST(EstadoApp, BuildDeDepuracaoDenunciaForaDeOrdemAtravesDeOutraFuncao) {
#ifndef BRIVO_DEPURACAO
    GTEST_SKIP() << "a conferência da ordem só existe no build de depuração";
#else
    ViolacoesCapturadas violacoes;
    asio::io_context contexto;
    EstadoApp estado;
    asio::co_spawn(contexto, [&]() -> asio::awaitable<void> {
        nucleo::OrdemTravas posse;
        auto id = co_await estado.id_registro_chamada.travar(posse);
        // The called function takes the lock itself. It can be checked against the id held here
        // only because it receives the same ownership.
        auto copia = co_await api::copiar_sessao_painel(estado.sessao_painel, posse);
    }, asio::detached);
    contexto.run();
    ASSERT_EQ(violacoes.descricoes.size(), 1u);
    // The text gives the requested compartment and its order, then the one held. Renumbering the
    // order changes this text too.
    EXPECT_EQ(violacoes.descricoes[0], "tomando sessao_painel (7) com id_registro_chamada (8) segura");
#endif
}

// Os compartimentos não têm travar() sem posse (nucleo::TravaOrdenada).
template <class S>
concept TomadoSemPosse = requires(S& s) { s.travar(); } || requires(S& s) { s.tentar_travar(); };
// Checked by the compiler: if travar() or tentar_travar() could again be called with no argument,
// even through a default value, the build would stop here. The two lines cover a compartment with
// content and the bare lock.
static_assert(!TomadoSemPosse<Slot<std::string>>);
static_assert(!TomadoSemPosse<decltype(EstadoApp::trava_conexao)>);

}  // namespace
}  // namespace brivo::app
