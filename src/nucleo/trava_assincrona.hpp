#pragma once
// Mutex assíncrono sobre um valor: quem espera suspende a corrotina em vez de bloquear a thread,
// e recebe a trava na ordem em que pediu (FIFO estrita: ao liberar, a trava passa direto ao
// primeiro da fila, sem janela para alguém de fora furar).
//
// `TravaAssincrona<T>` é um handle compartilhado: cópias se referem à mesma trava e ao mesmo
// valor. O valor só é alcançado por uma `GuardaTrava<T>`.
//
//     TravaAssincrona<std::optional<asio::ip::address>> endereco_publico;
//     auto guarda = co_await endereco_publico.travar();
//     if (*guarda) ...;               // o std::optional<asio::ip::address>
//     guarda->reset();                // tira o valor inteiro
//
// Ordem de aquisição (verificada em build de depuração, macro BRIVO_DEPURACAO):
// uma `TravaOrdenada<T>` tem um `NivelTrava{ordem, nome}` e só se toma com a posse da tarefa:
// `travar(posse)`/`tentar_travar(posse)`, sem versão sem posse. Cada tarefa cria um
// `OrdemTravas` ao começar e o passa adiante a toda função que trava; ao tomar uma trava cuja
// ordem não é maior que a de todas as que a tarefa já segura, a violação é relatada (pelo
// tratador de `definir_ao_violar_ordem`, que por padrão escreve as duas travas em stderr e
// aborta). A checagem roda antes de esperar, então pega a ordem errada mesmo quando ela não
// chegaria a travar. `TravaAssincrona<T>` não tem ordem (um nome, no máximo) e nunca é
// conferida. Fora de depuração, `OrdemTravas` não faz nada.

#include "nucleo/espera_assincrona.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivo::nucleo {

/// Posição de uma trava na ordem de aquisição do processo (maior = tomada depois).
struct NivelTrava {
    unsigned ordem = 0;
    std::string nome;
};

/// Tratador de violação de ordem de travas (só chamado em depuração). Nulo volta ao padrão.
void definir_ao_violar_ordem(std::function<void(const std::string& descricao)> tratador);

/// As travas que uma tarefa segura, para conferir a ordem de aquisição. Handle compartilhado:
/// as guardas tomadas com ele guardam uma cópia, então podem ser liberadas em qualquer thread
/// e depois que a tarefa que o criou terminou.
class OrdemTravas {
public:
    OrdemTravas();

    /// Relata uma violação se `nivel` não vem depois de todas as travas seguras.
    void conferir(const NivelTrava& nivel) const;
    void tomou(const NivelTrava& nivel) const;
    void soltou(const NivelTrava& nivel) const;
    /// As travas seguras agora, na ordem em que foram tomadas ("trava_conexao, sessao_sip").
    std::string descrever() const;

private:
    struct Estado {
        std::mutex m;
        std::vector<const NivelTrava*> seguras;
    };
    std::shared_ptr<Estado> estado_;
};

template <class T>
class GuardaTrava;

namespace detalhe {

template <class T>
struct EstadoTrava {
    template <class... A>
    explicit EstadoTrava(NivelTrava n, A&&... a) : nivel(std::move(n)), valor(std::forward<A>(a)...) {}

    const NivelTrava nivel;
    std::mutex m;
    bool travada = false;
    T valor;
    // A carga é a posse de quem espera: a guarda entregue a ele a leva.
    FilaEspera<GuardaTrava<T>, std::optional<OrdemTravas>> fila;
};

}  // namespace detalhe

/// Posse da trava. Só movível; liberar() ou o destrutor devolvem a trava (de qualquer thread,
/// inclusive uma que não a que travou). Uma guarda vazia (movida ou liberada) não faz nada.
template <class T>
class GuardaTrava {
public:
    GuardaTrava() = default;
    GuardaTrava(const GuardaTrava&) = delete;
    GuardaTrava& operator=(const GuardaTrava&) = delete;
    GuardaTrava(GuardaTrava&& o) noexcept : estado_(std::move(o.estado_)), posse_(std::move(o.posse_)) {}
    GuardaTrava& operator=(GuardaTrava&& o) noexcept {
        if (this != &o) {
            liberar();
            estado_ = std::move(o.estado_);
            posse_ = std::move(o.posse_);
        }
        return *this;
    }
    ~GuardaTrava() { liberar(); }

    T& operator*() const { return estado_->valor; }
    T* operator->() const { return &estado_->valor; }
    explicit operator bool() const { return estado_ != nullptr; }

    /// Devolve a trava: ela passa direto ao primeiro da fila que ainda espera, ou fica livre.
    void liberar() {
        auto e = std::move(estado_);
        if (!e) return;
        if (posse_) {
            posse_->soltou(e->nivel);
            posse_.reset();
        }
        std::lock_guard trava(e->m);
        bool passou = e->fila.entregar_ao_primeiro(
            [&](std::optional<OrdemTravas>& posse) { return GuardaTrava(e, std::move(posse)); });
        if (!passou) e->travada = false;
    }

private:
    template <class>
    friend class TravaAssincrona;
    // Chamado com a trava já marcada como tomada para este dono.
    GuardaTrava(std::shared_ptr<detalhe::EstadoTrava<T>> e, std::optional<OrdemTravas> posse)
        : estado_(std::move(e)), posse_(std::move(posse)) {
        if (posse_) posse_->tomou(estado_->nivel);
    }

    std::shared_ptr<detalhe::EstadoTrava<T>> estado_;
    std::optional<OrdemTravas> posse_;
};

template <class T>
class TravaOrdenada;

