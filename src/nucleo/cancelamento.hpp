#pragma once
// Token de cancelamento com filhos: uma árvore em que cancelar um nó cancela toda a subárvore e
// nada acima dela. Um handle compartilhado e copiável; o estado vive enquanto houver cópia (ou
// filho vivo, que segura o pai).
//
// A ponte com o cancelamento por operação do Asio é `ate_cancelar`: roda uma operação até ela
// concluir ou o token ser cancelado, e no segundo caso emite o sinal de cancelamento do Asio para
// a operação.

#include "nucleo/espera_assincrona.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/cancellation_condition.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace brivo::nucleo {

namespace detalhe {
struct EstadoCancelamento;
}

/// Mantém um callback registrado por `TokenCancelamento::ao_cancelar`. Só movível. O destrutor
/// desregistra; se o callback está rodando em outra thread, espera ele terminar, de modo que o
/// callback nunca roda (nem está rodando) depois que o registro foi destruído. Destruir o
/// registro de dentro do próprio callback não espera.
class [[nodiscard]] RegistroCancelamento {
public:
    RegistroCancelamento() = default;
    RegistroCancelamento(RegistroCancelamento&& o) noexcept
        : estado_(std::move(o.estado_)), id_(std::exchange(o.id_, 0)) {}
    RegistroCancelamento& operator=(RegistroCancelamento&& o) noexcept;
    ~RegistroCancelamento() { desfazer(); }

    /// Desregistra agora (o mesmo que o destrutor).
    void desfazer();

private:
    friend class TokenCancelamento;
    RegistroCancelamento(std::shared_ptr<detalhe::EstadoCancelamento> e, std::uint64_t id)
        : estado_(std::move(e)), id_(id) {}
    std::shared_ptr<detalhe::EstadoCancelamento> estado_;
    std::uint64_t id_ = 0;
};

class TokenCancelamento {
public:
    /// Um token raiz, não cancelado.
    TokenCancelamento();

    /// Um filho: cancelado quando este for. Cancelar o filho não afeta este. Nasce cancelado
    /// quando este já está.
    TokenCancelamento filho() const;

    /// Cancela este token e os filhos. Idempotente; os callbacks rodam uma vez, nesta thread,
    /// antes de voltar (a não ser que outra thread já esteja cancelando: então volta na hora).
    void cancelar() const;

    bool cancelado() const;

    /// Registra `callback` para rodar no cancelamento (na thread que cancela); roda agora, nesta
    /// thread, se o token já está cancelado. O callback não deve lançar nem esperar pelo próprio
    /// registro.
    RegistroCancelamento ao_cancelar(std::function<void()> callback) const;

    /// Conclui uma vez, quando o token é cancelado (na hora, se já está). Retoma no executor de
    /// quem aguarda. Cancelar a espera lança system_error(operation_aborted) e não cancela o token.
    asio::awaitable<void> aguardar() const;

    /// O mesmo estado?
    friend bool operator==(const TokenCancelamento& a, const TokenCancelamento& b) {
        return a.estado_ == b.estado_;
    }

private:
    explicit TokenCancelamento(std::shared_ptr<detalhe::EstadoCancelamento> e) : estado_(std::move(e)) {}
    std::shared_ptr<detalhe::EstadoCancelamento> estado_;
};

namespace detalhe {
template <class T>
asio::awaitable<std::optional<T>> embrulhar(asio::awaitable<T> op) {
    co_return std::optional<T>(co_await std::move(op));
}
}  // namespace detalhe

/// Roda `op` até ela concluir ou `token` ser cancelado. Conclui uma vez, quando as duas esperas
/// terminaram: com o valor de `op`, ou nullopt quando o token cancelou primeiro (também quando já
/// estava cancelado: então `op` nem começa). No cancelamento, `op` recebe o sinal de cancelamento
/// por operação do Asio (tipo terminal) e a conclusão espera ela responder. Uma exceção de `op`
/// que conclui primeiro é relançada aqui. Retoma no executor de quem aguarda.
template <class T>
asio::awaitable<std::optional<T>> ate_cancelar(TokenCancelamento token, asio::awaitable<T> op) {
    if (token.cancelado()) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    // Tudo nomeado fora do co_await: o g++ 12 destrói duas vezes certos temporários (fechamentos,
    // agregados) criados dentro da expressão do co_await.
    auto executar = asio::co_spawn(ex, detalhe::embrulhar(std::move(op)), asio::experimental::deferred);
    auto vigiar = asio::co_spawn(ex, token.aguardar(), asio::experimental::deferred);
    auto grupo = asio::experimental::make_parallel_group(std::move(executar), std::move(vigiar));
    auto ambos = grupo.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [ordem, erro_op, valor, erro_token] = co_await std::move(ambos);
    (void)erro_token;
    if (ordem[0] != 0) co_return std::nullopt;
    if (erro_op) std::rethrow_exception(erro_op);
    co_return std::move(valor);
}

/// Versão de `ate_cancelar` para operações sem valor: true quando `op` concluiu primeiro.
asio::awaitable<bool> ate_cancelar(TokenCancelamento token, asio::awaitable<void> op);

}  // namespace brivo::nucleo
