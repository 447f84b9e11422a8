#include "midia/buffer_jitter.hpp"

#include <fmt/format.h>

namespace brivo::midia {

namespace {

// Perto do fim e perto do começo do espaço de 16 bits: a sequência deu a volta (RFC 3550 A.1
// usa a mesma ideia de janela).
constexpr std::uint16_t limite_inicio = 5000;
constexpr std::uint16_t limite_fim = 60000;
constexpr std::uint64_t volta = 65536;

}  // namespace

std::uint64_t BufferJitter::estender_sequencia(std::uint16_t s) {
    if (!tem_ultimo_) {
        tem_ultimo_ = true;
        ultimo_seq_ = s;
        return ciclos_ * volta + s;
    }
    if (s < limite_inicio && ultimo_seq_ > limite_fim) {
        ++ciclos_;
    } else if (s > limite_fim && ultimo_seq_ < limite_inicio && ciclos_ > 0) {
        // Atrasado do ciclo anterior: não move a referência.
        return (ciclos_ - 1) * volta + s;
    }
    ultimo_seq_ = s;
    return ciclos_ * volta + s;
}

void BufferJitter::recomecar() {
    proximo_definido_ = false;
    proximo_ = 0;
    quadros_.clear();
    ciclos_ = 0;
    tem_ultimo_ = false;
    ultimo_seq_ = 0;
    aguardando_ = true;
}

void BufferJitter::inserir(std::uint32_t ssrc, std::uint16_t sequencia, Quadro quadro) {
    if (ssrc_ && *ssrc_ != ssrc) recomecar();
    ssrc_ = ssrc;

    const std::uint64_t n = estender_sequencia(sequencia);
    if (proximo_definido_ && n < proximo_) {
        ++atrasados_;
        return;
    }
    if (!quadros_.try_emplace(n, std::move(quadro)).second) {
        ++duplicados_;
        return;
    }
    // Descartados por excesso não contam como perdidos: o próximo passa por cima deles.
    while (quadros_.size() > capacidade) {
        const auto mais_antigo = quadros_.begin();
        proximo_ = mais_antigo->first + 1;
        proximo_definido_ = true;
        quadros_.erase(mais_antigo);
    }
    if (quadros_.size() >= pre_buffer) aguardando_ = false;
}

std::optional<Quadro> BufferJitter::retirar() {
    if (aguardando_) return std::nullopt;
    if (quadros_.empty()) {
        aguardando_ = true;
        return std::nullopt;
    }
    if (!proximo_definido_) {
        proximo_ = quadros_.begin()->first;
        proximo_definido_ = true;
    }
    const std::uint64_t desejado = proximo_;
    auto it = quadros_.find(desejado);
    if (it == quadros_.end()) {
        it = quadros_.begin();
        if (it->first > desejado) perdidos_ += it->first - desejado;
    }
    proximo_ = it->first + 1;
    Quadro quadro = std::move(it->second);
    quadros_.erase(it);
    return quadro;
}

std::string BufferJitter::descrever() const {
    std::string numeros;
    for (const auto& [n, q] : quadros_) {
        fmt::format_to(std::back_inserter(numeros), "{}{}", numeros.empty() ? "" : " ", n);
    }
    return fmt::format("{} proximo={} quadros=[{}] perdidos={} atrasados={} duplicados={}",
                       aguardando_ ? "pre-buffer" : "tocando",
                       proximo_definido_ ? std::to_string(proximo_) : "-", numeros, perdidos_,
                       atrasados_, duplicados_);
}

}  // namespace brivo::midia