/// Trava fora da ordem de aquisição: nunca conferida.
template <class T>
class TravaAssincrona {
public:
    TravaAssincrona() : estado_(std::make_shared<detalhe::EstadoTrava<T>>(NivelTrava{})) {}
    /// `nome` só aparece em descrever().
    explicit TravaAssincrona(T valor, std::string nome = {})
        : TravaAssincrona(NivelTrava{0, std::move(nome)}, std::move(valor)) {}

    /// Conclui uma vez, quando esta tarefa recebe a trava (na ordem de chegada). Retoma no
    /// executor de quem chamou (sem suspender, quando a trava está livre). Cancelar (sinal de
    /// cancelamento por operação, como em `travar() || prazo(1s)`) tira o pedido da fila e lança
    /// system_error(operation_aborted); se a trava já tinha sido entregue, a guarda entregue é
    /// destruída e a trava passa adiante. Nada fica para trás além da guarda devolvida.
    asio::awaitable<GuardaTrava<T>> travar() const { return travar_em(estado_, std::nullopt); }
    asio::awaitable<GuardaTrava<T>> travar(OrdemTravas posse) const { return travar_em(estado_, std::move(posse)); }

    /// A trava, se livre agora; nunca espera.
    std::optional<GuardaTrava<T>> tentar_travar() const { return tentar_em(estado_, std::nullopt); }
    std::optional<GuardaTrava<T>> tentar_travar(OrdemTravas posse) const { return tentar_em(estado_, std::move(posse)); }

    const NivelTrava& nivel() const { return estado_->nivel; }

    /// "livre", "travada" ou "travada, 2 esperando" (precedido do nome, quando há).
    std::string descrever() const {
        std::lock_guard trava(estado_->m);
        std::string s = estado_->nivel.nome.empty() ? "" : estado_->nivel.nome + ": ";
        if (!estado_->travada) return s + "livre";
        s += "travada";
        if (auto n = estado_->fila.pendentes(); n > 0) s += ", " + std::to_string(n) + " esperando";
        return s;
    }

private:
    friend class TravaOrdenada<T>;
    TravaAssincrona(NivelTrava nivel, T valor)
        : estado_(std::make_shared<detalhe::EstadoTrava<T>>(std::move(nivel), std::move(valor))) {}

    using Estado = detalhe::EstadoTrava<T>;

    static std::optional<GuardaTrava<T>> tentar_em(const std::shared_ptr<Estado>& e,
                                                   std::optional<OrdemTravas> posse) {
        if (posse) posse->conferir(e->nivel);
        std::lock_guard trava(e->m);
        if (e->travada) return std::nullopt;
        e->travada = true;
        return GuardaTrava<T>(e, std::move(posse));
    }

    static asio::awaitable<GuardaTrava<T>> travar_em(std::shared_ptr<Estado> e,
                                                     std::optional<OrdemTravas> posse) {
        // Livre ⇒ ninguém pendente na fila (liberar passa a trava adiante antes de soltá-la),
        // então tomar direto aqui não fura a fila.
        if (auto g = tentar_em(e, posse)) co_return std::move(*g);
        // A lambda fica nomeada: o g++ 12 destrói duas vezes um fechamento temporário dentro da
        // expressão do co_await.
        auto registrar = [e, posse = std::move(posse)](
                             std::shared_ptr<detalhe::Espera<GuardaTrava<T>>> espera) mutable {
                std::lock_guard trava(e->m);
                if (!e->travada) {
                    // Liberada entre a tentativa e o registro. Se a espera já foi cancelada,
                    // nada é entregue e a trava segue livre.
                    e->travada = espera->entregar_com([&] { return GuardaTrava<T>(e, std::move(posse)); });
                    return;
                }
                e->fila.adicionar(std::move(espera), std::move(posse));
        };
        co_return co_await detalhe::suspender<GuardaTrava<T>>(std::move(registrar));
    }

    std::shared_ptr<Estado> estado_;
};

/// Trava com lugar na ordem de aquisição (`nivel.ordem` > 0). Só se toma com a posse da tarefa,
/// então todo aninhamento passa pela conferência do build de depuração. Handle compartilhado,
/// como TravaAssincrona.
template <class T>
class TravaOrdenada {
public:
    TravaOrdenada(T valor, NivelTrava nivel) : trava_(std::move(nivel), std::move(valor)) {}

    /// O contrato de TravaAssincrona::travar; a ordem é conferida antes de esperar.
    asio::awaitable<GuardaTrava<T>> travar(OrdemTravas posse) const { return trava_.travar(std::move(posse)); }
    std::optional<GuardaTrava<T>> tentar_travar(OrdemTravas posse) const {
        return trava_.tentar_travar(std::move(posse));
    }

    const NivelTrava& nivel() const { return trava_.nivel(); }
    std::string descrever() const { return trava_.descrever(); }

private:
    TravaAssincrona<T> trava_;
};

/// Tira o valor do compartimento, que fica vazio, soltando a trava logo em seguida. Para valores
/// entregues uma só vez.
template <class T>
asio::awaitable<std::optional<T>> retirar(const TravaAssincrona<std::optional<T>>& compartimento) {
    auto guarda = co_await compartimento.travar();
    co_return std::exchange(*guarda, std::nullopt);
}
template <class T>
asio::awaitable<std::optional<T>> retirar(const TravaOrdenada<std::optional<T>>& compartimento, OrdemTravas posse) {
    auto guarda = co_await compartimento.travar(std::move(posse));
    co_return std::exchange(*guarda, std::nullopt);
}

}  // namespace brivo::nucleo
