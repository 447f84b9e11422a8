#pragma once
// Canais entre tarefas:
//   - canal_unico<T>():        um valor, uma vez (emissor e receptor só movíveis);
//   - canal_limitado<T>(n):    fila FIFO com no máximo n valores; quem envia espera vaga;
//   - canal_ilimitado<T>():    fila FIFO sem limite; enviar nunca espera.
// As filas também têm pontas bloqueantes (receber_bloqueante, enviar_bloqueante) para threads fora
// do io_context, que esperam na mesma fila, na mesma ordem, que as corrotinas.
// Nas filas, os emissores são copiáveis e o receptor é único (só movível). A fila fecha quando
// todos os emissores somem, quando o receptor some ou quando alguém chama fechar(). Fechada, não
// aceita envio; o receptor ainda recebe o que já estava nela e depois recebe nullopt (quando é o
// receptor que some, o que estava na fila é descartado com ele).
//
// Nenhum valor se perde num receptor cancelado: acordar quem espera não lhe entrega o valor, só o
// manda conferir a fila de novo, e ao retomar ele confere primeiro se foi cancelado; o valor só sai
// da fila para uma corrotina que vai devolvê-lo. Numa composição como `receber() || prazo(1s)`,
// isso vale quando os dois ramos rodam serializados (um strand, ou um io_context de uma thread):
// com os ramos correndo em paralelo, o prazo pode vencer enquanto o receptor já tira o valor.

#include "nucleo/espera_assincrona.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brivo::nucleo {

template <class T>
class EmissorUnico;
template <class T>
class ReceptorUnico;
template <class T>
class ReceptorFila;
template <class T>
class EmissorLimitado;
template <class T>
class EmissorIlimitado;

template <class T>
std::pair<EmissorUnico<T>, ReceptorUnico<T>> canal_unico();
template <class T>
std::pair<EmissorLimitado<T>, ReceptorFila<T>> canal_limitado(std::size_t capacidade);
template <class T>
std::pair<EmissorIlimitado<T>, ReceptorFila<T>> canal_ilimitado();

// ---------------------------------------------------------------------------------------------
// Um valor, uma vez.

namespace detalhe {

template <class T>
struct EstadoUnico {
    std::mutex m;
    std::optional<T> valor;
    bool emissor_vivo = true;
    bool receptor_vivo = true;
    FilaEspera<std::monostate> esperando;
};

}  // namespace detalhe

template <class T>
class EmissorUnico {
public:
    EmissorUnico(EmissorUnico&&) noexcept = default;
    EmissorUnico& operator=(EmissorUnico&& o) noexcept {
        if (this != &o) {
            soltar();
            estado_ = std::move(o.estado_);
        }
        return *this;
    }
    ~EmissorUnico() { soltar(); }

    /// Entrega o valor (só a primeira chamada vale). false, com o valor descartado, quando o
    /// receptor já sumiu ou o valor já foi enviado.
    bool enviar(T valor) {
        auto e = std::move(estado_);
        if (!e) return false;
        std::lock_guard trava(e->m);
        e->emissor_vivo = false;
        // Sem receptor, quem ainda espera (uma receber() que sobreviveu ao receptor) precisa
        // acordar para concluir com nullopt; senão ficaria suspensa para sempre.
        e->esperando.acordar_todos();
        if (!e->receptor_vivo) return false;
        e->valor.emplace(std::move(valor));
        return true;
    }

    /// O receptor sumiu (ou o valor já foi enviado)?
    bool fechado() const {
        if (!estado_) return true;
        std::lock_guard trava(estado_->m);
        return !estado_->receptor_vivo;
    }

private:
    friend std::pair<EmissorUnico<T>, ReceptorUnico<T>> canal_unico<T>();
    explicit EmissorUnico(std::shared_ptr<detalhe::EstadoUnico<T>> e) : estado_(std::move(e)) {}
    void soltar() {
        auto e = std::move(estado_);
        if (!e) return;
        std::lock_guard trava(e->m);
        e->emissor_vivo = false;
        e->esperando.acordar_todos();
    }
    std::shared_ptr<detalhe::EstadoUnico<T>> estado_;
};

template <class T>
class ReceptorUnico {
public:
    ReceptorUnico(ReceptorUnico&&) noexcept = default;
    ReceptorUnico& operator=(ReceptorUnico&& o) noexcept {
        if (this != &o) {
            soltar();
            estado_ = std::move(o.estado_);
        }
        return *this;
    }
    ~ReceptorUnico() { soltar(); }

