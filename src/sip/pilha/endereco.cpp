#include "sip/pilha/endereco.hpp"

#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/lexico_interno.hpp"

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
    auto dois_pontos = uri.find(':');
    if (dois_pontos == 0 || dois_pontos == std::string_view::npos || dois_pontos + 1 == uri.size()) return false;
    if (!eh_alfa(uri.front())) return false;
    for (char c : uri.substr(0, dois_pontos))
        if (!eh_alfanum(c) && c != '+' && c != '-' && c != '.') return false;
    for (char c : uri)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"') return false;
    return true;
}

/// Lê um endereço do começo de `s`, deixando em `s` o que vem depois dos parâmetros.
bool ler_endereco(std::string_view& s, Endereco& e) {
    pular_espacos(s);
    if (s.empty()) return false;
    if (s.front() == '"') {
        auto q = ler_entre_aspas(s);
        if (!q) return false;
        e.nome_exibicao = tirar_aspas(*q);
        pular_espacos(s);
        if (s.empty() || s.front() != '<') return false;
    } else if (s.front() != '<') {
        // display-name = *(token LWS), seguido de "<"; senão é um addr-spec.
        auto r = s;
        std::size_t tokens = 0;
        while (!r.empty() && r.front() != '<') {
            if (ler_token(r).empty()) break;
            ++tokens;
            pular_espacos(r);
        }
        if (!r.empty() && r.front() == '<' && tokens > 0) {
            e.nome_exibicao = std::string(aparar(s.substr(0, s.size() - r.size())));
            s = r;
        }
    }
    if (!s.empty() && s.front() == '<') {
        auto fecha = s.find('>');
        if (fecha == std::string_view::npos) return false;
        auto uri = s.substr(1, fecha - 1);
        if (!uri_plausivel(uri)) return false;
        e.uri = std::string(uri);
        e.entre_colchetes = true;
        s.remove_prefix(fecha + 1);
    } else {
        // addr-spec: a URI vai até ";", "," ou espaço; com "?" precisaria de "<>" (§20).
        std::size_t n = 0;
        while (n < s.size() && s[n] != ';' && s[n] != ',' && !eh_espaco(s[n])) ++n;
        auto uri = s.substr(0, n);
        if (!uri_plausivel(uri) || uri.find('?') != std::string_view::npos) return false;
        e.uri = std::string(uri);
        e.entre_colchetes = false;
        s.remove_prefix(n);
    }
    return ler_parametros(s, e.parametros);
}

}  // namespace

nucleo::Resultado<Endereco, ErroCabecalho> analisar_endereco(std::string_view valor) {
    Endereco e;
    auto s = valor;
    if (!ler_endereco(s, e) || !aparar(s).empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    return e;
}

nucleo::Resultado<std::vector<Endereco>, ErroCabecalho> analisar_lista_enderecos(std::string_view valor) {
    std::vector<Endereco> lista;
    auto s = valor;
    while (true) {
        Endereco e;
        if (!ler_endereco(s, e)) return nucleo::falha(ErroCabecalho::sintaxe);
        lista.push_back(std::move(e));
        pular_espacos(s);
        if (s.empty()) return lista;
        if (s.front() != ',') return nucleo::falha(ErroCabecalho::sintaxe);
        s.remove_prefix(1);
    }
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
        if (aparar(v) == "*") continue;
        auto r = analisar_lista_enderecos(v);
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
