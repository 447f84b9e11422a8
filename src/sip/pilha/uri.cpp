/*
 * Parses SIP URIs into their parts, writes them back as text, compares them and builds them from
 * loose values. Parsing eats the text from left to right (scheme, userinfo, host and port,
 * parameters, headers), and the first part that breaks a rule decides the error. User, password,
 * parameters and headers are stored with their escapes decoded, and escrever() escapes them again
 * through the same character classes, so parser and writer must change together. An IPv6 host is
 * stored without brackets, which return only on output.
 */
#include "sip/pilha/uri.hpp"

#include "sip/pilha/lexico_interno.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace brivo::sip::pilha {

namespace {

using namespace lexico;

// The "mark" set of RFC 3261; through eh_unreserved it is allowed unescaped in every class below.
bool eh_mark(char c) {
    switch (c) {
        case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
            return true;
        default:
            return false;
    }
}
bool eh_unreserved(char c) { return eh_alfanum(c) || eh_mark(c); }
// strchr also finds the terminator of its own string, so without the test against '\0' a NUL byte
// would count as allowed.
bool eh_user_unreserved(char c) { return std::strchr("&=+$,;?/", c) != nullptr && c != '\0'; }
bool eh_char_usuario(char c) { return eh_unreserved(c) || eh_user_unreserved(c); }
bool eh_char_senha(char c) { return eh_unreserved(c) || (c != '\0' && std::strchr("&=+$,", c) != nullptr); }
// Leaves out ';', '=' and '?', which delimit parameters; inside a name or a value they must come
// escaped.
bool eh_paramchar(char c) { return eh_unreserved(c) || (c != '\0' && std::strchr("[]/:&+$", c) != nullptr); }
// Here '?' is allowed, since nothing follows the headers, but '&' and '=' are not, because they
// separate them.
bool eh_hnvchar(char c) { return eh_unreserved(c) || (c != '\0' && std::strchr("[]/?:+$", c) != nullptr); }

/// Decodifica "%HH" aceitando só os caracteres que `permitido` admite sem escape.
template <class F>
std::optional<std::string> decodificar(std::string_view s, F permitido) {
    std::string saida;
    saida.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // An escape cut short is refused: in "a%4" the '%' is at 1 and 1 + 2 reaches the size,
            // 3.
            if (i + 2 >= s.size() || !eh_hex(s[i + 1]) || !eh_hex(s[i + 2])) return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, 'A'. The decoded byte is not tested against
            // `permitido`, since escaping is how a reserved character gets in.
            saida.push_back(static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2])));
            i += 2;
        } else if (permitido(c)) {
            saida.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    return saida;
}

// The reverse of decodificar. '%' belongs to none of the classes, so a literal percent sign is
// escaped too and is not read back as the start of an escape.
template <class F>
void codificar(std::string& saida, std::string_view s, F permitido) {
    for (char c : s) {
        if (permitido(c)) saida.push_back(c);
        else nucleo::anexar_percentual(saida, static_cast<unsigned char>(c));
    }
}

bool eh_ipv4(std::string_view s) {
    // Quatro octetos de 1 a 3 dígitos, cada um até 255, numa passada.
    int partes = 0, digitos = 0;
    unsigned valor = 0;
    for (char c : s) {
        if (eh_digito(c)) {
            valor = valor * 10 + static_cast<unsigned>(c - '0');
            // Tested at each digit, so valor never grows far: "256" goes 2, 25, 256 and stops
            // there. Leading zeros pass, as in "001".
            if (++digitos > 3 || valor > 255) return false;
        } else if (c == '.' && digitos > 0 && partes < 3) {
            ++partes;
            digitos = 0;
            valor = 0;
        } else {
            return false;
        }
    }
    // "1.2.3" ends with two dots counted, and "1.2.3." with three but no digit after the last;
    // both are refused.
    return partes == 3 && digitos > 0;
}

bool eh_ipv6(std::string_view s) {
    if (s.empty() || s.size() > 45) return false;
    // inet_pton needs a terminated string and a string_view does not promise one. With at most 45
    // characters copied, the last of the 46 zeroed bytes stays as the terminator.
    std::array<char, 46> buf{};
    std::memcpy(buf.data(), s.data(), s.size());
    unsigned char destino[16];
    return inet_pton(AF_INET6, buf.data(), destino) == 1;
}

bool eh_nome_host(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    // One trailing dot, the mark of a fully qualified name, is accepted; "." alone becomes empty
    // and is refused below.
    if (s.back() == '.') s.remove_suffix(1);
    if (s.empty()) return false;
    while (true) {
        auto ponto = s.find('.');
        auto rotulo = s.substr(0, ponto);
        // An empty label refuses "a..b" and a leading dot, and makes the front() and back() below
        // valid.
        if (rotulo.empty() || rotulo.size() > 63) return false;
        if (!eh_alfanum(rotulo.front()) || !eh_alfanum(rotulo.back())) return false;
        for (char c : rotulo)
            if (!eh_alfanum(c) && c != '-') return false;
        if (ponto == std::string_view::npos) return true;
        s.remove_prefix(ponto + 1);
    }
}

