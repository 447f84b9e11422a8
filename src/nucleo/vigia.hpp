#pragma once
// Canal de valor único ("vigia"): um ou mais emissores publicam, cada receptor lê o valor mais
// recente e pode esperar a próxima mudança. Publicações seguidas se fundem: quem espera vê a
// última, nunca uma fila.
//
// Cada publicação incrementa uma versão; cada receptor lembra a última versão que viu. Por isso
// uma mudança publicada antes de `mudou()` começar a esperar não se perde: `mudou()` conclui na
// hora se há versão não vista.
//
// O canal fecha quando o último emissor (e todas as suas cópias) some; o valor continua legível.

#include "nucleo/espera_assincrona.hpp"

#include <asio/awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace brivo::nucleo {

template <class T>
class EmissorVigia;
template <class T>
class ReceptorVigia;

namespace detalhe {

template <class T>
struct EstadoVigia {
    explicit EstadoVigia(T v) : valor(std::move(v)) {}
    std::mutex m;
    T valor;
    std::uint64_t versao = 0;
    std::size_t receptores = 0;
    bool fechado = false;
    FilaEspera<std::monostate> esperando;
};

// Uma só por canal, compartilhada pelas cópias do emissor: o destrutor fecha o canal.
template <class T>
struct PosseEmissorVigia {
    explicit PosseEmissorVigia(std::shared_ptr<EstadoVigia<T>> e) : estado(std::move(e)) {}
    ~PosseEmissorVigia() {
        std::lock_guard trava(estado->m);
        estado->fechado = true;
        estado->esperando.acordar_todos();
    }
    std::shared_ptr<EstadoVigia<T>> estado;
};

}  // namespace detalhe

template <class T>
std::pair<EmissorVigia<T>, ReceptorVigia<T>> canal_vigia(T inicial);

/// Lado que publica. Copiável: as cópias publicam no mesmo canal, que fecha quando a última some.
template <class T>
class EmissorVigia {
public:
    /// Publica `valor` e acorda quem espera. Sem nenhum receptor vivo, descarta o valor (o atual
    /// fica como estava) e devolve false.
    bool enviar(T valor) {
        auto& e = *posse_->estado;
        std::lock_guard trava(e.m);
        if (e.receptores == 0) return false;
        publicar_sem_trava(e, std::move(valor));
        return true;
    }

    /// Publica sempre, haja receptor ou não; devolve o valor anterior.
    T substituir(T valor) {
        auto& e = *posse_->estado;
        std::lock_guard trava(e.m);
        std::swap(e.valor, valor);
        e.versao++;
        e.esperando.acordar_todos();
        return valor;
    }

    /// Um receptor novo, que considera visto o valor atual.
    ReceptorVigia<T> receptor() const {
        auto& e = posse_->estado;
        std::lock_guard trava(e->m);
        return ReceptorVigia<T>(e, e->versao);
    }

    std::size_t quantidade_receptores() const {
        std::lock_guard trava(posse_->estado->m);
        return posse_->estado->receptores;
    }

    /// Cópia do último valor publicado.
    T atual() const {
        std::lock_guard trava(posse_->estado->m);
        return posse_->estado->valor;
    }

private:
    friend std::pair<EmissorVigia<T>, ReceptorVigia<T>> canal_vigia<T>(T);
    explicit EmissorVigia(std::shared_ptr<detalhe::EstadoVigia<T>> e)
        : posse_(std::make_shared<detalhe::PosseEmissorVigia<T>>(std::move(e))) {}

    static void publicar_sem_trava(detalhe::EstadoVigia<T>& e, T valor) {
        e.valor = std::move(valor);
        e.versao++;
        e.esperando.acordar_todos();
    }

    std::shared_ptr<detalhe::PosseEmissorVigia<T>> posse_;
};

/// Lado que lê. Copiável: cada cópia conta como um receptor e tem a sua própria marca de "visto"
/// (a cópia começa com a marca do original). Um receptor movido fica vazio.
template <class T>
class ReceptorVigia {
public:
    ReceptorVigia(const ReceptorVigia& o) : estado_(o.estado_), vista_(o.vista_) { entrar(); }
    ReceptorVigia(ReceptorVigia&& o) noexcept : estado_(std::move(o.estado_)), vista_(o.vista_) {}
    ReceptorVigia& operator=(ReceptorVigia o) noexcept {
        std::swap(estado_, o.estado_);
        std::swap(vista_, o.vista_);
        return *this;
    }
    ~ReceptorVigia() {
        if (!estado_) return;
        std::lock_guard trava(estado_->m);
        estado_->receptores--;
    }

    /// Cópia do último valor publicado; não marca como visto.
    T atual() const {
        std::lock_guard trava(estado_->m);
        return estado_->valor;
    }

    /// Lê o último valor e o marca como visto.
    T ver_e_marcar() {
        std::lock_guard trava(estado_->m);
        vista_ = estado_->versao;
        return estado_->valor;
    }

    /// Há publicação que este receptor ainda não viu?
    bool tem_mudanca() const {
        std::lock_guard trava(estado_->m);
        return estado_->versao != vista_;
    }

    /// Conclui uma vez: true quando há (ou chega) uma publicação não vista, que passa a contar
    /// como vista; false quando o canal fechou sem publicação nova. Retoma no executor de quem
    /// aguarda. Cancelar lança system_error(operation_aborted) e não marca nada como visto. Este
    /// receptor deve viver até a espera concluir.
    asio::awaitable<bool> mudou() {
        auto e = estado_;
        for (;;) {
            {
                std::lock_guard trava(e->m);
                if (e->versao != vista_) {
                    vista_ = e->versao;
                    break;
                }
                if (e->fechado) co_return false;
            }
            auto registrar = [e, vista = vista_](std::shared_ptr<detalhe::Espera<std::monostate>> espera) {
                std::lock_guard trava(e->m);
                if (e->versao != vista || e->fechado)
                    espera->acordar();
                else
                    e->esperando.adicionar(std::move(espera));
            };
            co_await detalhe::suspender<std::monostate>(std::move(registrar));
            co_await detalhe::conferir_cancelamento();
        }
        co_return true;
    }

private:
    friend class EmissorVigia<T>;
    friend std::pair<EmissorVigia<T>, ReceptorVigia<T>> canal_vigia<T>(T);
    // Chamado com o mutex do estado tomado.
    ReceptorVigia(std::shared_ptr<detalhe::EstadoVigia<T>> e, std::uint64_t vista)
        : estado_(std::move(e)), vista_(vista) {
        estado_->receptores++;
    }
    void entrar() {
        if (!estado_) return;
        std::lock_guard trava(estado_->m);
        estado_->receptores++;
    }

    std::shared_ptr<detalhe::EstadoVigia<T>> estado_;
    std::uint64_t vista_ = 0;
};

template <class T>
std::pair<EmissorVigia<T>, ReceptorVigia<T>> canal_vigia(T inicial) {
    auto e = std::make_shared<detalhe::EstadoVigia<T>>(std::move(inicial));
    std::unique_lock trava(e->m);
    ReceptorVigia<T> r(e, 0);
    trava.unlock();
    return {EmissorVigia<T>(e), std::move(r)};
}

}  // namespace brivo::nucleo
