/*
 * Turns header text into typed values and writes some of them back as text. The functions taking a
 * Mensagem look the header up, answer ausente when it is missing and hand its text to the matching
 * analisar_ function, which needs no message. The structured parsers consume a view from the front
 * and refuse leftovers, so success means the whole value was understood. No state is kept between
 * calls.
 */
#include "sip/pilha/cabecalhos.hpp"

#include "sip/pilha/lexico_interno.hpp"

namespace brivo::sip::pilha {

using namespace lexico;

std::optional<std::uint32_t> analisar_u32(std::string_view texto) {
    auto v = ler_decimal(texto, 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// The result is a view into valor, not a copy, so the text behind valor must outlive it.
nucleo::Resultado<std::string_view, ErroCabecalho> analisar_call_id(std::string_view valor) {
    auto id = aparar(valor);
    // callid = word [ "@" word ]: sem espaços, não vazio.
    if (id.empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
    // be refused as controls.
    for (char c : id)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return nucleo::falha(ErroCabecalho::sintaxe);
    return id;
}

nucleo::Resultado<std::string_view, ErroCabecalho> call_id(const Mensagem& m) {
    auto v = m.valor("Call-ID");
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    return analisar_call_id(*v);
}

nucleo::Resultado<std::uint32_t, ErroCabecalho> analisar_numero(std::string_view valor, std::uint32_t maximo) {
    auto t = aparar(valor);
    // Checking the digits first lets the failure below be told apart: with maximo 255, "12a" is
    // sintaxe, "256" is valor and an empty text is sintaxe.
    for (char c : t)
        if (!eh_digito(c)) return nucleo::falha(ErroCabecalho::sintaxe);
    auto n = ler_decimal(t, maximo);
    if (!n) return nucleo::falha(t.empty() ? ErroCabecalho::sintaxe : ErroCabecalho::valor);
    return static_cast<std::uint32_t>(*n);
}

namespace {
nucleo::Resultado<std::uint32_t, ErroCabecalho> numero_de(const Mensagem& m, std::string_view nome,
                                                          std::uint32_t maximo) {
    auto v = m.valor(nome);
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    return analisar_numero(*v, maximo);
}
}  // namespace

nucleo::Resultado<std::uint8_t, ErroCabecalho> max_forwards(const Mensagem& m) {
    // The limit of 255 is what makes the narrowing to 8 bits lossless.
    auto r = numero_de(m, "Max-Forwards", 255);
    if (!r) return nucleo::falha(r.erro());
    return static_cast<std::uint8_t>(*r);
}

nucleo::Resultado<std::uint32_t, ErroCabecalho> expires(const Mensagem& m) { return numero_de(m, "Expires", 0xFFFFFFFFu); }
nucleo::Resultado<std::uint32_t, ErroCabecalho> min_expires(const Mensagem& m) {
    return numero_de(m, "Min-Expires", 0xFFFFFFFFu);
}

std::optional<std::string> tirar_aspas(std::string_view quoted) {
    quoted = aparar(quoted);
    auto resto = quoted;
    auto q = ler_entre_aspas(resto);
    // Text after the closing quote, as in "a" b, makes the whole value invalid.
    if (!q || !resto.empty()) return std::nullopt;
    std::string s;
    s.reserve(q->size());
    // The view still includes both quotes, so the loop skips the first and last characters. A
    // backslash is dropped and the next character copied untouched: "a\"b" gives a"b. The loop
    // condition keeps that extra step in range.
    for (std::size_t i = 1; i + 1 < q->size(); ++i) {
        if ((*q)[i] == '\\') ++i;
        s.push_back((*q)[i]);
    }
    return s;
}

std::string entre_aspas(std::string_view texto) {
    std::string s;
    s.reserve(texto.size() + 2);
    s.push_back('"');
    for (char c : texto) {
        // CR e LF não cabem num quoted-string (nem escapados, §25.1): viram espaço.
        if (c == '\r' || c == '\n') c = ' ';
        if (c == '"' || c == '\\') s.push_back('\\');
        s.push_back(c);
    }
    s.push_back('"');
    return s;
}

nucleo::Resultado<Reason, ErroCabecalho> analisar_reason(std::string_view valor) {
    auto s = aparar(valor);
    Reason r;
    auto protocolo = ler_token(s);
    if (protocolo.empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    r.protocolo = std::string(protocolo);
    if (!ler_parametros(s, r.parametros) || !aparar(s).empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    // A missing cause is fine, but one that is present and unreadable or above 65535, such as
    // 70000, fails the whole header.
    if (auto c = valor_parametro(r.parametros, "cause")) {
        auto n = ler_decimal(*c, 65535);
        if (!n) return nucleo::falha(ErroCabecalho::valor);
        r.cause = static_cast<std::uint16_t>(*n);
    }
    if (auto t = valor_parametro(r.parametros, "text")) {
        auto sem = tirar_aspas(*t);
        // A text parameter without valid quotes is kept as it came instead of failing the header.
        r.texto = sem ? std::move(*sem) : std::string(*t);
    }
    return r;
}

std::string escrever(const Reason& r) {
    std::string s = r.protocolo;
    // The typed fields are applied to a copy, so r stays unchanged. An empty field leaves the list
    // alone: clearing only r.cause still writes a cause that is present in r.parametros.
    Parametros ps = r.parametros;
    if (r.cause) definir_parametro(ps, "cause", std::to_string(*r.cause));
    if (r.texto) definir_parametro(ps, "text", entre_aspas(*r.texto));
    escrever_parametros(s, ps);
    return s;
}

bool TipoConteudo::eh(std::string_view t, std::string_view s) const {
    return iguais_sem_caixa(tipo, t) && iguais_sem_caixa(subtipo, s);
}

nucleo::Resultado<TipoConteudo, ErroCabecalho> analisar_tipo_conteudo(std::string_view valor) {
    auto s = aparar(valor);
    auto tipo = ler_token(s);
    // Spaces around the slash are tolerated: "Text / Plain" gives text and plain.
    pular_espacos(s);
    if (tipo.empty() || s.empty() || s.front() != '/') return nucleo::falha(ErroCabecalho::sintaxe);
    s.remove_prefix(1);
    pular_espacos(s);
    auto subtipo = ler_token(s);
    if (subtipo.empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    TipoConteudo t;
    for (char c : tipo) t.tipo.push_back(minuscula(c));
    for (char c : subtipo) t.subtipo.push_back(minuscula(c));
    if (!ler_parametros(s, t.parametros) || !aparar(s).empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    return t;
}

nucleo::Resultado<TipoConteudo, ErroCabecalho> tipo_conteudo(const Mensagem& m) {
    auto v = m.valor("Content-Type");
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    return analisar_tipo_conteudo(*v);
}

}  // namespace brivo::sip::pilha