/// Lê ";p=v;q" ou "?h=v&k=w" já sem o primeiro separador.
template <class F>
std::optional<Parametros> ler_lista(std::string_view s, char separador, bool valor_obrigatorio, F permitido) {
    Parametros ps;
    while (true) {
        auto fim = s.find(separador);
        // The text is split before it is decoded, so an escaped separator such as %3B stays inside
        // its item.
        auto item = s.substr(0, fim);
        auto igual = item.find('=');
        auto nome = decodificar(item.substr(0, igual), permitido);
        // An item with no text has no name either, so ";;", a trailing ';' and a lone '?' are
        // errors.
        if (!nome || nome->empty()) return std::nullopt;
        // The value starts as absent, which keeps a flag such as ";lr" distinct from a parameter
        // with a value.
        Parametro p{std::move(*nome), std::nullopt};
        if (igual != std::string_view::npos) {
            auto valor = decodificar(item.substr(igual + 1), permitido);
            // pvalue = 1*paramchar; hvalue pode ser vazio.
            if (!valor || (valor->empty() && !valor_obrigatorio && separador == ';')) return std::nullopt;
            p.valor = std::move(*valor);
        } else if (valor_obrigatorio) {
            return std::nullopt;
        }
        ps.push_back(std::move(p));
        if (fim == std::string_view::npos) return ps;
        s.remove_prefix(fim + 1);
    }
}

// Names whose presence on one side only makes two URIs different. Other parameters count only when
// both sides have them.
bool parametro_comparado_sempre(std::string_view nome) {
    for (auto n : {"user", "ttl", "method", "maddr", "transport"})
        if (iguais_sem_caixa(nome, n)) return true;
    return false;
}

// A parameter without a value does not match one with a value; two values match regardless of
// case.
bool valores_iguais(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || iguais_sem_caixa(*a, *b);
}

}  // namespace

// Takes the host without brackets. IPv4 goes first because digits and dots would also pass as a
// host name; a colon fits neither IPv4 nor a name, so it leaves only IPv6.
std::optional<TipoHost> classificar_host(std::string_view host) {
    if (eh_ipv4(host)) return TipoHost::ipv4;
    if (host.find(':') != std::string_view::npos) return eh_ipv6(host) ? std::optional(TipoHost::ipv6) : std::nullopt;
    bool so_digitos_e_pontos = true;
    for (char c : host)
        if (!eh_digito(c) && c != '.') so_digitos_e_pontos = false;
    if (so_digitos_e_pontos) return std::nullopt;  // "1.2.3" ou "300.1.1.1": IPv4 malformado
    return eh_nome_host(host) ? std::optional(TipoHost::nome) : std::nullopt;
}

