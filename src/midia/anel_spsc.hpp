#pragma once
// Fila circular sem trava de um produtor e um consumidor, com capacidade fixa reservada na
// criação: é o que liga as threads de áudio ao resto, que não podem esperar nem alocar.
// Privado da mídia.

#include <atomic>
#include <bit>
#include <cstddef>
#include <vector>

namespace brivo::midia::detalhe {

template <class T>
class AnelSpsc {
public:
    /// Capacidade arredondada para cima até uma potência de 2.
    explicit AnelSpsc(std::size_t capacidade) : itens_(std::bit_ceil(capacidade < 2 ? 2 : capacidade)) {}

    std::size_t capacidade() const { return itens_.size(); }

    /// Produtor. false quando está cheio (o item não entra).
    bool empurrar(const T& item) noexcept {
        std::size_t cabeca = cabeca_.load(std::memory_order_relaxed);
        if (cabeca - cauda_.load(std::memory_order_acquire) == itens_.size()) return false;
        itens_[cabeca & (itens_.size() - 1)] = item;
        cabeca_.store(cabeca + 1, std::memory_order_release);
        return true;
    }

    /// Consumidor.
    bool retirar(T& item) noexcept {
        std::size_t cauda = cauda_.load(std::memory_order_relaxed);
        if (cauda == cabeca_.load(std::memory_order_acquire)) return false;
        item = itens_[cauda & (itens_.size() - 1)];
        cauda_.store(cauda + 1, std::memory_order_release);
        return true;
    }

    /// Consumidor: joga fora até `n` itens, os mais antigos.
    std::size_t descartar(std::size_t n) noexcept {
        std::size_t cauda = cauda_.load(std::memory_order_relaxed);
        std::size_t ha = cabeca_.load(std::memory_order_acquire) - cauda;
        if (n > ha) n = ha;
        cauda_.store(cauda + n, std::memory_order_release);
        return n;
    }

    /// Qualquer lado; do outro lado o valor pode já ter mudado.
    std::size_t tamanho() const noexcept {
        return cabeca_.load(std::memory_order_acquire) - cauda_.load(std::memory_order_acquire);
    }

private:
    std::vector<T> itens_;
    alignas(64) std::atomic<std::size_t> cabeca_{0};
    alignas(64) std::atomic<std::size_t> cauda_{0};
};

}  // namespace brivo::midia::detalhe
