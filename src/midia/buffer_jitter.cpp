#include "midia/buffer_jitter.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brivo::midia {

namespace {

constexpr std::uint64_t volta = 65536;

}  // namespace

// RFC 3550 A.1: à frente até MAX_DROPOUT é o mesmo fluxo (com a volta dos 16 bits), e atrás até
// MAX_MISORDER é atrasado ou repetido. Os saltos não chegam aqui: inserir os separa antes.
std::optional<std::uint64_t> BufferJitter::estender_sequencia(std::uint16_t s) {
    if (!tem_ultimo_) {
        tem_ultimo_ = true;
        ultimo_seq_ = s;
        return ciclos_ * volta + s;
    }
    const auto adiante = static_cast<std::uint16_t>(s - ultimo_seq_);
    if (adiante < max_dropout) {
        if (s < ultimo_seq_) ++ciclos_;
        ultimo_seq_ = s;
        return ciclos_ * volta + s;
    }
    // Atrasado: não move a referência.
    const std::uint64_t maior = ciclos_ * volta + ultimo_seq_;
    const std::uint64_t atras = volta - adiante;
    if (atras > maior) return std::nullopt;
    return maior - atras;
}

void BufferJitter::recomecar() {
    descartados_ += quadros_.size();
    proximo_definido_ = false;
    proximo_ = 0;
    quadros_.clear();
    ciclos_ = 0;
    tem_ultimo_ = false;
    ultimo_seq_ = 0;
    aguardando_ = true;
    candidato_.reset();
    minimo_janela_ = capacidade;
    tiques_janela_ = 0;
}

void BufferJitter::inserir(std::uint32_t ssrc, std::uint16_t sequencia, Quadro quadro) {
    if (ssrc_ && *ssrc_ != ssrc) {
        if (candidato_) ++descartados_;
        recomecar();
    }
    ssrc_ = ssrc;

    const auto adiante = static_cast<std::uint16_t>(sequencia - ultimo_seq_);
    if (tem_ultimo_ && adiante >= max_dropout && adiante <= volta - max_misorder) {
        // Um salto: o par recomeçou a sequência sem trocar o SSRC, ou é um pacote perdido de
        // outro fluxo. Como na RFC 3550 A.1 (MIN_SEQUENTIAL 2), só dois pacotes seguidos
        // recomeçam; um solto iria para o buffer e, tocado, pularia a hora de tocar para lá,
        // calando a chamada até a sequência de verdade o alcançar.
        if (!candidato_ || sequencia != static_cast<std::uint16_t>(candidato_->sequencia + 1)) {
            if (candidato_) ++descartados_;
            candidato_ = Candidato{sequencia, std::move(quadro)};
            return;
        }
        auto primeiro = std::move(*candidato_);
        candidato_.reset();
        recomecar();
        guardar(primeiro.sequencia, std::move(primeiro.quadro));
    }
    guardar(sequencia, std::move(quadro));
}

void BufferJitter::guardar(std::uint16_t sequencia, Quadro quadro) {
    const auto n = estender_sequencia(sequencia);
    if (!n || (proximo_definido_ && *n < proximo_)) {
        ++atrasados_;
        return;
    }
    if (!quadros_.try_emplace(*n, std::move(quadro)).second) {
        ++duplicados_;
        return;
    }
    // Os que passam da capacidade contam como descartados, não como perdidos: o próximo a
    // tocar passa por cima deles.
    if (quadros_.size() > capacidade) descartar_mais_antigos(quadros_.size() - capacidade);
    if (quadros_.size() >= pre_buffer) aguardando_ = false;
}

std::optional<Quadro> BufferJitter::retirar() {
    if (aguardando_) return std::nullopt;
    if (quadros_.empty()) {
        aguardando_ = true;
        minimo_janela_ = capacidade;
        tiques_janela_ = 0;
        return std::nullopt;
    }
    aparar(quadros_.size());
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

void BufferJitter::descartar_mais_antigos(std::size_t n) {
    for (; n > 0 && !quadros_.empty(); --n) {
        const auto mais_antigo = quadros_.begin();
        // Os que faltavam antes dele são perdidos: passar por cima não os esconde.
        if (proximo_definido_ && mais_antigo->first > proximo_) perdidos_ += mais_antigo->first - proximo_;
        proximo_ = mais_antigo->first + 1;
        proximo_definido_ = true;
        quadros_.erase(mais_antigo);
        ++descartados_;
    }
}

void BufferJitter::aparar(std::size_t profundidade) {
    // Sem aparo o atraso que entrou no buffer fica até o fim da chamada, e cresce com a
    // diferença de relógio entre o par e o alto-falante até a capacidade.
    minimo_janela_ = std::min(minimo_janela_, profundidade);
    if (++tiques_janela_ < janela_aparo) return;
    if (minimo_janela_ > profundidade_alvo) descartar_mais_antigos(minimo_janela_ - profundidade_alvo);
    minimo_janela_ = capacidade;
    tiques_janela_ = 0;
}

std::string BufferJitter::descrever() const {
    std::string numeros;
    for (const auto& [n, q] : quadros_) {
        fmt::format_to(std::back_inserter(numeros), "{}{}", numeros.empty() ? "" : " ", n);
    }
    return fmt::format("{} proximo={} quadros=[{}] perdidos={} atrasados={} duplicados={} "
                       "descartados={}{}",
                       aguardando_ ? "pre-buffer" : "tocando",
                       proximo_definido_ ? std::to_string(proximo_) : "-", numeros, perdidos_,
                       atrasados_, duplicados_, descartados_,
                       candidato_ ? fmt::format(" salto={}", candidato_->sequencia) : "");
}

}  // namespace brivo::midia
