/*
 * Checks the shutdown protocol for command tasks: comecar hands out a token, terminar reports the
 * end of a task, and encerrar cancels and then waits up to a deadline for the started tasks.
 */
#include "app/tarefas_comando.hpp"

#include "app/despachante.hpp"
#include "nucleo/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace brivo::app {
namespace {

using namespace std::chrono_literals;

TEST(TarefasComando, EncerrarCancelaAsFilhasEEsperaPorElas) {
    TarefasComando tarefas;
    auto token = tarefas.comecar();
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->cancelado());

    // A tarefa só termina depois de ver o cancelamento, como uma corrotina que segue o token.
    std::promise<void> cancelou;
    auto visto = cancelou.get_future();
    auto registro = token->ao_cancelar([&] { cancelou.set_value(); });
    std::thread tarefa([&] {
        visto.wait();
        tarefas.terminar();
    });
    // Cancelling fires the callback, which fulfils the promise; that releases the thread, whose
    // terminar lets this call return true. The ten seconds are only a ceiling.
    EXPECT_TRUE(tarefas.encerrar(10s));
    tarefa.join();
    EXPECT_TRUE(tarefas.raiz().cancelado());
    // Depois do encerramento nenhuma tarefa nova começa.
    EXPECT_FALSE(tarefas.comecar().has_value());
}

TEST(TarefasComando, PrazoVenceComTarefaPresa) {
    TarefasComando tarefas;
    auto token = tarefas.comecar();
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(tarefas.encerrar(0ms));
    // The deadline passed, yet cancellation had already been requested.
    EXPECT_TRUE(token->cancelado());
    tarefas.terminar();
    // Shutting down can be repeated, and succeeds once the task has ended.
    EXPECT_TRUE(tarefas.encerrar(0ms));
}

TEST(TarefasComando, ComandoAssincronoDepoisDoEncerramentoNaoRoda) {
    nucleo::Runtime runtime(1, 1);
    Ambiente ambiente{runtime, nullptr};
    ASSERT_TRUE(ambiente.tarefas->encerrar(0ms));
    std::optional<Resposta> resposta;
    // The command counts as found, so dispatch returns true, and the refusal arrives before it
    // returns.
    ASSERT_TRUE(despachar_comando_ipc(ambiente, Invocacao{"audio_teste_parar", nucleo::json::Valor(nucleo::json::Valor::Objeto{})},
                                      Resolvedor([&](Resposta r) { resposta = std::move(r); })));
    ASSERT_TRUE(resposta.has_value());
    ASSERT_FALSE(resposta->ok());
    EXPECT_EQ(resposta->erro(), "O aplicativo está encerrando; o comando audio_teste_parar não foi executado.");
}

}  // namespace
}  // namespace brivo::app
