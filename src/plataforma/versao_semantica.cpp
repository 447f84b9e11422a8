/*
 * Reads a version string into three numbers, pre-release identifiers and build text, and orders
 * two such values. The reader cuts from the right: the build text comes off first, then the
 * pre-release, and what remains must be exactly three numbers. The comparison leans on what the
 * reader refuses, above all leading zeros in numeric identifiers, so a value filled in by hand has
 * to keep the same rule.
 */
#include "plataforma/versao_semantica.hpp"

#include <algorithm>
#include <charconv>

namespace brivo::plataforma {

namespace {

// Nenhuma versão de verdade chega perto; o limite só barra texto de fora sem fim.
constexpr std::size_t limite_versao = 256;

bool so_digitos(std::string_view s) {
    // The empty test is needed because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identificador_valido(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> numero_sem_zero_a_esquerda(std::string_view s) {
    if (!so_digitos(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Digits alone do not guarantee a value: 18446744073709551616 is one past the 64-bit maximum,
    // so from_chars reports an error and the version is refused instead of wrapping.
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return n;
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece;
// the callers then refuse them. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> partes(std::string_view s, char separador) {
    std::vector<std::string_view> saida;
    for (;;) {
        auto pos = s.find(separador);
        saida.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return saida;
        s.remove_prefix(pos + 1);
    }
}

}  // namespace

std::optional<VersaoSemantica> ler_versao_semantica(std::string_view texto) {
    if (texto.empty() || texto.size() > limite_versao) return std::nullopt;
    VersaoSemantica v;
    // The build text has to go before the hyphen search, because it may hold hyphens itself: in
    // "1.0.0+a-b" the "b" would otherwise be taken for a pre-release.
    if (auto mais = texto.find('+'); mais != std::string_view::npos) {
        const std::string_view compilacao = texto.substr(mais + 1);
        for (auto id : partes(compilacao, '.'))
            if (!identificador_valido(id)) return std::nullopt;
        v.compilacao = std::string(compilacao);
        texto = texto.substr(0, mais);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-rc-1" has
    // the single identifier "rc-1".
    if (auto hifen = texto.find('-'); hifen != std::string_view::npos) {
        for (auto id : partes(texto.substr(hifen + 1), '.')) {
            if (!identificador_valido(id)) return std::nullopt;
            // Identificador numérico sem zeros à esquerda (§9).
            if (so_digitos(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
            v.pre_lancamento.emplace_back(id);
        }
        texto = texto.substr(0, hifen);
    }
    auto numeros = partes(texto, '.');
    if (numeros.size() != 3) return std::nullopt;
    auto maior = numero_sem_zero_a_esquerda(numeros[0]);
    auto menor = numero_sem_zero_a_esquerda(numeros[1]);
    auto correcao = numero_sem_zero_a_esquerda(numeros[2]);
    if (!maior || !menor || !correcao) return std::nullopt;
    v.maior = *maior;
    v.menor = *menor;
    v.correcao = *correcao;
    return v;
}

std::strong_ordering comparar_versoes(const VersaoSemantica& a, const VersaoSemantica& b) {
    if (auto c = a.maior <=> b.maior; c != 0) return c;
    if (auto c = a.menor <=> b.menor; c != 0) return c;
    if (auto c = a.correcao <=> b.correcao; c != 0) return c;
    // §11.3: com pré-lançamento vem antes da mesma versão sem ele.
    const bool pre_a = !a.pre_lancamento.empty(), pre_b = !b.pre_lancamento.empty();
    if (pre_a != pre_b) return pre_a ? std::strong_ordering::less : std::strong_ordering::greater;
    const std::size_t n = std::min(a.pre_lancamento.size(), b.pre_lancamento.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& x = a.pre_lancamento[i];
        const std::string& y = b.pre_lancamento[i];
        const bool nx = so_digitos(x), ny = so_digitos(y);
        // §11.4: numéricos comparam como números e vêm antes dos alfanuméricos, que comparam
        // em ASCII. Sem zeros à esquerda, o mais comprido é o maior.
        if (nx && ny) {
            // Length decides before text, so "9" comes before "10" although it is greater in
            // ASCII. No conversion to an integer means that identifiers too long for 64 bits still
            // compare correctly.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (nx != ny) {
            return nx ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // Reached when all shared identifiers are equal: the shorter list comes first, so "1.0.0-rc"
    // precedes "1.0.0-rc.1". Two empty lists compare equal.
    return a.pre_lancamento.size() <=> b.pre_lancamento.size();
}

}  // namespace brivo::plataforma