nucleo::Resultado<UriSip, ErroUri> analisar_uri(std::string_view texto) {
    if (texto.empty()) return nucleo::falha(ErroUri::vazia);
    if (texto.size() > uri_tamanho_maximo) return nucleo::falha(ErroUri::longa_demais);
    UriSip uri;
    // "sips:" cannot match here, as its fourth character is 's' and not ':'.
    if (texto.size() >= 4 && iguais_sem_caixa(texto.substr(0, 4), "sip:")) {
        texto.remove_prefix(4);
    } else if (texto.size() >= 5 && iguais_sem_caixa(texto.substr(0, 5), "sips:")) {
        uri.sips = true;
        texto.remove_prefix(5);
    } else {
        return nucleo::falha(ErroUri::esquema);
    }

    // The userinfo is cut off before ';' or '?' is looked for, because both may appear unescaped
    // in the user: in "sip:a;b@h" the user is "a;b" and the host is "h".
    if (auto arroba = texto.find('@'); arroba != std::string_view::npos) {
        auto userinfo = texto.substr(0, arroba);
        texto.remove_prefix(arroba + 1);
        auto dois_pontos = userinfo.find(':');
        auto usuario = decodificar(userinfo.substr(0, dois_pontos), eh_char_usuario);
        // An '@' with no user before it is an error. A password may be empty, and stays distinct
        // from an absent one.
        if (!usuario || usuario->empty()) return nucleo::falha(ErroUri::usuario);
        uri.usuario = std::move(*usuario);
        if (dois_pontos != std::string_view::npos) {
            auto senha = decodificar(userinfo.substr(dois_pontos + 1), eh_char_senha);
            if (!senha) return nucleo::falha(ErroUri::senha);
            uri.senha = std::move(*senha);
        }
    }

    // hostport termina no primeiro ";" ou "?".
    auto fim_hostport = static_cast<std::size_t>(
        std::find_if(texto.begin(), texto.end(), [](char c) { return c == ';' || c == '?'; }) - texto.begin());
    if (fim_hostport == texto.size()) fim_hostport = std::string_view::npos;
    auto hostport = texto.substr(0, fim_hostport);
    texto.remove_prefix(fim_hostport == std::string_view::npos ? texto.size() : fim_hostport);
    std::string_view porta_txt;
    bool tem_porta = false;
    if (!hostport.empty() && hostport.front() == '[') {
        auto fecha = hostport.find(']');
        if (fecha == std::string_view::npos) return nucleo::falha(ErroUri::host);
        // The colons inside the brackets belong to the address, so a port is looked for only after
        // ']': "[::1]:5060" gives the host "::1" and leaves ":5060".
        auto h = hostport.substr(1, fecha - 1);
        if (!eh_ipv6(h)) return nucleo::falha(ErroUri::host);
        uri.host = std::string(h);
        uri.tipo_host = TipoHost::ipv6;
        auto resto = hostport.substr(fecha + 1);
        if (!resto.empty()) {
            if (resto.front() != ':') return nucleo::falha(ErroUri::host);
            porta_txt = resto.substr(1);
            tem_porta = true;
        }
    } else {
        auto dois_pontos = hostport.find(':');
        auto h = hostport.substr(0, dois_pontos);
        // An IPv6 address without brackets does not get through as one: "::1" is cut at its first
        // colon and leaves an empty host, which is refused.
        auto tipo = classificar_host(h);
        if (!tipo || *tipo == TipoHost::ipv6) return nucleo::falha(ErroUri::host);
        uri.host = std::string(h);
        uri.tipo_host = *tipo;
        if (dois_pontos != std::string_view::npos) {
            porta_txt = hostport.substr(dois_pontos + 1);
            tem_porta = true;
        }
    }
    if (tem_porta) {
        // The limit is the largest value that the 16-bit cast below can hold.
        auto p = ler_decimal(porta_txt, 65535);
        if (!p) return nucleo::falha(ErroUri::porta);
        uri.porta = static_cast<std::uint16_t>(*p);
    }

    if (!texto.empty() && texto.front() == ';') {
        auto fim = texto.find('?');
        // The ';' at position 0 is skipped, hence fim - 1: in ";lr?a=b" fim is 3 and the list is
        // the two characters "lr".
        auto ps = ler_lista(texto.substr(1, fim == std::string_view::npos ? std::string_view::npos : fim - 1), ';',
                            false, eh_paramchar);
        if (!ps) return nucleo::falha(ErroUri::parametro);
        // Um nome não aparece duas vezes (RFC 3261 §19.1.1); a comparação de §19.1.4 depende disso.
        for (std::size_t i = 0; i < ps->size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (iguais_sem_caixa((*ps)[i].nome, (*ps)[j].nome)) return nucleo::falha(ErroUri::parametro);
        uri.parametros = std::move(*ps);
        texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim);
    }
    if (!texto.empty() && texto.front() == '?') {
        // Each header needs its '=', though the value may be empty. Names may repeat, so there is
        // no duplicate check as for the parameters.
        auto hs = ler_lista(texto.substr(1), '&', true, eh_hnvchar);
        if (!hs) return nucleo::falha(ErroUri::cabecalho);
        uri.cabecalhos = std::move(*hs);
        texto = {};
    }
    if (!texto.empty()) return nucleo::falha(ErroUri::host);
    return uri;
}

// The same parse for callers that work with ErroSip; the ErroUri survives only as its description.
nucleo::Resultado<UriSip, ErroSip> analisar_uri_sip(std::string_view texto) {
    auto r = analisar_uri(texto);
    if (!r) return nucleo::falha(erro_endereco(std::string(descrever(r.erro()))));
    return std::move(r).valor();
}

std::string_view descrever(ErroUri e) {
    switch (e) {
        case ErroUri::vazia: return "URI vazia";
        case ErroUri::longa_demais: return "URI longa demais";
        case ErroUri::esquema: return "esquema diferente de sip: e sips:";
        case ErroUri::usuario: return "parte de usuário inválida";
        case ErroUri::senha: return "senha inválida na URI";
        case ErroUri::host: return "host inválido";
        case ErroUri::porta: return "porta inválida";
        case ErroUri::parametro: return "parâmetro de URI inválido";
        case ErroUri::cabecalho: return "cabeçalho de URI inválido";
    }
    return "URI inválida";
}

