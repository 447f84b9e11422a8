#include "nucleo/aleatorio.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace brivo::nucleo {

const char* const erro_fonte_aleatoria = "a fonte aleatória do sistema falhou";

namespace {

// O gerador do núcleo (getrandom): bloqueia só antes de o sistema juntar entropia na partida, e
// pedidos grandes podem voltar em pedaços ou ser interrompidos por um sinal.
bool ler_do_sistema(unsigned char* destino, std::size_t n) {
    while (n > 0) {
        const auto lidos = ::getrandom(destino, n, 0);
        if (lidos < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        destino += lidos;
        n -= static_cast<std::size_t>(lidos);
    }
    return true;
}

// Os sorteios pequenos (um branch, uma tag, um cnonce) saem de uma reserva por thread, lida do
// gerador do núcleo de uma vez: responder a um desafio da central sorteava duas vezes, e cada
// chamada ao sistema custa microssegundos numa máquina virtual. Cada byte da reserva sai uma vez.
bool bytes_do_sistema(unsigned char* destino, std::size_t n) {
    thread_local std::array<unsigned char, 256> reserva;
    thread_local std::size_t usados = reserva.size();
    if (n > reserva.size()) return ler_do_sistema(destino, n);
    if (reserva.size() - usados < n) {
        if (!ler_do_sistema(reserva.data(), reserva.size())) return false;
        usados = 0;
    }
    std::memcpy(destino, reserva.data() + usados, n);
    usados += n;
    return true;
}

std::atomic<FonteAleatoria> g_fonte{&bytes_do_sistema};

}  // namespace

FonteAleatoria trocar_fonte_aleatoria(FonteAleatoria fonte) { return g_fonte.exchange(fonte ? fonte : &bytes_do_sistema); }

Resultado<void> sortear_bytes(std::span<unsigned char> destino) {
    if (destino.empty()) return {};
    if (!g_fonte.load()(destino.data(), destino.size())) return falha(erro_fonte_aleatoria);
    return {};
}

Resultado<std::string> sortear_hex(std::size_t bytes) {
    static constexpr char digitos_hex[] = "0123456789abcdef";
    std::string s(bytes * 2, '\0');
    // Os bytes sorteados vão na segunda metade e são escritos da esquerda para a direita: cada
    // byte lido fica à frente dos dois caracteres escritos.
    auto* bruto = reinterpret_cast<unsigned char*>(s.data()) + bytes;
    if (auto r = sortear_bytes({bruto, bytes}); !r) return falha(r.erro());
    for (std::size_t i = 0; i < bytes; ++i) {
        auto b = bruto[i];
        s[2 * i] = digitos_hex[b >> 4];
        s[2 * i + 1] = digitos_hex[b & 15];
    }
    return s;
}

Resultado<std::string> sortear_alfanumerico(std::size_t tamanho) {
    static constexpr char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned limite_sem_vies = 256 - 256 % 62;  // 248: cada resto de 62 aparece 4 vezes abaixo
    std::string s;
    s.reserve(tamanho);
    unsigned char lote[32];
    while (s.size() < tamanho) {
        if (auto r = sortear_bytes(lote); !r) return falha(r.erro());
        for (auto b : lote)
            if (b < limite_sem_vies && s.size() < tamanho) s.push_back(alfabeto[b % 62]);
    }
    return s;
}

Resultado<std::uint32_t> sortear_u32() {
    unsigned char b[4];
    if (auto r = sortear_bytes(b); !r) return falha(r.erro());
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace brivo::nucleo
