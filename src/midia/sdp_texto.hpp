#pragma once
// Interno de src/midia: as peças de texto comuns à leitura e à escrita de SDP.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <vector>

namespace brivo::midia::sdp_texto {

constexpr bool eh_espaco(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Campos separados por qualquer sequência de espaços, sem campos vazios.
inline std::vector<std::string_view> campos(std::string_view texto) {
    std::vector<std::string_view> saida;
    std::size_t i = 0;
    while (i < texto.size()) {
        while (i < texto.size() && eh_espaco(texto[i])) ++i;
        const std::size_t inicio = i;
        while (i < texto.size() && !eh_espaco(texto[i])) ++i;
        if (i > inicio) saida.push_back(texto.substr(inicio, i - inicio));
    }
    return saida;
}

inline std::string_view sem_cr_final(std::string_view linha) {
    while (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    return linha;
}

inline std::string_view aparado(std::string_view s) {
    while (!s.empty() && eh_espaco(s.front())) s.remove_prefix(1);
    while (!s.empty() && eh_espaco(s.back())) s.remove_suffix(1);
    return s;
}

/// Chama `f` com cada pedaço entre LFs, incluindo o último (mesmo vazio).
template <class F>
void cada_pedaco(std::string_view texto, F&& f) {
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t lf = texto.find('\n', inicio);
        if (lf == std::string_view::npos) {
            f(texto.substr(inicio));
            return;
        }
        f(texto.substr(inicio, lf - inicio));
        inicio = lf + 1;
    }
}

/// Número decimal sem sinal que cabe em T; aceita um "+" na frente e nada mais além de dígitos.
template <std::unsigned_integral T>
std::optional<T> ler_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    T valor{};
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), valor);
    if (erro != std::errc{} || fim != s.data() + s.size()) return std::nullopt;
    return valor;
}

}  // namespace brivo::midia::sdp_texto
