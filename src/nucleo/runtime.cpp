#include "nucleo/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <typeinfo>

namespace brivo::nucleo {

namespace {

std::mutex m_tratador;
std::function<void(const std::string&)> tratador_fora;

// A arena do malloc de uma thread nova já reserva uns 132 KiB, mas cada página só vira memória
// no primeiro toque, e essa falta de página (dezenas de microssegundos numa máquina virtual) cai
// no meio do que a thread estiver fazendo: na primeira troca com a central, a resposta ao
// desafio do REGISTER esperava três. Tocar o que a arena já reservou, logo que a thread sobe,
// tira essas faltas de lá. O bloco fica abaixo do limiar de devolução do malloc (128 KiB no topo
// livre): solto, continua na arena, pronto.
void tocar_arena_da_thread() {
    constexpr std::size_t tamanho = 112 * 1024;
    void* p = std::malloc(tamanho);
    if (!p) return;
    std::memset(p, 0, tamanho);
    // Sem isto o compilador pode ver que nada lê o bloco e tirar malloc, memset e free.
    asm volatile("" : : "r"(p) : "memory");
    std::free(p);
}

}  // namespace

void definir_ao_sair_do_strand(std::function<void(const std::string&)> tratador) {
    std::lock_guard trava(m_tratador);
    tratador_fora = std::move(tratador);
}

void detalhe::fora_do_strand(const std::string& descricao) {
    std::function<void(const std::string&)> t;
    {
        std::lock_guard trava(m_tratador);
        t = tratador_fora;
    }
    if (t) return t(descricao);
    std::fprintf(stderr, "fora do strand: %s\n", descricao.c_str());
    std::abort();
}

void conferir_strand([[maybe_unused]] const asio::any_io_executor& executor, [[maybe_unused]] const char* onde) {
#ifdef BRIVO_DEPURACAO
    // O target() do Asio 1.22 não confere o tipo (só converte o ponteiro): o tipo guardado é
    // comparado antes, senão um strand de um tipo seria lido como o do outro.
    using StrandContexto = asio::strand<asio::io_context::executor_type>;
    using StrandQualquer = asio::strand<asio::any_io_executor>;
    if (executor.target_type() == typeid(StrandContexto))
        return conferir_strand(*executor.target<StrandContexto>(), onde);
    if (executor.target_type() == typeid(StrandQualquer))
        return conferir_strand(*executor.target<StrandQualquer>(), onde);
    detalhe::fora_do_strand(std::string(onde) + " (executor sem strand)");
#endif
}

Runtime::Runtime(unsigned trabalhadores, unsigned bloqueantes)
    : contexto_(trabalhadores == 1 ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT),
      guarda_(asio::make_work_guard(contexto_)),
      bloqueio_(std::max(1u, bloqueantes)) {
    if (trabalhadores == 0) trabalhadores = std::max(2u, std::thread::hardware_concurrency());
    threads_.reserve(trabalhadores);
    for (unsigned i = 0; i < trabalhadores; ++i)
        threads_.emplace_back([this] {
            tocar_arena_da_thread();
            contexto_.run();
        });
}

Runtime::~Runtime() {
    // Sem prazo aqui: destruir o io_context com threads ainda dentro dele seria pior que esperar.
    if (!parado_) parar(std::chrono::hours(24));
}

bool Runtime::parar(std::chrono::milliseconds limite) {
    if (parado_) return true;
    parado_ = true;
    guarda_.reset();
    contexto_.stop();
    bloqueio_.stop();

    // Uma vigia junta tudo; quem chama espera por ela com prazo, para que uma thread presa
    // numa chamada externa (chaveiro, áudio) não segure a saída do processo.
    auto fim = std::async(std::launch::async, [this] {
        for (auto& t : threads_) t.join();
        bloqueio_.join();
    });
    if (fim.wait_for(limite) == std::future_status::ready) return true;
    // A vigia segue viva; quem chamou deve encerrar o processo sem destruir este objeto.
    vigia_pendente_ = std::move(fim);
    return false;
}

}  // namespace brivo::nucleo
