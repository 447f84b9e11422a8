/*
 * Parses an absolute URL into normalized parts and writes those parts back as text. analisar_url
 * cleans the input, then runs a state machine that reads one byte at a time and may step back so
 * the next state reads the same byte again. The text of the host goes to analisar_host, which
 * picks between IPv6, opaque host, IPv4 and domain. The other parts are percent-encoded byte by
 * byte as they are copied, each with the set of its own component. There is no base URL, so an
 * input without a scheme fails. Url::serializar relies on the parts being encoded already and only
 * joins them.
 */
#include "app/url_padrao.hpp"

#include <array>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace brivo::app {
namespace {

using nucleo::falha;
using nucleo::Resultado;

// End of input as an int outside 0..255, so it can't be confused with a real byte, not even NUL.
// The character tests below take int for this reason, and all of them are false for it.
constexpr int fim = -1;

bool alfa(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digito(int c) { return c >= '0' && c <= '9'; }
bool hexa(int c) { return digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// Only valid after hexa accepted the character; anything else gives a meaningless number.
int valor_hexa(char c) {
    if (digito(c)) return c - '0';
    return minuscula(c) - 'a' + 10;
}

// Conjuntos de codificação percentual (URL Standard §1.3), sobre bytes UTF-8.
enum class Conjunto { controle_c0, fragmento, consulta, consulta_especial, caminho, credencial };

// Says whether a byte must be written as %XX. The '%' is in none of the sets, so an escape already
// in the input passes unchanged: "%20" stays "%20" and doesn't become "%2520".
bool codificar(unsigned char c, Conjunto conjunto) {
    // Control bytes, DEL and each byte of a non-ASCII UTF-8 character are encoded in every set:
    // "é" (C3 A9) becomes "%C3%A9". The sets below only need to list printable ASCII.
    if (c < 0x20 || c > 0x7E) return true;
    auto em = [c](std::string_view s) { return s.find(char(c)) != std::string_view::npos; };
    switch (conjunto) {
        case Conjunto::controle_c0: return false;
        case Conjunto::fragmento: return em(" \"<>`");
        case Conjunto::consulta: return em(" \"#<>");
        // Differs from the plain query only by the apostrophe, which is encoded for special
        // schemes.
        case Conjunto::consulta_especial: return em(" \"#<>'");
        case Conjunto::caminho: return em(" \"#<>?^`{}");
        case Conjunto::credencial: return em(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

void anexar_codificado(std::string& destino, unsigned char c, Conjunto conjunto) {
    static constexpr char digitos[] = "0123456789ABCDEF";
    if (!codificar(c, conjunto)) {
        destino += char(c);
        return;
    }
    // High half first: '<' is 0x3C and becomes "%3C". The unsigned char keeps both indexes in
    // 0..15.
    destino += '%';
    destino += digitos[c >> 4];
    destino += digitos[c & 0xF];
}

std::string codificado(std::string_view texto, Conjunto conjunto) {
    std::string saida;
    for (unsigned char c : texto) anexar_codificado(saida, c, conjunto);
    return saida;
}

struct Especial {
    std::string_view esquema;
    int porta;  // -1: sem porta padrão
};
constexpr std::array<Especial, 6> especiais{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// Returns a pointer into the constant table, valid for the whole run, or null when the scheme is
// not special. The comparison is exact, so the scheme must be in lower case, as analisar_url
// builds it.
const Especial* especial(std::string_view esquema) {
    for (const auto& e : especiais)
        if (e.esquema == esquema) return &e;
    return nullptr;
}

bool proibido_em_host(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
           c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}
// Stricter than the opaque host: a '%' still here after decoding is refused too, along with every
// control character.
bool proibido_em_dominio(unsigned char c) {
    return proibido_em_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// IPv6 (§3.5): oito partes de 16 bits, com "::" e IPv4 embutido no fim.
std::optional<std::array<std::uint16_t, 8>> analisar_ipv6(std::string_view s) {
    // The parts start at zero, and those skipped by "::" depend on it.
    std::array<std::uint16_t, 8> partes{};
    int indice = 0;
    // Index of the first part after "::", or -1 while none was seen.
    int comprimir = -1;
    std::size_t p = 0;
    auto c = [&](std::size_t i) -> int { return i < s.size() ? (unsigned char)s[i] : fim; };
    if (c(p) == ':') {
        // A single ':' at the start is invalid; only "::" may open the address.
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        // Part 0 stays zero and counts as belonging to the "::".
        comprimir = ++indice;
    }
    while (c(p) != fim) {
        if (indice == 8) return std::nullopt;
        // The ':' that separates two parts was consumed at the end of the previous turn, so one
        // found here is the second half of a "::". Only one is accepted, since two would make the
        // length of each gap ambiguous.
        if (c(p) == ':') {
            if (comprimir != -1) return std::nullopt;
            ++p;
            comprimir = ++indice;
            continue;
        }
        int valor = 0, tamanho = 0;
        // Stops at four digits, so the value fits 16 bits. A fifth digit is left in place and
        // refused below as an unexpected character.
        while (tamanho < 4 && hexa(c(p))) {
            valor = valor * 16 + valor_hexa(char(c(p)));
            ++p;
            ++tamanho;
        }
        if (c(p) == '.') {
            if (tamanho == 0) return std::nullopt;
            // The digits just read as hexadecimal were the first decimal octet; go back and read
            // them again in base 10.
            p -= std::size_t(tamanho);
            // The embedded IPv4 fills two parts, so it can start at part 6 at the latest.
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
                    // An octet that is already 0 accepts no further digit, so "01" is refused
                    // while "0" alone is valid.
                    if (octeto == -1) octeto = n;
                    else if (octeto == 0) return std::nullopt;
                    else octeto = octeto * 10 + n;
                    if (octeto > 255) return std::nullopt;
                    ++p;
                }
                partes[indice] = std::uint16_t(partes[indice] * 0x100 + octeto);
                ++vistos;
                if (vistos == 2 || vistos == 4) ++indice;
            }
            if (vistos != 4) return std::nullopt;
            // Leaves the outer loop: the IPv4 part read up to the end of the text.
            break;
        }
        if (c(p) == ':') {
            ++p;
            // A separator needs something after it: "1:" is refused, while "1::" goes on and is
            // handled as compression.
            if (c(p) == fim) return std::nullopt;
        } else if (c(p) != fim) {
            return std::nullopt;
        }
        partes[indice++] = std::uint16_t(valor);
    }
    // Moves the parts read after "::" to the end of the array and leaves the zeros in the middle.
    // With "1::2", comprimir is 2 and indice is 3, so there is one swap, of part 7 with part 2,
    // giving 1,0,0,0,0,0,0,2.
    if (comprimir != -1) {
        int trocas = indice - comprimir;
        indice = 7;
        while (indice != 0 && trocas > 0) {
            std::swap(partes[indice], partes[comprimir + trocas - 1]);
            --indice;
            --trocas;
        }
    } else if (indice != 8) {
        // Without "::" all eight parts must have been written.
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
        // Strictly greater: in a tie the first run wins, and because the size starts at 1 an
        // isolated zero is never compressed.
        if (j - i > melhor_tam) {
            melhor = i;
            melhor_tam = j - i;
        }
        // Jumps over the whole run, or advances by one when there was no zero here; without that
        // the loop would not move.
        i = j == i ? i + 1 : j;
    }
    std::string saida = "[";
    bool ignorar = false;
    for (int i = 0; i < 8; ++i) {
        if (ignorar && partes[i] == 0) continue;
        ignorar = false;
        if (i == melhor) {
            // In the middle of the address the previous part already wrote its ':', so one more
            // completes the "::". At the start both are needed.
            saida += i == 0 ? "::" : ":";
            ignorar = true;
            continue;
        }
        // Four hexadecimal digits and the terminator.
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
    // Needs two characters, so "0" alone is decimal zero. A bare "0x" leaves no digits and is
    // worth 0, and "08" fails because 8 is not an octal digit.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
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
        // Up to here the value is below 2^40, so one more step in base 16 fits in 64 bits. What is
        // returned is above any limit in analisar_ipv4, which refuses it.
        if (valor > 0xFFFFFFFFull * 256) return valor;  // já grande demais; não transborda
    }
    return valor;
}

// Always returns at least one piece, an empty one for empty text, so callers may use back()
// without checking. A final dot yields an empty last piece. The pieces are views into the received
// text, which must outlive them.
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

// Decides whether a domain has to be read as IPv4. Only the last label counts, and one final dot
// is ignored: "a.1" and "1.2.3.4." both answer yes.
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
        // Digits only is enough, even when they are not a valid number: "09" answers yes here and
        // is then refused by analisar_ipv4, instead of passing as a name.
        if (todos) return true;
    }
    return ultima.size() >= 2 && ultima[0] == '0' && (ultima[1] == 'x' || ultima[1] == 'X') &&
           numero_ipv4(ultima).has_value();
}

// Accepts one to four numbers. When there are fewer than four, the last one fills all the
// remaining bytes: "127.1" is 127.0.0.1.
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
    // The last number may use the 5 - n remaining bytes: with four parts the limit is 256, with
    // two it is 256^3, with one it is 256^4.
    std::uint64_t limite = 1;
    for (std::size_t i = numeros.size(); i < 5; ++i) limite *= 256;
    if (numeros.back() >= limite) return std::nullopt;
    std::uint64_t ip = numeros.back();
    // The earlier numbers take the high bytes in order: in "1.2.3", 1 is worth 256^3, 2 is worth
    // 256^2 and the 3 is already in, giving 1.2.0.3.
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

// Host parser (§3.5).
Resultado<std::string, ErroUrl> analisar_host(std::string_view entrada, bool opaco) {
    if (!entrada.empty() && entrada.front() == '[') {
        // Also stops a lone "[", whose last character is not ']', so the substr below always has
        // both brackets to remove.
        if (entrada.back() != ']') return falha(ErroUrl::host_invalido);
        auto ip = analisar_ipv6(entrada.substr(1, entrada.size() - 2));
        if (!ip) return falha(ErroUrl::host_invalido);
        return serializar_ipv6(*ip);
    }
    // The host of a non-special scheme is neither decoded nor lowercased, and it may be empty.
    if (opaco) {
        for (unsigned char c : entrada)
            if (proibido_em_host(c)) return falha(ErroUrl::host_invalido);
        return codificado(entrada, Conjunto::controle_c0);
    }
    // Decodes before checking, so an escaped delimiter is seen for what it is: "a%2Fb" becomes
    // "a/b" and is refused, and "%41" ends up as "a".
    std::string dominio = decodificar_percentual(entrada);
    for (char& c : dominio) {
        // Only ASCII domains are handled. Others get an error of their own, so the caller can tell
        // them from a malformed host.
        if ((unsigned char)c >= 0x80) return falha(ErroUrl::host_exige_idna);
        c = minuscula(c);
    }
    if (dominio.empty()) return falha(ErroUrl::host_invalido);
    for (unsigned char c : dominio)
        if (proibido_em_dominio(c)) return falha(ErroUrl::host_invalido);
    // A name that ends in a number is an IPv4 or an error, never a domain: "1.2.3.4.5" is refused.
    if (termina_em_numero(dominio)) {
        auto ip = analisar_ipv4(dominio);
        if (!ip) return falha(ErroUrl::host_invalido);
        return *ip;
    }
    return dominio;
}

bool ponto_unico(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The escaped forms count as well, in either case. The buffer still has them, because encoding
// doesn't touch '%'.
bool ponto_duplo(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string m;
    for (char c : s) m += minuscula(c);
    return m == ".." || m == ".%2e" || m == "%2e." || m == "%2e%2e";
}

}  // namespace

std::string decodificar_percentual(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Both digits must exist inside the text; an incomplete or invalid escape such as "%4" or
        // "%zz" is copied as it is. The result is raw bytes and may not be valid UTF-8.
        if (texto[i] == '%' && i + 2 < texto.size() && hexa((unsigned char)texto[i + 1]) &&
            hexa((unsigned char)texto[i + 2])) {
            saida += char(valor_hexa(texto[i + 1]) * 16 + valor_hexa(texto[i + 2]));
            i += 2;
        } else {
            saida += texto[i];
        }
    }
    return saida;
}

Resultado<Url, ErroUrl> analisar_url(std::string_view bruto) {
    // The limit applies to the bytes received, before any trimming.
    if (bruto.size() > tamanho_maximo_url) return falha(ErroUrl::longa_demais);

    // Sem espaços nem controles C0 nas pontas; tabulações e quebras de linha somem em qualquer lugar.
    while (!bruto.empty() && (unsigned char)bruto.front() <= 0x20) bruto.remove_prefix(1);
    while (!bruto.empty() && (unsigned char)bruto.back() <= 0x20) bruto.remove_suffix(1);
    std::string entrada;
    entrada.reserve(bruto.size());
    for (char c : bruto)
        if (c != '\t' && c != '\n' && c != '\r') entrada += c;

    enum class Estado {
        esquema_inicio, esquema, barras_autoridade_especial, ignorar_barras, caminho_ou_autoridade,
        autoridade, host, porta, arquivo, barra_arquivo, host_arquivo, caminho_inicio, caminho,
        caminho_opaco, consulta, fragmento
    };

    Url url;
    // Null while the scheme is unknown and for non-special schemes. From the scheme on, it decides
    // on backslashes, the default port and the kind of host.
    const Especial* esp = nullptr;
    // Path segments without their slashes, joined only at the end so that ".." can remove the
    // previous one.
    std::vector<std::string> segmentos;
    std::string buffer;
    // The brackets flag keeps the colons of an IPv6 from being taken as the start of the port.
    // tem_porta tells "h:" (no port) from "h:0".
    bool arroba = false, dentro_colchetes = false, senha_vista = false, tem_porta = false;
    unsigned porta = 0;
    Estado estado = Estado::esquema_inicio;
    auto c_em = [&](std::size_t i) -> int {
        return i < entrada.size() ? (unsigned char)entrada[i] : fim;
    };
    auto encurtar = [&] {
        if (esp && esp->esquema == "file" && segmentos.size() == 1 && segmentos[0].size() == 2 &&
            alfa((unsigned char)segmentos[0][0]) && segmentos[0][1] == ':')
            return;
        if (!segmentos.empty()) segmentos.pop_back();
    };

    // Each state consumes the current byte unless it does --p, which cancels the increment and
    // hands the same byte, or the end, to the next state.
    for (std::size_t p = 0;; ++p) {
        const int c = c_em(p);
        // In special schemes the backslash is worth a slash.
        const bool barra_especial = esp && c == '\\';
        switch (estado) {
            case Estado::esquema_inicio:
                if (!alfa(c)) return falha(ErroUrl::sem_esquema);
                buffer += minuscula(char(c));
                estado = Estado::esquema;
                break;
            case Estado::esquema:
                if (alfa(c) || digito(c) || c == '+' || c == '-' || c == '.') {
                    buffer += minuscula(char(c));
                } else if (c == ':') {
                    url.esquema = std::move(buffer);
                    buffer.clear();
                    esp = especial(url.esquema);
                    if (esp && esp->esquema == "file") {
                        estado = Estado::arquivo;
                    } else if (esp) {
                        estado = Estado::barras_autoridade_especial;
                    } else if (c_em(p + 1) == '/') {
                        estado = Estado::caminho_ou_autoridade;
                        ++p;
                    } else {
                        // Without a slash after the scheme, as in "mailto:x", the path is plain
                        // text, with no segments or dots to resolve.
                        url.caminho_opaco = true;
                        estado = Estado::caminho_opaco;
                    }
                } else {
                    return falha(ErroUrl::sem_esquema);
                }
                break;
            case Estado::barras_autoridade_especial:
                estado = Estado::ignorar_barras;
                if (c == '/' && c_em(p + 1) == '/') ++p;
                else --p;
                break;
            case Estado::ignorar_barras:
                if (c != '/' && c != '\\') {
                    estado = Estado::autoridade;
                    --p;
                }
                break;
            case Estado::caminho_ou_autoridade:
                if (c == '/') {
                    estado = Estado::autoridade;
                } else {
                    estado = Estado::caminho;
                    --p;
                }
                break;
            case Estado::autoridade:
                if (c == '@') {
                    // A new '@' shows that the previous one was part of the credentials. In
                    // "a@b@h" the user becomes "a%40b" and the host "h".
                    if (arroba) buffer.insert(0, "%40");
                    arroba = true;
                    for (char b : buffer) {
                        // Only the first ':' separates user from password; the following ones go
                        // into the password as "%3A". The flag outlives the buffer, so it holds
                        // across several '@'.
                        if (b == ':' && !senha_vista) {
                            senha_vista = true;
                            continue;
                        }
                        anexar_codificado(senha_vista ? url.senha : url.usuario, (unsigned char)b,
                                          Conjunto::credencial);
                    }
                    buffer.clear();
                } else if (c == fim || c == '/' || c == '?' || c == '#' || barra_especial) {
                    if (arroba && buffer.empty()) return falha(ErroUrl::credencial_sem_host);
                    p -= buffer.size() + 1;
                    buffer.clear();
                    estado = Estado::host;
                } else {
                    buffer += char(c);
                }
                break;
            case Estado::host:
                if (c == ':' && !dentro_colchetes) {
                    if (buffer.empty()) return falha(ErroUrl::host_invalido);
                    auto host = analisar_host(buffer, esp == nullptr);
                    if (!host) return falha(host.erro());
                    url.host = std::move(*host);
                    buffer.clear();
                    estado = Estado::porta;
                } else if (c == fim || c == '/' || c == '?' || c == '#' || barra_especial) {
                    --p;
                    if (esp && buffer.empty()) return falha(ErroUrl::host_invalido);
                    auto host = analisar_host(buffer, esp == nullptr);
                    if (!host) return falha(host.erro());
                    url.host = std::move(*host);
                    buffer.clear();
                    estado = Estado::caminho_inicio;
                } else {
                    if (c == '[') dentro_colchetes = true;
                    if (c == ']') dentro_colchetes = false;
                    buffer += char(c);
                }
                break;
            case Estado::porta:
                if (digito(c)) {
                    porta = porta * 10 + unsigned(c - '0');
                    // Checked at each digit, so the accumulator can't overflow however long the
                    // number is.
                    if (porta > 65535) return falha(ErroUrl::porta_invalida);
                    tem_porta = true;
                } else if (c == fim || c == '/' || c == '?' || c == '#' || barra_especial) {
                    if (tem_porta && (!esp || esp->porta != int(porta))) url.porta = std::uint16_t(porta);
                    estado = Estado::caminho_inicio;
                    --p;
                } else {
                    return falha(ErroUrl::porta_invalida);
                }
                break;
            case Estado::arquivo:
                // A "file" URL always has a host, even if empty, and that makes serializar write
                // the "//".
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    estado = Estado::barra_arquivo;
                } else {
                    estado = Estado::caminho;
                    --p;
                }
                break;
            case Estado::barra_arquivo:
                if (c == '/' || c == '\\') {
                    estado = Estado::host_arquivo;
                } else {
                    estado = Estado::caminho;
                    --p;
                }
                break;
            case Estado::host_arquivo:
                if (c == fim || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    // With nothing between the slashes, the empty host set earlier remains.
                    // "localhost" is reduced to that same empty host.
                    if (!buffer.empty()) {
                        auto host = analisar_host(buffer, false);
                        if (!host) return falha(host.erro());
                        url.host = *host == "localhost" ? std::string() : std::move(*host);
                        buffer.clear();
                    }
                    estado = Estado::caminho_inicio;
                } else {
                    buffer += char(c);
                }
                break;
            case Estado::caminho_inicio:
                if (esp) {
                    estado = Estado::caminho;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.consulta = std::string();
                    estado = Estado::consulta;
                } else if (c == '#') {
                    url.fragmento = std::string();
                    estado = Estado::fragmento;
                } else if (c != fim) {
                    estado = Estado::caminho;
                    if (c != '/') --p;
                }
                break;
            case Estado::caminho:
                if (c == fim || c == '/' || barra_especial || c == '?' || c == '#') {
                    const bool barra = c == '/' || barra_especial;
                    if (ponto_duplo(buffer)) {
                        encurtar();
                        // When the path ends in dots, an empty segment keeps the final slash:
                        // "/a/b/.." becomes "/a/". A "." at the end does the same without removing
                        // anything.
                        if (!barra) segmentos.emplace_back();
                    } else if (ponto_unico(buffer) && !barra) {
                        segmentos.emplace_back();
                    } else if (!ponto_unico(buffer)) {
                        // Empty segments are kept too, so "/a//b" doesn't lose its double slash.
                        segmentos.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.consulta = std::string();
                        estado = Estado::consulta;
                    } else if (c == '#') {
                        url.fragmento = std::string();
                        estado = Estado::fragmento;
                    }
                } else {
                    anexar_codificado(buffer, (unsigned char)c, Conjunto::caminho);
                }
                break;
            case Estado::caminho_opaco:
                if (c == '?') {
                    url.consulta = std::string();
                    estado = Estado::consulta;
                } else if (c == '#') {
                    url.fragmento = std::string();
                    estado = Estado::fragmento;
                } else if (c != fim) {
                    // Only control and non-ASCII bytes are encoded; a space in the middle of an
                    // opaque path stays.
                    anexar_codificado(url.caminho, (unsigned char)c, Conjunto::controle_c0);
                }
                break;
            case Estado::consulta:
                if (c == '#') {
                    url.fragmento = std::string();
                    estado = Estado::fragmento;
                } else if (c != fim) {
                    // The optional is always filled before this state is entered, so an empty
                    // query ("?") is present, not absent.
                    anexar_codificado(*url.consulta, (unsigned char)c,
                                      esp ? Conjunto::consulta_especial : Conjunto::consulta);
                }
                break;
            case Estado::fragmento:
                if (c != fim) anexar_codificado(*url.fragmento, (unsigned char)c, Conjunto::fragmento);
                break;
        }
        // Reading the end is not enough to stop: a state that stepped back left p before the end,
        // and the next one still has to see it to close its part.
        if (c == fim && p >= entrada.size()) break;
    }

    if (estado == Estado::esquema_inicio || estado == Estado::esquema) return falha(ErroUrl::sem_esquema);
    if (!url.caminho_opaco) {
        // The slash comes before each segment, so a single empty segment is "/" and an empty list
        // is an empty path.
        for (const auto& s : segmentos) url.caminho += "/" + s;
    }
    return url;
}

std::string Url::serializar() const {
    std::string saida = esquema + ":";
    if (host) {
        saida += "//";
        if (!usuario.empty() || !senha.empty()) {
            saida += usuario;
            if (!senha.empty()) saida += ":" + senha;
            saida += "@";
        }
        saida += *host;
        if (porta) saida += ":" + std::to_string(*porta);
    } else if (!caminho_opaco && caminho.size() > 1 && caminho.rfind("//", 0) == 0) {
        // Without a host, a path starting with "//" would be read back as an authority. The "/."
        // prevents it and vanishes on parsing: "foo:/.//bar" has the path "//bar" and is written
        // the same way again.
        saida += "/.";
    }
    saida += caminho;
    // Present but empty still writes the mark, so "?" and "#" at the end survive a round trip.
    if (consulta) saida += "?" + *consulta;
    if (fragmento) saida += "#" + *fragmento;
    return saida;
}

}  // namespace brivo::app