    /// Conclui uma vez: com o valor, quando enviado, ou nullopt quando o emissor sumiu sem enviar
    /// (ou o valor já foi recebido). Retoma no executor de quem aguarda. Cancelar lança
    /// system_error(operation_aborted) e deixa o valor, se já chegou, para o próximo receber().
    /// O receptor pode ser destruído durante a espera (ela conclui com nullopt).
    asio::awaitable<std::optional<T>> receber() { return receber_em(estado_); }

    /// O valor, se já chegou; nunca espera.
    std::optional<T> tentar_receber() {
        if (!estado_) return std::nullopt;
        std::lock_guard trava(estado_->m);
        return tirar_sem_trava(*estado_);
    }

private:
    friend std::pair<EmissorUnico<T>, ReceptorUnico<T>> canal_unico<T>();
    explicit ReceptorUnico(std::shared_ptr<detalhe::EstadoUnico<T>> e) : estado_(std::move(e)) {}

    static std::optional<T> tirar_sem_trava(detalhe::EstadoUnico<T>& e) {
        std::optional<T> v;
        v.swap(e.valor);
        return v;
    }

    static asio::awaitable<std::optional<T>> receber_em(std::shared_ptr<detalhe::EstadoUnico<T>> e) {
        if (!e) co_return std::nullopt;
        for (;;) {
            {
                std::lock_guard trava(e->m);
                if (e->valor) co_return tirar_sem_trava(*e);
                if (!e->emissor_vivo || !e->receptor_vivo) co_return std::nullopt;
            }
            auto registrar = [e](std::shared_ptr<detalhe::Espera<std::monostate>> espera) {
                std::lock_guard trava(e->m);
                if (e->valor || !e->emissor_vivo || !e->receptor_vivo)
                    espera->acordar();
                else
                    e->esperando.adicionar(std::move(espera));
            };
            co_await detalhe::suspender<std::monostate>(std::move(registrar));
            co_await detalhe::conferir_cancelamento();
        }
    }

    void soltar() {
        auto e = std::move(estado_);
        if (!e) return;
        std::optional<T> descartado;
        std::lock_guard trava(e->m);
        e->receptor_vivo = false;
        descartado.swap(e->valor);
        e->esperando.acordar_todos();
    }

    std::shared_ptr<detalhe::EstadoUnico<T>> estado_;
};

template <class T>
std::pair<EmissorUnico<T>, ReceptorUnico<T>> canal_unico() {
    auto e = std::make_shared<detalhe::EstadoUnico<T>>();
    return {EmissorUnico<T>(e), ReceptorUnico<T>(e)};
}

// ---------------------------------------------------------------------------------------------
// Filas.

namespace detalhe {

template <class T>
struct EstadoFila {
    explicit EstadoFila(std::size_t cap) : capacidade(cap) {}

    const std::size_t capacidade;
    std::mutex m;
    std::deque<T> valores;
    bool fechado = false;
    FilaEspera<std::monostate> receptor;  // quem espera um valor
    FilaEspera<bool, T> emissores;        // quem espera vaga, com o valor que traz

    // Cabe um valor novo sem furar quem já espera vaga?
    bool cabe_sem_trava() { return valores.size() < capacidade && !emissores.tem_pendente(); }

    void por_sem_trava(T v) {
        valores.push_back(std::move(v));
        receptor.acordar_todos();
    }

    // Tira o primeiro valor; a vaga aberta vai ao primeiro emissor que espera (com o valor dele).
    std::optional<T> tirar_sem_trava() {
        if (valores.empty()) return std::nullopt;
        std::optional<T> v(std::move(valores.front()));
        valores.pop_front();
        emissores.entregar_ao_primeiro([&](T& carga) {
            valores.push_back(std::move(carga));
            return true;
        });
        return v;
    }

    void fechar(bool descartar_valores) {
        std::deque<T> descartados;
        std::deque<typename FilaEspera<bool, T>::No> recusados;
        {
            std::lock_guard trava(m);
            fechado = true;
            receptor.acordar_todos();
            recusados = emissores.retirar_todos();
            if (descartar_valores) descartados.swap(valores);
        }
        // Fora do mutex: as cargas e os valores descartados são destruídos aqui.
        for (auto& n : recusados) n.espera->entregar_com([] { return false; });
    }
};

// Uma por fila, compartilhada pelas cópias do emissor: o destrutor fecha a fila.
template <class T>
struct PosseEmissores {
    explicit PosseEmissores(std::shared_ptr<EstadoFila<T>> e) : estado(std::move(e)) {}
    ~PosseEmissores() { estado->fechar(false); }
    std::shared_ptr<EstadoFila<T>> estado;
};

}  // namespace detalhe

