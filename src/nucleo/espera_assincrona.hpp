#pragma once
// A suspensão comum às primitivas de concorrência (trava, vigia, canais, token de cancelamento).
//
// Quem espera vira uma `Espera<R>`: o handler de conclusão guardado até que exatamente um de
// três desfechos o leve:
//   - entregar: quem acorda posta o handler, com o resultado, no executor associado a ele;
//   - cancelar: o sinal de cancelamento por operação do Asio posta o handler com operation_aborted;
//   - abandonar: o io_context é destruído com a espera pendente e o handler é destruído sem ser
//     chamado (é o que desfaz o ciclo estado → espera → quadro da corrotina → estado).
// A reivindicação é atômica sob o mutex da própria espera, então acordar e cancelar podem correr
// em threads diferentes sem perder nem duplicar a conclusão.
//
// Ordem de travas: mutex da primitiva → mutex da espera → mutex do serviço. O serviço nunca
// segura o seu mutex enquanto toma o de uma espera.
//
// g++ 12 destrói duas vezes um fechamento (lambda com capturas) ou agregado temporário criado
// dentro da expressão de um co_await; por isso os registradores passados a `suspender` são sempre
// variáveis nomeadas, movidas para a chamada.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

namespace brivo::nucleo::detalhe {

class ServicoEspera;

class EsperaBase {
public:
    EsperaBase() = default;
    EsperaBase(const EsperaBase&) = delete;
    EsperaBase& operator=(const EsperaBase&) = delete;
    virtual ~EsperaBase();

    /// Ninguém ainda entregou, cancelou nem abandonou esta espera.
    bool pendente() const {
        std::lock_guard trava(m_);
        return pendente_sem_trava();
    }

protected:
    friend class ServicoEspera;
    virtual bool pendente_sem_trava() const = 0;
    /// Destrói o handler sem chamá-lo. Chamada sem nenhum mutex tomado.
    virtual void abandonar() = 0;
    /// Sai do registro do serviço; chamada com m_ tomado, quando o handler sai daqui.
    void desregistrar_sem_trava();

    mutable std::mutex m_;
    ServicoEspera* servico_ = nullptr;  // escrito sob m_ depois do registro
};

/// Registro, por execution_context, das esperas pendentes: quando o contexto é destruído, os
/// handlers ainda guardados são destruídos (como o Asio faz com as próprias operações).
class ServicoEspera : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit ServicoEspera(asio::execution_context& contexto);

    /// false quando o contexto já encerrou: a espera fica sem registro e nunca será abandonada.
    bool registrar(const std::shared_ptr<EsperaBase>& espera);
    void desregistrar(EsperaBase* espera);

private:
    void shutdown() override;

    std::mutex m_;
    std::unordered_map<EsperaBase*, std::weak_ptr<EsperaBase>> esperas_;
    bool encerrado_ = false;
};

template <class R>
class Espera : public EsperaBase {
public:
    /// Se ainda pendente, posta o handler com (sucesso, fazer()). `fazer` só roda quando a
    /// espera é de fato reivindicada, então um resultado com efeito (uma guarda de trava) nunca
    /// é criado para ninguém. Devolve se entregou.
    template <class F>
    bool entregar_com(F&& fazer) {
        std::lock_guard trava(m_);
        if (!pendente_sem_trava()) return false;
        postar_sem_trava({}, std::forward<F>(fazer)());
        return true;
    }

    /// Acorda sem valor (quem espera confere o estado de novo ao retomar).
    bool acordar() {
        return entregar_com([] { return R{}; });
    }

    void cancelar() {
        std::lock_guard trava(m_);
        if (pendente_sem_trava()) postar_sem_trava(asio::error::operation_aborted, R{});
    }

protected:
    virtual void postar_sem_trava(std::error_code erro, R resultado) = 0;
};

template <class R, class Handler>
class EsperaCom final : public Espera<R> {
    using Executor = std::decay_t<decltype(asio::prefer(
        asio::get_associated_executor(std::declval<Handler&>()),
        asio::execution::outstanding_work.tracked))>;

public:
    explicit EsperaCom(Handler handler)
        : executor_(asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}

    asio::execution_context& contexto() { return asio::query(*executor_, asio::execution::context); }

private:
    bool pendente_sem_trava() const override { return handler_.has_value(); }

    void postar_sem_trava(std::error_code erro, R resultado) override {
        Handler h = std::move(*handler_);
        handler_.reset();
        Executor ex = std::move(*executor_);
        executor_.reset();
        this->desregistrar_sem_trava();
        // Postar, nunca chamar aqui: quem acorda segura mutexes e está na pilha de outra corrotina.
        asio::post(ex, [h = std::move(h), erro, r = std::move(resultado)]() mutable {
            std::move(h)(erro, std::move(r));
        });
    }

    void abandonar() override {
        std::optional<Handler> h;
        std::optional<Executor> ex;
        {
            std::lock_guard trava(this->m_);
            if (handler_) h.emplace(std::move(*handler_));
            if (executor_) ex.emplace(std::move(*executor_));
            handler_.reset();
            executor_.reset();
            this->servico_ = nullptr;
        }
        // h e ex morrem aqui, fora de qualquer mutex: destruir o handler destrói o quadro da
        // corrotina, cujos locais (guardas, receptores) tomam os mutexes das primitivas.
    }

    std::optional<Executor> executor_;  // mantém o contexto com trabalho enquanto alguém espera
    std::optional<Handler> handler_;
};

