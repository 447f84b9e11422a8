#include "diagnostico/anel_log.hpp"

#include <algorithm>

namespace brivo::diagnostico {

BufferLog::BufferLog() { linhas_.reserve(capacidade); }

std::uint64_t BufferLog::acrescentar(std::string nivel, std::string origem, std::string mensagem) {
    std::lock_guard trava(trava_);
    const std::uint64_t id = proximo_id_++;
    LinhaLog linha{id, milissegundos_desde_1970(std::chrono::system_clock::now()),
                   std::move(nivel), std::move(origem), std::move(mensagem)};
    if (linhas_.size() < capacidade) {
        linhas_.push_back(std::move(linha));  // dentro da reserva: não realoca
    } else {
        linhas_[inicio_] = std::move(linha);
        inicio_ = (inicio_ + 1) % capacidade;
    }
    return id;
}

std::vector<LinhaLog> BufferLog::linhas_desde(std::uint64_t desde) const {
    std::lock_guard trava(trava_);
    std::vector<LinhaLog> copia;
    if (linhas_.empty()) return copia;
    // Ids consecutivos: a posição da primeira linha pedida sai de uma conta.
    std::uint64_t primeiro = na_posicao(0).id;
    std::size_t pular = desde < primeiro ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(desde - primeiro + 1, linhas_.size()));
    copia.reserve(linhas_.size() - pular);
    for (std::size_t k = pular; k < linhas_.size(); ++k) copia.push_back(na_posicao(k));
    return copia;
}

std::string BufferLog::texto() const {
    std::lock_guard trava(trava_);
    std::string saida;
    for (std::size_t k = 0; k < linhas_.size(); ++k) {
        if (k) saida += '\n';
        saida += na_posicao(k).para_texto();
    }
    return saida;
}

void BufferLog::limpar() {
    std::lock_guard trava(trava_);
    linhas_.clear();  // a capacidade reservada fica
    inicio_ = 0;
}

std::uint64_t BufferLog::proximo_id() const {
    std::lock_guard trava(trava_);
    return proximo_id_;
}

std::size_t BufferLog::tamanho() const {
    std::lock_guard trava(trava_);
    return linhas_.size();
}

BufferLog& iniciar_buffer_log() {
    // Estático local: inicialização única e segura entre threads (C++11 §6.7). Nunca é
    // destruído, para que threads que logam durante o encerramento não achem o anel morto.
    static BufferLog* anel = new BufferLog;
    return *anel;
}

}  // namespace brivo::diagnostico
