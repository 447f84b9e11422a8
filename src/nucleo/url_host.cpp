// Hosts de URLs (URL Standard §3.5): IPv6 entre colchetes, IPv4 em todas as suas grafias,
// domínios ASCII e hosts opacos de esquemas não especiais.
#include "nucleo/url_padrao_interno.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace brivo::nucleo::url_detalhe {
namespace {

bool proibido_em_host(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
           c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}
// Adds the remaining controls and '%' to the set for opaque hosts. Domains are tested after
// percent-decoding, so a '%' still there comes from a broken escape or an encoded '%'.
bool proibido_em_dominio(unsigned char c) {
    return proibido_em_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv6 (§3.5): oito partes de 16 bits, com "::" e IPv4 embutido no fim.
std::optional<std::array<std::uint16_t, 8>> analisar_ipv6(std::string_view s) {
    std::array<std::uint16_t, 8> partes{};
    int indice = 0;
    // Index just after the slot reserved by "::", or -1 while none was seen; a second "::" is
    // refused.
    int comprimir = -1;
    std::size_t p = 0;
    auto c = [&](std::size_t i) -> int { return i < s.size() ? (unsigned char)s[i] : fim; };
    if (c(p) == ':') {
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        comprimir = ++indice;
    }
    while (c(p) != fim) {
        // The eight slots are full and text remains; going on would write past partes.
        if (indice == 8) return std::nullopt;
        if (c(p) == ':') {
            if (comprimir != -1) return std::nullopt;
            ++p;
            comprimir = ++indice;
            continue;
        }
        int valor = 0, tamanho = 0;
        while (tamanho < 4 && hexa(c(p))) {
            valor = valor * 16 + valor_hexa(char(c(p)));
            ++p;
            ++tamanho;
        }
        if (c(p) == '.') {
            if (tamanho == 0) return std::nullopt;
            // The digits just read as hexadecimal belong to a decimal octet, so step back and read
            // them again.
            p -= std::size_t(tamanho);
            // The four octets need two slots, so the first of them can be 6 at most.
            if (indice > 6) return std::nullopt;
            int vistos = 0;
            while (c(p) != fim) {
                int octeto = -1;
                if (vistos > 0) {
                    if (c(p) == '.' && vistos < 4) ++p;
                    else return std::nullopt;
                }
                if (!digito(c(p))) return std::nullopt;
                while (digito(c(p))) {
                    int n = c(p) - '0';
                    // -1 means no digit yet, which lets a lone 0 pass while 01 is refused for its
                    // leading zero.
                    if (octeto == -1) octeto = n;
                    else if (octeto == 0) return std::nullopt;
                    else octeto = octeto * 10 + n;
                    if (octeto > 255) return std::nullopt;
                    ++p;
                }
                // Two octets share one part: 1.2 gives 1 * 0x100 + 2 = 0x0102, and indice advances
                // after the second and the fourth.
                partes[indice] = std::uint16_t(partes[indice] * 0x100 + octeto);
                ++vistos;
                if (vistos == 2 || vistos == 4) ++indice;
            }
            if (vistos != 4) return std::nullopt;
            break;
        }
        if (c(p) == ':') {
            ++p;
            // A single ':' at the end is refused; "1::" passes because its second ':' is handled
            // at the top of the loop.
            if (c(p) == fim) return std::nullopt;
        } else if (c(p) != fim) {
            return std::nullopt;
        }
        partes[indice++] = std::uint16_t(valor);
    }
    if (comprimir != -1) {
        // Moves the parts written after "::" to the end, leaving zeros in the gap. For "1::2:3",
        // comprimir is 2 and indice is 4, so two swaps take slots 3 and 2 to 7 and 6, giving
        // 1:0:0:0:0:0:2:3.
        int trocas = indice - comprimir;
        indice = 7;
        while (indice != 0 && trocas > 0) {
            std::swap(partes[indice], partes[comprimir + trocas - 1]);
            --indice;
            --trocas;
        }
    } else if (indice != 8) {
        return std::nullopt;
    }
    return partes;
}

std::string serializar_ipv6(const std::array<std::uint16_t, 8>& partes) {
    // A maior sequência de zeros (de tamanho 2 ou mais) vira "::" (§3.6).
    int melhor = -1, melhor_tam = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && partes[j] == 0) ++j;
        // Strictly greater, so the first of two equal runs wins; and since melhor_tam starts at 1,
        // a lone zero is never shortened.
        if (j - i > melhor_tam) {
            melhor = i;
            melhor_tam = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string saida = "[";
    bool ignorar = false;
    for (int i = 0; i < 8; ++i) {
        if (ignorar && partes[i] == 0) continue;
        ignorar = false;
        if (i == melhor) {
            // After the first part a ':' has already been written, so one more completes the "::".
            saida += i == 0 ? "::" : ":";
            ignorar = true;
            continue;
        }
        char bloco[5];
        int n = std::snprintf(bloco, sizeof bloco, "%x", unsigned(partes[i]));
        saida.append(bloco, std::size_t(n));
        if (i != 7) saida += ':';
    }
    return saida + "]";
}

// Um número de IPv4 (§3.5): decimal, "0x" hexadecimal ou "0" octal.
std::optional<std::uint64_t> numero_ipv4(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // A bare "0x" leaves no digits and counts as 0.
        s.remove_prefix(2);
        base = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        base = 8;
    }
    std::uint64_t valor = 0;
    for (char c : s) {
        int d;
        if (base == 16 && hexa((unsigned char)c)) d = valor_hexa(c);
        else if (digito((unsigned char)c) && c - '0' < base) d = c - '0';
        else return std::nullopt;
        valor = valor * std::uint64_t(base) + std::uint64_t(d);
        if (valor > 0xFFFFFFFFull * 256) return valor;  // já grande demais; não transborda
    }
    return valor;
}

// Never returns an empty list: "" gives one empty part and "a." gives "a" and "", so the callers
// can use back() at once. The parts are views into `s`.
std::vector<std::string_view> partes_por_ponto(std::string_view s) {
    std::vector<std::string_view> partes;
    std::size_t inicio = 0;
    for (;;) {
        auto p = s.find('.', inicio);
        partes.push_back(s.substr(inicio, p == std::string_view::npos ? s.npos : p - inicio));
        if (p == std::string_view::npos) break;
        inicio = p + 1;
    }
    return partes;
}

bool termina_em_numero(std::string_view s) {
    auto partes = partes_por_ponto(s);
    if (partes.back().empty()) {
        if (partes.size() == 1) return false;
        partes.pop_back();
    }
    auto ultima = partes.back();
    if (!ultima.empty()) {
        bool todos = true;
        for (char c : ultima) todos = todos && digito((unsigned char)c);
        if (todos) return true;
    }
    return ultima.size() >= 2 && ultima[0] == '0' && (ultima[1] == 'x' || ultima[1] == 'X') &&
           numero_ipv4(ultima).has_value();
}

std::optional<std::string> analisar_ipv4(std::string_view s) {
    auto partes = partes_por_ponto(s);
    if (partes.back().empty() && partes.size() > 1) partes.pop_back();
    if (partes.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numeros;
    for (auto parte : partes) {
        auto n = numero_ipv4(parte);
        if (!n) return std::nullopt;
        numeros.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numeros.size(); ++i)
        if (numeros[i] > 255) return std::nullopt;
    // The last number fills all the bytes left over: with two numbers the limit is 256^3, so 1.256
    // becomes 256 + 1 * 256^3, that is 1.0.1.0.
    std::uint64_t limite = 1;
    for (std::size_t i = numeros.size(); i < 5; ++i) limite *= 256;
    if (numeros.back() >= limite) return std::nullopt;
    std::uint64_t ip = numeros.back();
    for (std::size_t i = 0; i + 1 < numeros.size(); ++i) {
        std::uint64_t peso = 1;
        for (std::size_t k = i; k < 3; ++k) peso *= 256;
        ip += numeros[i] * peso;
    }
    char texto[16];
    std::snprintf(texto, sizeof texto, "%u.%u.%u.%u", unsigned(ip >> 24), unsigned((ip >> 16) & 255),
                  unsigned((ip >> 8) & 255), unsigned(ip & 255));
    return std::string(texto);
}

}  // namespace

// Brackets select IPv6, `opaco` selects a host that is only checked and encoded, and the rest is a
// domain or an IPv4 address, returned in normalized form. An empty host is accepted only when
// opaque.
Resultado<std::string, ErroUrl> analisar_host(std::string_view entrada, bool opaco) {
    if (!entrada.empty() && entrada.front() == '[') {
        // A lone "[" fails here too, so the length passed to substr below cannot wrap around.
        if (entrada.back() != ']') return falha(ErroUrl::host_invalido);
        auto ip = analisar_ipv6(entrada.substr(1, entrada.size() - 2));
        if (!ip) return falha(ErroUrl::host_invalido);
        return serializar_ipv6(*ip);
    }
    if (opaco) {
        for (unsigned char c : entrada)
            if (proibido_em_host(c)) return falha(ErroUrl::host_invalido);
        return codificado(entrada, Conjunto::controle_c0);
    }
    // Decoding comes before the checks, so "a%2Fb" is tested as "a/b" and refused.
    std::string dominio = decodificar_percentual(entrada);
    for (char& c : dominio) {
        if ((unsigned char)c >= 0x80) return falha(ErroUrl::host_exige_idna);
        c = minuscula_ascii(c);
    }
    if (dominio.empty()) return falha(ErroUrl::host_invalido);
    for (unsigned char c : dominio)
        if (proibido_em_dominio(c)) return falha(ErroUrl::host_invalido);
    if (termina_em_numero(dominio)) {
        auto ip = analisar_ipv4(dominio);
        if (!ip) return falha(ErroUrl::host_invalido);
        return *ip;
    }
    return dominio;
}

}  // namespace brivo::nucleo::url_detalhe