/// Uma thread bloqueada (fora de qualquer io_context: o pool de bloqueio, uma thread de áudio de
/// teste) esperando numa primitiva, na mesma fila e com as mesmas regras que as corrotinas.
template <class R>
class EsperaBloqueante final : public Espera<R> {
public:
    /// Bloqueia até a entrega ou até `limite`. Com o limite vencido, a espera é reivindicada aqui
    /// (nada mais lhe será entregue) e o resultado é nullopt.
    /// Sem limite, bloqueia até a entrega.
    std::optional<R> aguardar_ate(std::optional<std::chrono::steady_clock::time_point> limite) {
        std::unique_lock trava(this->m_);
        auto entregue = [&] { return !pendente_; };
        if (!limite) {
            cv_.wait(trava, entregue);
        } else if (!cv_.wait_until(trava, *limite, entregue)) {
            pendente_ = false;
            return std::nullopt;
        }
        if (erro_) return std::nullopt;
        return std::move(resultado_);
    }

private:
    bool pendente_sem_trava() const override { return pendente_; }
    void postar_sem_trava(std::error_code erro, R resultado) override {
        pendente_ = false;
        erro_ = erro;
        resultado_.emplace(std::move(resultado));
        cv_.notify_all();
    }
    void abandonar() override {}  // nunca registrada no serviço de um contexto

    std::condition_variable cv_;
    bool pendente_ = true;
    std::error_code erro_;
    std::optional<R> resultado_;
};

/// Cria a espera do handler, registra-a no serviço do contexto dela e liga o cancelamento por
/// operação (se o handler tem um slot conectado).
template <class R, class Handler>
std::shared_ptr<Espera<R>> criar_espera(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto espera = std::make_shared<EsperaCom<R, Handler>>(std::move(handler));
    asio::use_service<ServicoEspera>(espera->contexto()).registrar(espera);
    if (slot.is_connected()) {
        slot.assign([fraca = std::weak_ptr<Espera<R>>(espera)](asio::cancellation_type tipo) {
            if (tipo == asio::cancellation_type::none) return;
            if (auto e = fraca.lock()) e->cancelar();
        });
    }
    return espera;
}

/// Suspende a corrotina atual. `registrar(espera)` roda depois da suspensão; sob o mutex da
/// primitiva, ela confere a condição de novo e entrega na hora ou guarda a espera. Conclui uma vez;
/// retoma no executor da corrotina; cancelar lança system_error(operation_aborted).
template <class R, class Registrar>
asio::awaitable<R> suspender(Registrar registrar) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, R)>(
        [](auto handler, Registrar reg) { reg(criar_espera<R>(std::move(handler))); },
        asio::use_awaitable, std::move(registrar));
}

/// Lança system_error(operation_aborted) se a corrotina atual já recebeu um pedido de
/// cancelamento. Quem é acordado só para conferir o estado de novo (receptores) chama isto ao
/// retomar, antes de tirar qualquer coisa: o Asio só confere o cancelamento ao começar a próxima
/// espera, e numa composição como `receber() || prazo(1s)` em que o prazo venceu, o valor tirado
/// depois do acordar seria descartado junto com o resultado perdedor.
inline asio::awaitable<void> conferir_cancelamento() {
    asio::cancellation_state estado = co_await asio::this_coro::cancellation_state;
    if (estado.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::operation_aborted);
}

/// Fila FIFO de esperas, protegida pelo mutex da primitiva dona. Cada nó pode levar uma carga
/// (o valor de quem espera para enviar). Esperas canceladas ficam na fila até a próxima poda ou
/// até a vez delas: são puladas sem efeito.
template <class R, class Carga = std::monostate>
class FilaEspera {
public:
    struct No {
        std::shared_ptr<Espera<R>> espera;
        Carga carga;
    };

    void adicionar(std::shared_ptr<Espera<R>> espera, Carga carga = {}) {
        if (nos_.size() >= limite_poda_) {
            std::erase_if(nos_, [](const No& n) { return !n.espera->pendente(); });
            limite_poda_ = std::max<std::size_t>(16, nos_.size() * 2);
        }
        nos_.push_back({std::move(espera), std::move(carga)});
    }

    /// Entrega ao primeiro pendente, em ordem de chegada, o resultado de fazer(carga). Os nós
    /// mortos à frente saem. Devolve false quando ninguém pendente havia.
    template <class F>
    bool entregar_ao_primeiro(F&& fazer) {
        while (!nos_.empty()) {
            No no = std::move(nos_.front());
            nos_.pop_front();
            if (no.espera->entregar_com([&] { return fazer(no.carga); })) return true;
        }
        return false;
    }

    /// Acorda todos sem valor e esvazia a fila.
    void acordar_todos() {
        auto nos = std::move(nos_);
        nos_.clear();
        for (auto& n : nos) n.espera->acordar();
    }

    /// Tira todos os nós (para concluí-los, e destruir as cargas, fora do mutex da primitiva).
    std::deque<No> retirar_todos() {
        auto nos = std::move(nos_);
        nos_.clear();
        return nos;
    }

    /// Há alguém pendente? Poda os mortos da frente.
    bool tem_pendente() {
        while (!nos_.empty() && !nos_.front().espera->pendente()) nos_.pop_front();
        return !nos_.empty();
    }

    std::size_t pendentes() const {
        return static_cast<std::size_t>(std::count_if(
            nos_.begin(), nos_.end(), [](const No& n) { return n.espera->pendente(); }));
    }

private:
    std::deque<No> nos_;
    std::size_t limite_poda_ = 16;
};

}  // namespace brivo::nucleo::detalhe
