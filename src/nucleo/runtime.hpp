#pragma once
// O runtime assíncrono do processo: um io_context servido por N threads de trabalho e um
// pool separado para chamadas que bloqueiam (chaveiro, testes de áudio).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace brivo::nucleo {

class Runtime {
public:
    /// Sobe `trabalhadores` threads no io_context (0 = número de núcleos, no mínimo 2)
    /// e `bloqueantes` threads no pool de bloqueio. Com uma, o io_context sabe que só ela o
    /// serve (as outras threads ainda podem postar nele) e não acorda ninguém a cada tarefa.
    explicit Runtime(unsigned trabalhadores = 0, unsigned bloqueantes = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& contexto() { return contexto_; }
    /// Um strand novo sobre o io_context, para cada tarefa (ou família de tarefas) que se lança.
    /// As operações paralelas do Asio (`||`, grupos) só são seguras quando os seus ramos rodam em
    /// série: com várias threads servindo o contexto, ramos no executor cru concluíam ao mesmo
    /// tempo e corriam sobre o sinal de cancelamento do grupo.
    asio::any_io_executor executor() { return asio::make_strand(contexto_); }
    asio::thread_pool& pool_bloqueio() { return bloqueio_; }

    /// Para o io_context e o pool e junta as threads, esperando no máximo `limite`.
    /// Devolve true quando todas terminaram a tempo. Com false, alguma thread segue presa:
    /// o processo deve sair com std::quick_exit sem destruir o Runtime.
    /// Chamadas repetidas não fazem nada.
    bool parar(std::chrono::milliseconds limite = std::chrono::seconds(3));

private:
    asio::io_context contexto_;
    asio::executor_work_guard<asio::io_context::executor_type> guarda_;
    asio::thread_pool bloqueio_;
    std::vector<std::thread> threads_;
    bool parado_ = false;
    std::future<void> vigia_pendente_;
};

namespace detalhe {
/// O código de um strand rodou fora dele: chama o tratador de definir_ao_sair_do_strand ou, sem
/// tratador, escreve `descricao` em stderr e aborta.
void fora_do_strand(const std::string& descricao);
}  // namespace detalhe

/// Troca o que acontece quando o código de um strand roda fora dele (por padrão: a descrição em
/// stderr e abort). Os testes registram em vez de abortar; nullptr volta ao padrão.
void definir_ao_sair_do_strand(std::function<void(const std::string& descricao)> tratador);

/// Em depuração (BRIVO_DEPURACAO), acusa `onde` quando esta thread não está rodando `strand`: o
/// código que pertence a um strand confere que roda nele. Fora de depuração, nada.
template <class Executor>
void conferir_strand([[maybe_unused]] const asio::strand<Executor>& strand, [[maybe_unused]] const char* onde) {
#ifdef BRIVO_DEPURACAO
    if (!strand.running_in_this_thread()) detalhe::fora_do_strand(onde);
#endif
}

/// O mesmo para o strand dentro de um executor: um de `Runtime::executor()` ou um strand sobre
/// um executor qualquer. Um executor sem strand é acusado como fora dele: quem confere espera um.
void conferir_strand(const asio::any_io_executor& executor, const char* onde);

/// Roda `f` numa thread do pool de bloqueio e devolve o seu valor.
/// Conclui uma vez, quando `f` retorna (uma exceção de `f` é relançada aqui); retoma no
/// executor de quem aguarda. Cancelar não interrompe `f`: ela roda até o fim.
template <class F>
asio::awaitable<std::invoke_result_t<F>> executar_bloqueante(asio::thread_pool& pool, F f) {
    using R = std::invoke_result_t<F>;
    // A lambda e a operação ficam em variáveis nomeadas: o g++ 12 destrói duas vezes um
    // temporário com capturas criado dentro da expressão do co_await.
    auto tarefa = [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); };
    auto operacao = asio::co_spawn(pool.get_executor(), std::move(tarefa), asio::use_awaitable);
    co_return co_await std::move(operacao);
}

}  // namespace brivo::nucleo
