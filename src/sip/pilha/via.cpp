#include "sip/pilha/via.hpp"

#include "sip/pilha/lexico_interno.hpp"

namespace brivo::sip::pilha {

using namespace lexico;

std::optional<std::uint16_t> Via::rport() const {
    auto v = valor_parametro(parametros, "rport");
    if (!v) return std::nullopt;
    auto n = ler_decimal(*v, 65535);
    if (!n) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

namespace {
bool consumir(std::string_view& s, char c) {
    pular_espacos(s);
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    pular_espacos(s);
    return true;
}
}  // namespace

nucleo::Resultado<Via, ErroCabecalho> analisar_via(std::string_view valor) {
    auto s = aparar(valor);
    auto nome = ler_token(s);
    if (!iguais_sem_caixa(nome, "SIP") || !consumir(s, '/')) return nucleo::falha(ErroCabecalho::sintaxe);
    auto versao = ler_token(s);
    if (versao != "2.0" || !consumir(s, '/')) return nucleo::falha(ErroCabecalho::sintaxe);
    auto transporte = ler_token(s);
    if (transporte.empty() || s.empty() || !eh_espaco(s.front())) return nucleo::falha(ErroCabecalho::sintaxe);
    pular_espacos(s);

    Via via;
    via.transporte.clear();
    for (char c : transporte) via.transporte.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);

    if (!s.empty() && s.front() == '[') {
        auto fecha = s.find(']');
        if (fecha == std::string_view::npos) return nucleo::falha(ErroCabecalho::sintaxe);
        auto h = s.substr(1, fecha - 1);
        if (classificar_host(h) != TipoHost::ipv6) return nucleo::falha(ErroCabecalho::valor);
        via.host = std::string(h);
        via.tipo_host = TipoHost::ipv6;
        s.remove_prefix(fecha + 1);
    } else {
        std::size_t n = 0;
        while (n < s.size() && !eh_espaco(s[n]) && s[n] != ':' && s[n] != ';') ++n;
        auto h = s.substr(0, n);
        auto tipo = classificar_host(h);
        if (!tipo || *tipo == TipoHost::ipv6) return nucleo::falha(h.empty() ? ErroCabecalho::sintaxe : ErroCabecalho::valor);
        via.host = std::string(h);
        via.tipo_host = *tipo;
        s.remove_prefix(n);
    }
    auto antes = s;
    if (consumir(s, ':')) {
        std::size_t n = 0;
        while (n < s.size() && eh_digito(s[n])) ++n;
        auto porta = ler_decimal(s.substr(0, n), 65535);
        if (!porta) return nucleo::falha(ErroCabecalho::valor);
        via.porta = static_cast<std::uint16_t>(*porta);
        s.remove_prefix(n);
    } else {
        s = antes;
    }
    if (!ler_parametros(s, via.parametros) || !aparar(s).empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    if (auto r = valor_parametro(via.parametros, "rport"); r && !ler_decimal(*r, 65535))
        return nucleo::falha(ErroCabecalho::valor);
    return via;
}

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

nucleo::Resultado<Via, ErroCabecalho> via_do_topo(const Mensagem& m) {
    auto v = m.valor("Via");
    if (!v) return nucleo::falha(ErroCabecalho::ausente);
    auto itens = dividir_lista(*v);
    if (itens.empty()) return nucleo::falha(ErroCabecalho::sintaxe);
    return analisar_via(itens.front());
}

std::string escrever(const Via& via) {
    std::string s = "SIP/2.0/";
    s += via.transporte;
    s += ' ';
    s += escrever_hostport(via.host, via.tipo_host, via.porta);
    escrever_parametros(s, via.parametros);
    return s;
}

}  // namespace brivo::sip::pilha