/// O receptor único de uma fila (limitada ou não). Só movível.
template <class T>
class ReceptorFila {
public:
    ReceptorFila(ReceptorFila&&) noexcept = default;
    ReceptorFila& operator=(ReceptorFila&& o) noexcept {
        if (this != &o) {
            soltar();
            estado_ = std::move(o.estado_);
        }
        return *this;
    }
    ~ReceptorFila() { soltar(); }

    /// Conclui uma vez: com o primeiro valor da fila, ou nullopt quando a fila está fechada e
    /// vazia. Retoma no executor de quem aguarda. Cancelar lança system_error(operation_aborted)
    /// sem tirar nada da fila. O receptor pode ser destruído durante a espera (ela conclui com
    /// nullopt).
    asio::awaitable<std::optional<T>> receber() { return receber_em(estado_); }

    /// O primeiro valor, se houver; nunca espera.
    std::optional<T> tentar_receber() {
        std::lock_guard trava(estado_->m);
        return estado_->tirar_sem_trava();
    }

    /// Bloqueia a thread até haver um valor, a fila fechar ou passar `limite`; nullopt nos dois
    /// últimos casos (`fechado()` os distingue). Só para threads fora do io_context (o pool de
    /// bloqueio): numa thread do runtime, prenderia as corrotinas dela.
    std::optional<T> receber_bloqueante(std::chrono::steady_clock::duration limite) {
        auto e = estado_;
        const auto fim = std::chrono::steady_clock::now() + limite;
        for (;;) {
            auto espera = std::make_shared<detalhe::EsperaBloqueante<std::monostate>>();
            {
                std::lock_guard trava(e->m);
                if (auto v = e->tirar_sem_trava()) return v;
                if (e->fechado) return std::nullopt;
                e->receptor.adicionar(espera);
            }
            if (!espera->aguardar_ate(fim)) return std::nullopt;
        }
    }

    /// Fecha para novos envios (quem espera vaga recebe false); o que já está na fila segue
    /// recebível.
    void fechar() { estado_->fechar(false); }

    /// Fechada e sem mais nada a receber.
    bool fechado() const {
        std::lock_guard trava(estado_->m);
        return estado_->fechado && estado_->valores.empty();
    }

    std::size_t tamanho() const {
        std::lock_guard trava(estado_->m);
        return estado_->valores.size();
    }

private:
    friend std::pair<EmissorLimitado<T>, ReceptorFila<T>> canal_limitado<T>(std::size_t);
    friend std::pair<EmissorIlimitado<T>, ReceptorFila<T>> canal_ilimitado<T>();
    explicit ReceptorFila(std::shared_ptr<detalhe::EstadoFila<T>> e) : estado_(std::move(e)) {}

    static asio::awaitable<std::optional<T>> receber_em(std::shared_ptr<detalhe::EstadoFila<T>> e) {
        for (;;) {
            {
                std::lock_guard trava(e->m);
                if (auto v = e->tirar_sem_trava()) co_return v;
                if (e->fechado) co_return std::nullopt;
            }
            auto registrar = [e](std::shared_ptr<detalhe::Espera<std::monostate>> espera) {
                std::lock_guard trava(e->m);
                if (!e->valores.empty() || e->fechado)
                    espera->acordar();
                else
                    e->receptor.adicionar(std::move(espera));
            };
            co_await detalhe::suspender<std::monostate>(std::move(registrar));
            co_await detalhe::conferir_cancelamento();
        }
    }

    void soltar() {
        if (auto e = std::move(estado_)) e->fechar(true);
    }

    std::shared_ptr<detalhe::EstadoFila<T>> estado_;
};

template <class T>
using ReceptorLimitado = ReceptorFila<T>;
template <class T>
using ReceptorIlimitado = ReceptorFila<T>;

/// Emissor de uma fila limitada. Copiável.
template <class T>
class EmissorLimitado {
public:
    /// Conclui uma vez: true quando o valor entrou na fila (na hora, se há vaga e ninguém espera
    /// vaga antes dele; senão quando chega a sua vez), false quando a fila fechou antes (o valor é
    /// descartado). Retoma no executor de quem aguarda. Cancelar lança
    /// system_error(operation_aborted) e descarta o valor, que não entra na fila. Enquanto espera,
    /// mantém a fila aberta, mesmo que este emissor seja destruído.
    asio::awaitable<bool> enviar(T valor) { return enviar_em(posse_, std::move(valor)); }

