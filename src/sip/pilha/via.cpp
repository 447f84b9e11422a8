/*
 * Turns Via header values into Via objects and back into text. Parsing goes through ler_via, which
 * walks string views over the input and hands each parameter to a callback. analisar_via uses that
 * callback to copy parameters into an owning Via, while validar_linha_via passes an empty one, so
 * both apply the same grammar. vias and via_do_topo fetch values from a message and feed them to
 * analisar_via.
 */
#include "sip/pilha/via.hpp"

#include "sip/pilha/lexico_interno.hpp"

namespace brivo::sip::pilha {

using namespace lexico;

// The 65535 bound makes the narrowing cast lossless; a larger or non-numeric value yields empty,
// so use tem_rport() to learn whether the parameter is present at all.
std::optional<std::uint16_t> Via::rport() const {
    auto v = valor_parametro(parametros, "rport");
    if (!v) return std::nullopt;
    auto n = ler_decimal(*v, 65535);
    if (!n) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

namespace {
// Leading spaces are dropped even when the result is false, so a caller that needs the text intact
// must save it first.
bool consumir(std::string_view& s, char c) {
    pular_espacos(s);
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    pular_espacos(s);
    return true;
}
}  // namespace

namespace {
/// Um via-parm lido como vistas do texto; os parâmetros vão para `ao_parametro`.
struct PartesVia {
    // Views into the text given to ler_via, valid only while that text lives.
    std::string_view transporte, host;
    TipoHost tipo_host = TipoHost::nome;
    std::optional<std::uint16_t> porta;
};

template <class F>
std::optional<ErroCabecalho> ler_via(std::string_view valor, PartesVia& via, F&& ao_parametro) {
    auto s = aparar(valor);
    // Text such as "SIP / 2.0 / UDP" misses this shortcut and is read token by token below.
    if (s.size() > 8 && iguais_sem_caixa(s.substr(0, 8), "SIP/2.0/")) {
        s.remove_prefix(8);  // a forma de sempre; espaço depois da última barra ainda vale
        pular_espacos(s);
    } else {
        auto nome = ler_token(s);
        if (!iguais_sem_caixa(nome, "SIP") || !consumir(s, '/')) return ErroCabecalho::sintaxe;
        auto versao = ler_token(s);
        if (versao != "2.0" || !consumir(s, '/')) return ErroCabecalho::sintaxe;
    }
    via.transporte = ler_token(s);
    if (via.transporte.empty() || s.empty() || !eh_espaco(s.front())) return ErroCabecalho::sintaxe;
    pular_espacos(s);

    if (!s.empty() && s.front() == '[') {
        auto fecha = s.find(']');
        if (fecha == std::string_view::npos) return ErroCabecalho::sintaxe;
        // For "[::1]:5060", fecha is 4: the host is the 3 characters "::1", and removing 5 leaves
        // ":5060".
        via.host = s.substr(1, fecha - 1);
        if (classificar_host(via.host) != TipoHost::ipv6) return ErroCabecalho::valor;
        via.tipo_host = TipoHost::ipv6;
        s.remove_prefix(fecha + 1);
    } else {
        std::size_t n = 0;
        while (n < s.size() && !eh_espaco(s[n]) && s[n] != ':' && s[n] != ';') ++n;
        via.host = s.substr(0, n);
        auto tipo = classificar_host(via.host);
        if (!tipo || *tipo == TipoHost::ipv6) return via.host.empty() ? ErroCabecalho::sintaxe : ErroCabecalho::valor;
        via.tipo_host = *tipo;
        s.remove_prefix(n);
    }
    // consumir may eat spaces before failing, so the parameter walk needs the saved position back.
    auto antes = s;
    if (consumir(s, ':')) {
        std::size_t n = 0;
        while (n < s.size() && eh_digito(s[n])) ++n;
        auto porta = ler_decimal(s.substr(0, n), 65535);
        if (!porta) return ErroCabecalho::valor;
        via.porta = static_cast<std::uint16_t>(*porta);
        s.remove_prefix(n);
    } else {
        s = antes;
    }
    // O primeiro rport, quando tem valor, é uma porta.
    bool rport_visto = false, rport_ok = true;
    // Only the first rport is checked, and its verdict waits until the walk ends, so a syntax
    // error takes precedence. Parameters reach the callback before the outcome is known; callers
    // must discard them on error.
    auto ao_ler = [&](std::string_view nome, std::optional<std::string_view> v) {
        if (!rport_visto && iguais_sem_caixa(nome, "rport")) {
            rport_visto = true;
            rport_ok = !v || ler_decimal(*v, 65535).has_value();
        }
        ao_parametro(nome, v);
    };
    if (!percorrer_parametros(s, ao_ler) || !aparar(s).empty()) return ErroCabecalho::sintaxe;
    if (!rport_ok) return ErroCabecalho::valor;
    return std::nullopt;
}
}  // namespace

nucleo::Resultado<Via, ErroCabecalho> analisar_via(std::string_view valor) {
    PartesVia partes;
    Via via;
    auto erro = ler_via(valor, partes, [&](std::string_view nome, std::optional<std::string_view> v) {
        via.parametros.push_back({std::string(nome), v ? std::optional<std::string>(std::string(*v)) : std::nullopt});
    });
    if (erro) return nucleo::falha(*erro);
    via.transporte.clear();
    // Only ASCII a–z changes, independent of locale: "tcp" becomes "TCP".
    for (char c : partes.transporte) via.transporte.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    via.host = std::string(partes.host);
    via.tipo_host = partes.tipo_host;
    via.porta = partes.porta;
    return via;
}

// Adds to itens without resetting it, and keeps counting after a bad item; the first error found
// is the one returned.
std::optional<ErroCabecalho> validar_linha_via(std::string_view valor, std::size_t& itens) {
    std::optional<ErroCabecalho> erro;
    percorrer_itens(valor, [&](std::string_view item) {
        ++itens;
        PartesVia partes;
        if (!erro) erro = ler_via(item, partes, [](std::string_view, std::optional<std::string_view>) {});
    });
    return erro;
}

// One malformed entry fails the whole list; no entries at all gives ausente.
nucleo::Resultado<std::vector<Via>, ErroCabecalho> vias(const Mensagem& m) {
    std::vector<Via> lista;
    for (auto item : m.itens("Via")) {
        auto v = analisar_via(item);
        if (!v) return nucleo::falha(v.erro());
        lista.push_back(std::move(v).valor());
    }
    if (lista.empty()) return nucleo::falha(ErroCabecalho::ausente);
    return lista;
}

// Only the first item is parsed, so a malformed later one goes unreported here, unlike in vias.
nucleo::Resultado<Via, ErroCabecalho> via_do_topo(const Mensagem& m) {
    auto v = m.valor("Via");
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    auto itens = dividir_lista(*v);
    if (itens.empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    return analisar_via(itens.front());
}

// Brackets depend on tipo_host, so it must agree with host when a Via is built by hand.
std::string escrever(const Via& via) {
    std::string s = "SIP/2.0/";
    s += via.transporte;
    s += ' ';
    s += escrever_hostport(via.host, via.tipo_host, via.porta);
    escrever_parametros(s, via.parametros);
    return s;
}

}  // namespace brivo::sip::pilha
