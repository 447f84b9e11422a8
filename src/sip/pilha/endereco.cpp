/*
 * Reads addresses with their header parameters, singly or in comma-separated lists, and writes
 * them back. One template scans the text as views and hands each parameter to a callback: the
 * reading functions copy them into an Endereco, the checking functions drop them, and so both
 * follow the same scan. The view goes by reference and shrinks as it is consumed, which lets
 * ler_lista find the comma after each address. The functions that take a Mensagem only add the
 * header lookup.
 */
#include "sip/pilha/endereco.hpp"

#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/lexico_interno.hpp"

#include <array>

namespace brivo::sip::pilha {

using namespace lexico;

std::optional<std::uint32_t> Endereco::expires() const {
    auto v = valor_parametro(parametros, "expires");
    if (!v) return std::nullopt;
    return analisar_u32(*v);
}

namespace {

/// scheme ":" e pelo menos um caractere depois, sem espaços nem controles.
bool uri_plausivel(std::string_view uri) {
    // Built at compile time and indexed by byte; values above 0x7F are allowed.
    static constexpr auto proibidos = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c <= 0x20; ++c) t[c] = true;
        for (int c : {0x7F, int('<'), int('>'), int('"')}) t[c] = true;
        return t;
    }();
    if (uri.empty() || !eh_alfa(uri.front())) return false;
    std::size_t i = 1;
    for (; i < uri.size() && uri[i] != ':'; ++i)
        if (!eh_alfanum(uri[i]) && uri[i] != '+' && uri[i] != '-' && uri[i] != '.') return false;
    // Covers both a missing colon and nothing after it: in "sip:" the colon is at 3 and the size
    // is 4, so it fails, while "sip:a" passes.
    if (i + 1 >= uri.size()) return false;
    // The cast matters where char is signed, since a byte above 0x7F would give a negative index.
    for (++i; i < uri.size(); ++i)
        if (proibidos[static_cast<unsigned char>(uri[i])]) return false;
    return true;
}

/// Um endereço lido como vistas do texto; os parâmetros vão para `ao_parametro`.
struct PartesEndereco {
    std::optional<std::string_view> nome;  // entre aspas (com elas) ou a sequência de tokens
    bool nome_entre_aspas = false;
    std::string_view uri;
    bool entre_colchetes = true;
};

/// Lê um endereço do começo de `s`, deixando em `s` o que vem depois dos parâmetros.
template <class F>
bool ler_endereco(std::string_view& s, PartesEndereco& e, F&& ao_parametro) {
    pular_espacos(s);
    if (s.empty()) return false;
    if (s.front() == '"') {
        e.nome = ler_entre_aspas(s);
        if (!e.nome) return false;
        e.nome_entre_aspas = true;
        pular_espacos(s);
        if (s.empty() || s.front() != '<') return false;
    } else if (s.front() != '<') {
        // display-name = *(token LWS), seguido de "<"; senão é um addr-spec.
        auto r = s;
        // The words are read on a copy, so that s is still at the start if no "<" turns up. In
        // "sip:a@b" the scan stops at the colon and the whole text is then read as an addr-spec.
        std::size_t tokens = 0;
        while (!r.empty() && r.front() != '<') {
            if (ler_token(r).empty()) break;
            ++tokens;
            pular_espacos(r);
        }
        if (!r.empty() && r.front() == '<' && tokens > 0) {
            // r is the tail of s, so the difference in size is the length of the name, and the
            // trim removes the space before "<".
            e.nome = aparar(s.substr(0, s.size() - r.size()));
            s = r;
        }
    }
    if (!s.empty() && s.front() == '<') {
        auto fecha = s.find('>');
        if (fecha == std::string_view::npos) return false;
        // In "<sip:a>" the ">" is at 6, so this takes the 5 characters from 1 on; "<>" gives an
        // empty URI, refused below.
        e.uri = s.substr(1, fecha - 1);
        if (!uri_plausivel(e.uri)) return false;
        e.entre_colchetes = true;
        s.remove_prefix(fecha + 1);
    } else {
        // addr-spec: a URI vai até ";", "," ou espaço; com "?" precisaria de "<>" (§20).
        std::size_t n = 0;
        while (n < s.size() && s[n] != ';' && s[n] != ',' && !eh_espaco(s[n])) ++n;
        // Without brackets, what follows ";" belongs to the header: "sip:a@b;tag=1" gives the URI
        // "sip:a@b" and a tag parameter.
        e.uri = s.substr(0, n);
        if (!uri_plausivel(e.uri) || e.uri.find('?') != std::string_view::npos) return false;
        e.entre_colchetes = false;
        s.remove_prefix(n);
    }
    return percorrer_parametros(s, ao_parametro);
}

