#pragma once
// Um transporte sem rede para os testes da pilha: guarda o que o endpoint envia e entrega ao
// endpoint o que o teste injeta, como se viesse de `origem`.

#include "nucleo/runtime.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/pilha/transporte.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
        return esperar_enviados_ate([n](const std::vector<Envio>& e) { return e.size() >= n; }, prazo);
    }
    /// Espera, acordada a cada envio, até `pronto(enviados)` valer; o prazo só limita um teste
    /// que já falhou. Devolve os envios de quando parou de esperar.
    template <class Condicao>
    std::vector<Envio> esperar_enviados_ate(Condicao pronto, std::chrono::milliseconds prazo = std::chrono::seconds(5)) {
        std::unique_lock t(m_);
        cv_.wait_for(t, prazo, [&] { return pronto(std::as_const(enviados_)); });
        return enviados_;
    }

private:
    sip::pilha::EnderecoTransporte local_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    sip::pilha::ReceptorTransporte receptor_;
    std::vector<Envio> enviados_;
};

inline const sip::pilha::EnderecoTransporte local_falso{sip::pilha::Protocolo::udp,
                                                       asio::ip::make_address("127.0.0.1"), 5070};
inline const sip::pilha::EnderecoTransporte central_falsa{sip::pilha::Protocolo::udp,
                                                         asio::ip::make_address("127.0.0.9"), 5060};

/// Um endpoint sobre o transporte falso (endereços local_falso e central_falsa), com o laço
/// rodando num runtime próprio.
struct EndpointFalso {
    nucleo::Runtime rt{1, 1};
    std::shared_ptr<TransporteFalso> t = std::make_shared<TransporteFalso>(local_falso);
    std::shared_ptr<sip::pilha::Endpoint> ep;
    std::future<sip::pilha::ErroSip> laco;

    explicit EndpointFalso(sip::pilha::OpcoesEndpoint o = {}) {
        ep = sip::pilha::Endpoint::criar(rt.executor(), std::move(o), t, central_falsa);
        laco = asio::co_spawn(rt.executor(), ep->executar(), asio::use_future);
    }
    ~EndpointFalso() {
        ep->fechar();
        laco.wait_for(std::chrono::seconds(5));
        rt.parar();
    }
};

}  // namespace brivo::teste
