#include "nucleo/espera_assincrona.hpp"

#include <vector>

namespace brivo::nucleo::detalhe {

EsperaBase::~EsperaBase() {
    // Ninguém mais alcança esta espera, então ler servico_ sem m_ é seguro.
    if (servico_) servico_->desregistrar(this);
}

void EsperaBase::desregistrar_sem_trava() {
    if (servico_) {
        servico_->desregistrar(this);
        servico_ = nullptr;
    }
}

ServicoEspera::ServicoEspera(asio::execution_context& contexto)
    : asio::execution_context::service(contexto) {}

bool ServicoEspera::registrar(const std::shared_ptr<EsperaBase>& espera) {
    std::lock_guard trava(m_);
    if (encerrado_) return false;
    esperas_.emplace(espera.get(), espera);
    // Ainda ninguém mais vê a espera: não há disputa pelo seu servico_.
    espera->servico_ = this;
    return true;
}

void ServicoEspera::desregistrar(EsperaBase* espera) {
    std::lock_guard trava(m_);
    esperas_.erase(espera);
}

void ServicoEspera::shutdown() {
    std::vector<std::shared_ptr<EsperaBase>> vivas;
    {
        std::lock_guard trava(m_);
        encerrado_ = true;
        for (auto& [_, fraca] : esperas_)
            if (auto e = fraca.lock()) vivas.push_back(std::move(e));
        esperas_.clear();
    }
    for (auto& e : vivas) e->abandonar();
}

}  // namespace brivo::nucleo::detalhe
