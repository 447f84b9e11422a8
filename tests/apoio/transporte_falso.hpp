#pragma once
// Um transporte sem rede para os testes da pilha: guarda o que o endpoint envia e entrega ao
// endpoint o que o teste injeta, como se viesse de `origem`.

#include "sip/pilha/transporte.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brivo::teste {

class TransporteFalso final : public sip::pilha::Transporte {
public:
    explicit TransporteFalso(sip::pilha::EnderecoTransporte local) : local_(std::move(local)) {}

    sip::pilha::EnderecoTransporte local() const override { return local_; }
    std::optional<sip::pilha::EnderecoTransporte> remoto() const override { return std::nullopt; }
    void iniciar(sip::pilha::ReceptorTransporte r) override {
        std::lock_guard t(m_);
        receptor_ = std::move(r);
        cv_.notify_all();
    }
    void enviar(std::string bytes, const sip::pilha::EnderecoTransporte& destino) override {
        std::lock_guard t(m_);
        enviados_.push_back({std::move(bytes), destino});
        cv_.notify_all();
    }
    void fechar() override {}

    /// Entrega `bruto` ao endpoint (espera ele ter começado a ler).
    void injetar(std::string bruto, sip::pilha::EnderecoTransporte origem) {
        std::unique_lock t(m_);
        cv_.wait_for(t, std::chrono::seconds(5), [&] { return receptor_.ao_receber != nullptr; });
        auto f = receptor_.ao_receber;
        t.unlock();
        if (f) f(std::move(bruto), std::move(origem));
    }
    void encerrar(sip::pilha::ErroSip motivo) {
        std::unique_lock t(m_);
        auto f = receptor_.ao_encerrar;
        t.unlock();
        if (f) f(std::move(motivo));
    }

    struct Envio {
        std::string bytes;
        sip::pilha::EnderecoTransporte destino;
    };
    std::vector<Envio> enviados() const {
        std::lock_guard t(m_);
        return enviados_;
    }
    /// Espera até haver `n` envios (ou o prazo).
    std::vector<Envio> esperar_enviados(std::size_t n, std::chrono::milliseconds prazo = std::chrono::seconds(5)) {
        std::unique_lock t(m_);
        cv_.wait_for(t, prazo, [&] { return enviados_.size() >= n; });
        return enviados_;
    }

private:
    sip::pilha::EnderecoTransporte local_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    sip::pilha::ReceptorTransporte receptor_;
    std::vector<Envio> enviados_;
};

}  // namespace brivo::teste
