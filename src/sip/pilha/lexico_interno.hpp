#pragma once
// Peças léxicas de RFC 3261 §25 usadas pelos leitores desta pasta. Privado da camada de
// mensagens: nenhum arquivo fora de src/sip/pilha o inclui.

#include "sip/pilha/parametros.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace brivo::sip::pilha::lexico {

/// Classes de caractere numa tabela: a leitura consulta uma por byte.
namespace classe {
inline constexpr unsigned char alfa = 1, digito = 2, token = 4, hex = 8, fim_valor = 16;
}
inline constexpr auto classes_lexicas = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = classe::alfa | classe::token;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = classe::alfa | classe::token;
    for (int c = '0'; c <= '9'; ++c) t[c] = classe::digito | classe::token | classe::hex;
    for (int c : {'a', 'b', 'c', 'd', 'e', 'f', 'A', 'B', 'C', 'D', 'E', 'F'}) t[c] |= classe::hex;
    // token = 1*(alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~")
    for (int c : {'-', '.', '!', '%', '*', '_', '+', '`', '\'', '~'}) t[c] |= classe::token;
    // O que termina um valor de parâmetro sem aspas.
    for (int c : {' ', '\t', ';', ',', '?', '>', '"', '<'}) t[c] |= classe::fim_valor;
    return t;
}();
inline bool de_classe(char c, unsigned char k) { return (classes_lexicas[static_cast<unsigned char>(c)] & k) != 0; }

inline bool eh_alfa(char c) { return de_classe(c, classe::alfa); }
inline bool eh_digito(char c) { return c >= '0' && c <= '9'; }
inline bool eh_alfanum(char c) { return de_classe(c, classe::alfa | classe::digito); }
inline bool eh_hex(char c) { return de_classe(c, classe::hex); }
inline int valor_hex(char c) {
    return eh_digito(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}
/// Espaço dentro de um valor: SP e HTAB. As dobras (CRLF + espaço) já foram desfeitas pela
/// leitura da mensagem; um CR ou LF que sobrar num valor é erro de sintaxe, não espaço.
inline bool eh_espaco(char c) { return c == ' ' || c == '\t'; }
inline bool eh_token(char c) { return de_classe(c, classe::token); }
inline bool eh_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!eh_token(c)) return false;
    return true;
}
using nucleo::minuscula_ascii;
inline char minuscula(char c) { return minuscula_ascii(c); }

/// Consome um quoted-string (com as aspas) e devolve-o; vazio se malformado (sem fechar, ou
/// escape no fim). Não consome nada em caso de falha.
std::optional<std::string_view> ler_entre_aspas(std::string_view& s);

inline std::string_view aparar(std::string_view s) {
    while (!s.empty() && eh_espaco(s.front())) s.remove_prefix(1);
    while (!s.empty() && eh_espaco(s.back())) s.remove_suffix(1);
    return s;
}
inline void pular_espacos(std::string_view& s) {
    while (!s.empty() && eh_espaco(s.front())) s.remove_prefix(1);
}
/// Consome um run de caracteres de token.
inline std::string_view ler_token(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && eh_token(s[n])) ++n;
    auto t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
}

/// Lê `*( SWS ";" SWS nome [ SWS "=" SWS valor ] )`. O valor é um quoted-string (guardado com
/// as aspas) ou um run de caracteres que não são espaço, ";", ",", "?" nem ">" — o que cobre
/// token, host e IPv6 entre colchetes. Para no primeiro caractere que não começa parâmetro.
/// Falha (false) em nome vazio/não-token, "=" sem valor, aspas sem fechar.
/// Cada parâmetro vai para `ao_ler(nome, valor)` como vista de `s`: validar não aloca.
template <class F>
bool percorrer_parametros(std::string_view& s, F&& ao_ler) {
    while (true) {
        auto r = s;
        pular_espacos(r);
        if (r.empty() || r.front() != ';') return true;
        r.remove_prefix(1);
        pular_espacos(r);
        auto nome = ler_token(r);
        if (nome.empty()) return false;
        auto depois_nome = r;
        pular_espacos(r);
        std::optional<std::string_view> valor;
        if (!r.empty() && r.front() == '=') {
            r.remove_prefix(1);
            pular_espacos(r);
            if (!r.empty() && r.front() == '"') {
                valor = ler_entre_aspas(r);
                if (!valor) return false;
            } else {
                std::size_t n = 0;
                while (n < r.size() && !de_classe(r[n], classe::fim_valor)) ++n;
                if (n == 0) return false;
                valor = r.substr(0, n);
                r.remove_prefix(n);
            }
        } else {
            r = depois_nome;
        }
        ao_ler(nome, valor);
        s = r;
    }
}
bool ler_parametros(std::string_view& s, Parametros& saida);

/// Chama `ao_item` com cada item de um valor de lista, dividido nas vírgulas de topo (fora de
/// aspas, de "<>" e de escapes em aspas); itens sem espaços nas pontas, vazios omitidos.
template <class F>
void percorrer_itens(std::string_view valor, F&& ao_item) {
    // Sem vírgula, o valor inteiro é o item: o caso comum dispensa a varredura abaixo.
    if (!std::memchr(valor.data(), ',', valor.size())) {
        auto item = aparar(valor);
        if (!item.empty()) ao_item(item);
        return;
    }
    bool em_aspas = false;
    int colchetes = 0;
    std::size_t inicio = 0;
    auto fechar = [&](std::size_t fim) {
        auto item = aparar(valor.substr(inicio, fim - inicio));
        if (!item.empty()) ao_item(item);
        inicio = fim + 1;
    };
    for (std::size_t i = 0; i < valor.size(); ++i) {
        char c = valor[i];
        if (em_aspas) {
            if (c == '\\' && i + 1 < valor.size()) ++i;
            else if (c == '"') em_aspas = false;
        } else if (c == '"') {
            em_aspas = true;
        } else if (c == '<') {
            ++colchetes;
        } else if (c == '>') {
            if (colchetes > 0) --colchetes;
        } else if (c == ',' && colchetes == 0) {
            fechar(i);
        }
    }
    fechar(valor.size());
}

/// Um número decimal sem sinal até `maximo`; nada além de dígitos.
inline std::optional<std::uint64_t> ler_decimal(std::string_view s, std::uint64_t maximo) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!eh_digito(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > maximo) return std::nullopt;
    }
    return v;
}

}  // namespace brivo::sip::pilha::lexico