// Writes the host as it is, without checking or escaping it. Only `tipo` decides on the brackets,
// which keep the colons of an IPv6 address apart from the one before the port.
std::string escrever_hostport(std::string_view host, TipoHost tipo, std::optional<std::uint16_t> porta) {
    std::string s;
    // The extra 8 covers the longest case: two brackets, ':' and the five digits of a port such as
    // 65535.
    s.reserve(host.size() + 8);
    if (tipo == TipoHost::ipv6) {
        s.push_back('[');
        s.append(host);
        s.push_back(']');
    } else {
        s.append(host);
    }
    if (porta) {
        s.push_back(':');
        s.append(std::to_string(*porta));
    }
    return s;
}

std::string escrever(const UriSip& uri) {
    std::string s = uri.sips ? "sips:" : "sip:";
    // Without a user there is no '@', and a password on its own is not written, since the parser
    // refuses an empty user.
    if (!uri.usuario.empty()) {
        codificar(s, uri.usuario, eh_char_usuario);
        if (uri.senha) {
            s.push_back(':');
            codificar(s, *uri.senha, eh_char_senha);
        }
        s.push_back('@');
    }
    s += escrever_hostport(uri.host, uri.tipo_host, uri.porta);
    for (const auto& p : uri.parametros) {
        s.push_back(';');
        codificar(s, p.nome, eh_paramchar);
        if (p.valor) {
            s.push_back('=');
            codificar(s, *p.valor, eh_paramchar);
        }
    }
    char sep = '?';
    for (const auto& h : uri.cabecalhos) {
        s.push_back(sep);
        sep = '&';
        codificar(s, h.nome, eh_hnvchar);
        // Written even when the value is absent, because the parser refuses a header without '='.
        s.push_back('=');
        // A '?' in the value is escaped although the parser would take it bare; both forms decode
        // to the same value.
        if (h.valor) codificar(s, *h.valor, [](char c) { return c != '?' && eh_hnvchar(c); });
    }
    return s;
}

// Compares the decoded parts: user and password by exact case, host without regard to it. An
// absent port differs from an explicit 5060. The relation is not transitive: "sip:h;x=1" and
// "sip:h;x=2" both match "sip:h" but not each other, so it cannot serve as key equality in a map.
bool equivalentes(const UriSip& a, const UriSip& b) {
    if (a.sips != b.sips || a.usuario != b.usuario || a.senha != b.senha) return false;
    if (!iguais_sem_caixa(a.host, b.host) || a.porta != b.porta) return false;
    // Os parâmetros de um lado conferidos no outro, e vice-versa para os que contam sempre.
    for (const auto& p : a.parametros) {
        const auto* q = buscar_parametro(b.parametros, p.nome);
        // With the parameter on both sides the values decide; with it on one side, ";lr" is
        // ignored and ";transport=tcp" makes the URIs different.
        if (q ? !valores_iguais(p.valor, q->valor) : parametro_comparado_sempre(p.nome)) return false;
    }
    // The loop above never sees names that only b has, so those that always count are looked for
    // here.
    for (const auto& q : b.parametros)
        if (parametro_comparado_sempre(q.nome) && !buscar_parametro(a.parametros, q.nome)) return false;
    // Cabeçalhos: os mesmos, em qualquer ordem (um nome pode repetir).
    if (a.cabecalhos.size() != b.cabecalhos.size()) return false;
    auto contar = [](const Parametros& ps, const Parametro& h) {
        std::size_t n = 0;
        for (const auto& p : ps)
            if (iguais_sem_caixa(p.nome, h.nome) && p.valor == h.valor) ++n;
        return n;
    };
    // Equal sizes are not enough: x=1, x=1, y=2 against x=1, y=2, y=2 has three headers on each
    // side, but x=1 counts 2 and 1. Header values are compared with case.
    for (const auto& h : a.cabecalhos)
        if (contar(a.cabecalhos, h) != contar(b.cabecalhos, h)) return false;
    return true;
}

// Builds the URI without validating the user or the host, so what it returns may be something that
// analisar_uri would refuse.
UriSip montar_uri_sip(std::string_view usuario, std::string_view host, std::optional<std::uint16_t> porta,
                      Protocolo transporte) {
    UriSip uri;
    uri.sips = transporte == Protocolo::tls;
    uri.usuario = std::string(usuario);
    // The stored host has no brackets; if they stayed, escrever() would put a second pair around
    // them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    uri.host = std::string(host);
    // Any colon makes it IPv6 here, without the check by inet_pton that the parser does.
    uri.tipo_host = host.find(':') != std::string_view::npos ? TipoHost::ipv6
                    : eh_ipv4(host)                          ? TipoHost::ipv4
                                                             : TipoHost::nome;
    uri.porta = porta;
    // UDP is left implicit. As transport always counts in equivalentes(), a URI built here for UDP
    // does not match one that spells out transport=udp.
    if (transporte != Protocolo::udp) uri.parametros.push_back({"transport", std::string(nome_protocolo(transporte))});
    return uri;
}

}  // namespace brivo::sip::pilha