    /// Bloqueia a thread até o valor entrar na fila (true) ou a fila fechar (false, valor
    /// descartado), na mesma ordem de chegada que `enviar`. Só para threads fora do io_context.
    bool enviar_bloqueante(T valor) {
        auto e = posse_->estado;
        auto espera = std::make_shared<detalhe::EsperaBloqueante<bool>>();
        {
            std::lock_guard trava(e->m);
            if (e->fechado) return false;
            if (e->cabe_sem_trava()) {
                e->por_sem_trava(std::move(valor));
                return true;
            }
            e->emissores.adicionar(espera, std::move(valor));
        }
        return espera->aguardar_ate(std::nullopt).value_or(false);
    }

    /// Há vaga agora e ninguém espera vaga: o próximo `tentar_enviar` deste emissor entra.
    bool tem_vaga() const {
        auto& e = *posse_->estado;
        std::lock_guard trava(e.m);
        return !e.fechado && e.cabe_sem_trava();
    }

    /// Põe na fila se há vaga agora e ninguém espera vaga; senão devolve false e descarta.
    bool tentar_enviar(T valor) {
        auto& e = *posse_->estado;
        std::lock_guard trava(e.m);
        if (e.fechado || !e.cabe_sem_trava()) return false;
        e.por_sem_trava(std::move(valor));
        return true;
    }

    void fechar() { posse_->estado->fechar(false); }

    bool fechado() const {
        std::lock_guard trava(posse_->estado->m);
        return posse_->estado->fechado;
    }

private:
    friend std::pair<EmissorLimitado<T>, ReceptorFila<T>> canal_limitado<T>(std::size_t);
    explicit EmissorLimitado(std::shared_ptr<detalhe::EstadoFila<T>> e)
        : posse_(std::make_shared<detalhe::PosseEmissores<T>>(std::move(e))) {}

    static asio::awaitable<bool> enviar_em(std::shared_ptr<detalhe::PosseEmissores<T>> posse, T valor) {
        auto e = posse->estado;
        {
            std::lock_guard trava(e->m);
            if (e->fechado) co_return false;
            if (e->cabe_sem_trava()) {
                e->por_sem_trava(std::move(valor));
                co_return true;
            }
        }
        auto registrar = [e, v = std::move(valor)](std::shared_ptr<detalhe::Espera<bool>> espera) mutable {
            std::lock_guard trava(e->m);
            if (e->fechado) {
                espera->entregar_com([] { return false; });
            } else if (e->cabe_sem_trava()) {
                if (espera->entregar_com([] { return true; })) e->por_sem_trava(std::move(v));
            } else {
                e->emissores.adicionar(std::move(espera), std::move(v));
            }
        };
        co_return co_await detalhe::suspender<bool>(std::move(registrar));
    }

    std::shared_ptr<detalhe::PosseEmissores<T>> posse_;
};

/// Emissor de uma fila ilimitada. Copiável.
template <class T>
class EmissorIlimitado {
public:
    /// Põe na fila, nunca espera; false (valor descartado) quando a fila está fechada.
    bool enviar(T valor) {
        auto& e = *posse_->estado;
        std::lock_guard trava(e.m);
        if (e.fechado) return false;
        e.por_sem_trava(std::move(valor));
        return true;
    }

    void fechar() { posse_->estado->fechar(false); }

    bool fechado() const {
        std::lock_guard trava(posse_->estado->m);
        return posse_->estado->fechado;
    }

private:
    friend std::pair<EmissorIlimitado<T>, ReceptorFila<T>> canal_ilimitado<T>();
    explicit EmissorIlimitado(std::shared_ptr<detalhe::EstadoFila<T>> e)
        : posse_(std::make_shared<detalhe::PosseEmissores<T>>(std::move(e))) {}

    std::shared_ptr<detalhe::PosseEmissores<T>> posse_;
};

/// `capacidade` 0 vale como 1.
template <class T>
std::pair<EmissorLimitado<T>, ReceptorFila<T>> canal_limitado(std::size_t capacidade) {
    auto e = std::make_shared<detalhe::EstadoFila<T>>(capacidade == 0 ? 1 : capacidade);
    return {EmissorLimitado<T>(e), ReceptorFila<T>(e)};
}

template <class T>
std::pair<EmissorIlimitado<T>, ReceptorFila<T>> canal_ilimitado() {
    auto e = std::make_shared<detalhe::EstadoFila<T>>(std::numeric_limits<std::size_t>::max());
    return {EmissorIlimitado<T>(e), ReceptorFila<T>(e)};
}

}  // namespace brivo::nucleo