bool ler_endereco(std::string_view& s, Endereco& e) {
    PartesEndereco p;
    auto guardar = [&](std::string_view nome, std::optional<std::string_view> v) {
        // A parameter without a value is kept as nullopt, so it stays distinct from one with empty
        // text.
        e.parametros.push_back({std::string(nome), v ? std::optional<std::string>(std::string(*v)) : std::nullopt});
    };
    // On failure e may already hold some parameters, so callers have to discard it, as the ones
    // below do.
    if (!ler_endereco(s, p, guardar)) return false;
    if (p.nome) e.nome_exibicao = p.nome_entre_aspas ? tirar_aspas(*p.nome) : std::string(*p.nome);
    e.uri = std::string(p.uri);
    e.entre_colchetes = p.entre_colchetes;
    return true;
}

/// Percorre uma lista de endereços separada por vírgulas.
template <class Leitor>
bool ler_lista(std::string_view s, Leitor&& ler_um) {
    while (true) {
        // An address is required at the start and after each comma, so an empty text or a trailing
        // comma fails.
        if (!ler_um(s)) return false;
        pular_espacos(s);
        if (s.empty()) return true;
        if (s.front() != ',') return false;
        s.remove_prefix(1);
    }
}

void ignorar(std::string_view, std::optional<std::string_view>) {}

}  // namespace

nucleo::Resultado<Endereco, ErroCabecalho> analisar_endereco(std::string_view valor) {
    Endereco e;
    auto s = valor;
    // Only spaces may follow, so a second address after a comma is a syntax error here.
    if (!ler_endereco(s, e) || !aparar(s).empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    return e;
}

nucleo::Resultado<std::vector<Endereco>, ErroCabecalho> analisar_lista_enderecos(std::string_view valor) {
    std::vector<Endereco> lista;
    bool ok = ler_lista(valor, [&](std::string_view& s) {
        Endereco e;
        if (!ler_endereco(s, e)) return false;
        lista.push_back(std::move(e));
        return true;
    });
    if (!ok) return nucleo::falha(ErroCabecalho::sintaxe);
    return lista;
}

bool endereco_valido(std::string_view valor) {
    PartesEndereco p;
    auto s = valor;
    return ler_endereco(s, p, ignorar) && aparar(s).empty();
}

bool linha_de_enderecos_valida(std::string_view valor) {
    // The asterisk counts only when alone on the line; in a list it would be read as a URI and
    // refused.
    if (aparar(valor) == "*") return true;
    return ler_lista(valor, [](std::string_view& s) {
        PartesEndereco p;
        return ler_endereco(s, p, ignorar);
    });
}

std::string escrever(const Endereco& e) {
    std::string s;
    if (e.nome_exibicao) {
        s = entre_aspas(*e.nome_exibicao);
        s += ' ';
    }
    s += '<';
    s += e.uri;
    s += '>';
    escrever_parametros(s, e.parametros);
    return s;
}

namespace {
nucleo::Resultado<Endereco, ErroCabecalho> primeiro(const Mensagem& m, std::string_view nome) {
    auto v = m.valor(nome);
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    return analisar_endereco(*v);
}
}  // namespace

nucleo::Resultado<Endereco, ErroCabecalho> from(const Mensagem& m) { return primeiro(m, "From"); }
nucleo::Resultado<Endereco, ErroCabecalho> to(const Mensagem& m) { return primeiro(m, "To"); }

nucleo::Resultado<std::vector<Endereco>, ErroCabecalho> enderecos(const Mensagem& m, std::string_view nome) {
    std::vector<Endereco> todos;
    for (auto v : m.valores(nome)) {
        // Skipped so that a wildcard Contact does not become a syntax error; contato_curinga is
        // what tells it from an absent header.
        if (aparar(v) == "*") continue;
        auto r = analisar_lista_enderecos(v);
        // One malformed line fails the whole call, and the addresses gathered from earlier lines
        // are dropped.
        if (!r) return nucleo::falha(r.erro());
        for (auto& e : *r) todos.push_back(std::move(e));
    }
    return todos;
}

bool contato_curinga(const Mensagem& m) {
    for (auto v : m.valores("Contact"))
        if (aparar(v) == "*") return true;
    return false;
}

}  // namespace brivo::sip::pilha
