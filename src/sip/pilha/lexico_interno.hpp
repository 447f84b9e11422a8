#pragma once
// Peças léxicas de RFC 3261 §25 usadas pelos leitores desta pasta. Privado da camada de
// mensagens: nenhum arquivo fora de src/sip/pilha o inclui.

#include "sip/pilha/parametros.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace brivo::sip::pilha::lexico {

inline bool eh_alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool eh_digito(char c) { return c >= '0' && c <= '9'; }
inline bool eh_alfanum(char c) { return eh_alfa(c) || eh_digito(c); }
inline bool eh_hex(char c) { return eh_digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int valor_hex(char c) {
    return eh_digito(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}
/// Espaço dentro de um valor: SP e HTAB. As dobras (CRLF + espaço) já foram desfeitas pela
/// leitura da mensagem; um CR ou LF que sobrar num valor é erro de sintaxe, não espaço.
inline bool eh_espaco(char c) { return c == ' ' || c == '\t'; }
/// token = 1*(alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~")
inline bool eh_token(char c) {
    if (eh_alfanum(c)) return true;
    switch (c) {
        case '-': case '.': case '!': case '%': case '*': case '_': case '+': case '`': case '\'': case '~':
            return true;
        default:
            return false;
    }
}
inline bool eh_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!eh_token(c)) return false;
    return true;
}
using nucleo::minuscula_ascii;
inline char minuscula(char c) { return minuscula_ascii(c); }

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
/// Consome um quoted-string (com as aspas) e devolve-o; vazio se malformado (sem fechar, ou
/// escape no fim). Não consome nada em caso de falha.
std::optional<std::string_view> ler_entre_aspas(std::string_view& s);

/// Lê `*( SWS ";" SWS nome [ SWS "=" SWS valor ] )`. O valor é um quoted-string (guardado com
/// as aspas) ou um run de caracteres que não são espaço, ";", ",", "?" nem ">" — o que cobre
/// token, host e IPv6 entre colchetes. Para no primeiro caractere que não começa parâmetro.
/// Falha (false) em nome vazio/não-token, "=" sem valor, aspas sem fechar.
bool ler_parametros(std::string_view& s, Parametros& saida);

/// Um número decimal sem sinal até `maximo`; nada além de dígitos.
std::optional<std::uint64_t> ler_decimal(std::string_view s, std::uint64_t maximo);

}  // namespace brivo::sip::pilha::lexico
