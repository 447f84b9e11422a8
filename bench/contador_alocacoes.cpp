#include "contador_alocacoes.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_alocacoes{0};
}  // namespace

// O par new/delete abaixo usa malloc/free dos dois lados: o -Wmismatched-new-delete do GCC não se
// aplica (desligado para esta unidade em bench/sip.cmake).
void* operator new(std::size_t n) {
    g_alocacoes.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brivo::bench {

std::size_t alocacoes() { return g_alocacoes.load(std::memory_order_relaxed); }

}  // namespace brivo::bench
