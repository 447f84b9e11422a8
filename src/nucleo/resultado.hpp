/*
 * Carries either a value or an error out of a function, without exceptions for expected failures.
 * A function returns the value directly or wraps the error with falha(), and both convert
 * implicitly to Resultado. The wrapper keeps the two apart even when T and E are the same type.
 * Callers test ok() or the bool conversion before they read either side.
 */
#pragma once
// Resultado<T, E>: um valor ou uma falha com um tipo. Por omissão a falha é a frase em
// português que sobe até a resposta do comando; camadas que ramificam sobre o erro usam
// um enum class próprio e fazem a frase na borda.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace brivo::nucleo {

template <class E>
struct Falha {
    E erro;
};

// The error is stored by value: an lvalue is copied, while std::move(r.erro()) moves it on to the
// next level.
template <class E>
Falha<std::decay_t<E>> falha(E&& erro) {
    return {std::forward<E>(erro)};
}
// Chosen over the template for string literals, which would otherwise be kept as a bare pointer.
inline Falha<std::string> falha(const char* texto) { return {std::string(texto)}; }

template <class T, class E = std::string>
class [[nodiscard]] Resultado {
public:
    using valor_tipo = T;
    using erro_tipo = E;

    // Resultado itself is excluded so that copies and moves reach the implicit constructors. The
    // alternative is picked by index because T and E may be the same type.
    template <class U = T,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                       !std::is_same_v<std::decay_t<U>, Resultado>>>
    Resultado(U&& valor) : estado_(std::in_place_index<0>, std::forward<U>(valor)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Resultado(Falha<F> f) : estado_(std::in_place_index<1>, std::move(f.erro)) {}

    bool ok() const { return estado_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires ok(). With assert compiled out, std::get throws std::bad_variant_access on a
    // failure.
    T& valor() & { assert(ok()); return std::get<0>(estado_); }
    const T& valor() const& { assert(ok()); return std::get<0>(estado_); }
    T&& valor() && { assert(ok()); return std::get<0>(std::move(estado_)); }
    const E& erro() const { assert(!ok()); return std::get<1>(estado_); }
    E& erro() { assert(!ok()); return std::get<1>(estado_); }

    T& operator*() & { return valor(); }
    const T& operator*() const& { return valor(); }
    T&& operator*() && { return std::move(*this).valor(); }
    T* operator->() { return &valor(); }
    const T* operator->() const { return &valor(); }

    template <class U>
    T valor_ou(U&& alternativa) const& {
        return ok() ? valor() : static_cast<T>(std::forward<U>(alternativa));
    }

private:
    std::variant<T, E> estado_;
};

template <class E>
class [[nodiscard]] Resultado<void, E> {
public:
    using valor_tipo = void;
    using erro_tipo = E;

    // Default construction means success, which is what `return {};` gives.
    Resultado() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Resultado(Falha<F> f) : erro_(std::in_place, std::move(f.erro)), falhou_(true) {}

    bool ok() const { return !falhou_; }
    explicit operator bool() const { return ok(); }
    const E& erro() const { assert(falhou_); return *erro_; }
    E& erro() { assert(falhou_); return *erro_; }

private:
    // Filled exactly when falhou_ is set at construction, so erro() may only be read after a
    // failure.
    std::optional<E> erro_;
    bool falhou_ = false;
};

}  // namespace brivo::nucleo
