/*
 * Turns JSON text into a Valor tree under size and depth limits, and writes nlohmann documents
 * back as compact text. Reading checks the size, then lets nlohmann's SAX parser drive a builder
 * that places each value directly in the tree; a refused event stops the parse and leaves its
 * reason in the builder. A separate recursive conversion takes a finished tree to nlohmann's own
 * type.
 */
#include "nucleo/json_estrito.hpp"

#include <fmt/format.h>

#include <exception>

namespace brivo::nucleo::json {

// Linear search in document order, so the first of two equal keys wins: {"a":1,"a":2} gives 1. The
// pointer refers into this object and lasts only while its members are not changed.
const Valor* Valor::membro(std::string_view chave) const {
    const auto* o = objeto();
    if (!o) return nullptr;
    for (const auto& m : *o) {
        if (m.chave == chave) return &m.valor;
    }
    return nullptr;
}

std::string_view nome_do_tipo(const Valor& v) {
    switch (v.tipo()) {
        case TipoValor::nulo: return "null";
        case TipoValor::logico: return "boolean";
        // The signed and unsigned forms are a storage detail, so both get the same name.
        case TipoValor::inteiro:
        case TipoValor::natural: return "integer";
        case TipoValor::real: return "float";
        case TipoValor::texto: return "string";
        case TipoValor::lista: return "array";
        case TipoValor::objeto: return "object";
    }
    return "value";
}

namespace {

// Monta a árvore a partir dos eventos SAX do nlohmann. A pilha guarda os recipientes
// abertos; um ponteiro para um recipiente aberto continua válido porque o pai não recebe
// elementos novos (nem realoca) enquanto o filho está aberto.
class Montador {
public:
    explicit Montador(std::size_t profundidade_maxima) : profundidade_maxima_(profundidade_maxima) {}

    // In these handlers, returning true lets the parser go on and returning false stops it.
    bool null() { return colocar(Valor{}); }
    bool boolean(bool v) { return colocar(Valor{v}); }
    // nlohmann sends negative integers here and the others to number_unsigned: -5 arrives here, 5
    // does not.
    bool number_integer(std::int64_t v) { return colocar(Valor{v}); }
    bool number_unsigned(std::uint64_t v) { return colocar(Valor{v}); }
    bool number_float(double v, const std::string&) { return colocar(Valor{v}); }
    bool string(std::string& v) { return colocar(Valor{std::move(v)}); }
    bool binary(nlohmann::json::binary_t&) {
        // Só chega de formatos binários, que não lemos.
        falha_ = FalhaJson{ErroJson::sintaxe, {}, "binary values are not JSON"};
        return false;
    }

    bool start_object(std::size_t) { return abrir(Valor{Valor::Objeto{}}); }
    bool key(std::string& k) {
        // Appends the member with a null placeholder that inserir fills when the value arrives.
        // Repeated keys are not merged; each gets its own member.
        pilha_.back()->objeto()->push_back(Membro{std::move(k), Valor{}});
        return true;
    }
    bool end_object() {
        pilha_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return abrir(Valor{Valor::Lista{}}); }
    bool end_array() {
        pilha_.pop_back();
        return true;
    }

    bool parse_error(std::size_t posicao, const std::string& /*ultimo_token*/,
                     const nlohmann::detail::exception& ex) {
        falha_ = traduzir(posicao, ex);
        return false;
    }

    Valor& raiz() { return raiz_; }
    std::optional<FalhaJson>& falha() { return falha_; }

private:
    bool abrir(Valor recipiente) {
        // Checked before the container is inserted. With a limit of 2, [[1]] is accepted and the
        // third bracket of [[[1]]] fails. Scalars do not count, so a limit of 0 still accepts a
        // bare number.
        if (pilha_.size() >= profundidade_maxima_) {
            falha_ = FalhaJson{ErroJson::profundidade, {},
                               fmt::format("nesting deeper than {} levels", profundidade_maxima_)};
            return false;
        }
        // The stack needs the address of the container's final place in the tree, not that of the
        // local value moved into it.
        Valor* novo = inserir(std::move(recipiente));
        pilha_.push_back(novo);
        return true;
    }

    bool colocar(Valor v) {
        inserir(std::move(v));
        return true;
    }

    // Puts the value where the parse currently stands and returns its address there: the root when
    // nothing is open, the end of an open list, or the pending member of an open object.
    Valor* inserir(Valor v) {
        if (pilha_.empty()) {
            raiz_ = std::move(v);
            return &raiz_;
        }
        Valor* topo = pilha_.back();
        if (auto* lista = topo->lista()) {
            lista->push_back(std::move(v));
            return &lista->back();
        }
        // Objeto: o membro foi criado em key() e espera o seu valor.
        auto& membro = topo->objeto()->back();
        membro.valor = std::move(v);
        return &membro.valor;
    }

    // A mensagem do nlohmann termina com "; last read: '<token>'", e o token pode ser o
    // começo de uma senha; só a parte antes disso (linha, coluna, o que faltou) é usada.
    static FalhaJson traduzir(std::size_t posicao, const nlohmann::detail::exception& ex) {
        // A number such as 1e999 arrives with this id. The message is built from the position
        // alone, because nlohmann's text quotes the number.
        if (ex.id == 406) {
            return {ErroJson::intervalo, {}, fmt::format("number out of range at byte {}", posicao)};
        }
        std::string_view texto = ex.what();
        if (auto p = texto.find("; last read: '"); p != std::string_view::npos) {
            texto = texto.substr(0, p);
        }
        if (auto p = texto.find("] "); p != std::string_view::npos && texto.starts_with("[json.")) {
            texto = texto.substr(p + 2);
        }
        return {ErroJson::sintaxe, {}, std::string(texto)};
    }

    std::size_t profundidade_maxima_;
    Valor raiz_;
    // Non-owning pointers into raiz_, innermost container last. Moving the builder during a parse
    // would leave them pointing at the old root.
    std::vector<Valor*> pilha_;
    std::optional<FalhaJson> falha_;
};

// Recurses once per nesting level, so stack use follows the depth of the tree.
template <class J>
J converter(const Valor& v) {
    switch (v.tipo()) {
        case TipoValor::nulo: return J(nullptr);
        case TipoValor::logico: return J(*v.logico());
        case TipoValor::inteiro: return J(*v.inteiro());
        case TipoValor::natural: return J(*v.natural());
        case TipoValor::real: return J(*v.real());
        case TipoValor::texto: return J(*v.texto());
        case TipoValor::lista: {
            J saida = J::array();
            for (const auto& item : *v.lista()) saida.push_back(converter<J>(item));
            return saida;
        }
        case TipoValor::objeto: {
            J saida = J::object();
            for (const auto& m : *v.objeto()) {
                // Keeps the first of repeated keys, in agreement with Valor::membro; plain
                // assignment would keep the last.
                if (!saida.contains(m.chave)) saida[m.chave] = converter<J>(m.valor);
            }
            return saida;
        }
    }
    return J(nullptr);
}

template <class J>
std::string escrever_compacto(const J& j) {
    try {
        // An indent of -1 puts everything on one line, and false leaves non-ASCII characters
        // unescaped. The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
        return j.dump(-1, ' ', false, J::error_handler_t::replace);
    } catch (const std::exception&) {
        // Com error_handler_t::replace o dump não tem erro de conteúdo; sobra falta de memória.
        return "null";
    }
}

}  // namespace

Resultado<Valor, FalhaJson> ler(std::string_view texto, Limites limites) {
    // Tested before any parsing. A document of exactly the limit is accepted.
    if (texto.size() > limites.bytes) {
        return falha(FalhaJson{ErroJson::tamanho, {},
                               fmt::format("document of {} bytes exceeds the limit of {} bytes",
                                           texto.size(), limites.bytes)});
    }
    Montador montador(limites.profundidade);
    try {
        // Strict mode also rejects anything but whitespace after the first value, so "1 2" fails.
        bool ok = nlohmann::json::sax_parse(texto.begin(), texto.end(), &montador,
                                            nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
        if (!ok) {
            // Prefer the builder's own reason, which distinguishes depth, range and syntax.
            if (montador.falha()) return falha(std::move(*montador.falha()));
            return falha(FalhaJson{ErroJson::sintaxe, {}, "invalid JSON"});
        }
    } catch (const std::exception&) {
        return falha(FalhaJson{ErroJson::sintaxe, {}, "invalid JSON"});
    }
    return std::move(montador.raiz());
}

// This overload writes keys in insertion order, while the nlohmann::json one writes them sorted.
std::string escrever(const nlohmann::ordered_json& j) { return escrever_compacto(j); }
std::string escrever(const nlohmann::json& j) { return escrever_compacto(j); }

// The ordered type keeps the members in the order the tree holds them.
nlohmann::ordered_json para_json(const Valor& v) { return converter<nlohmann::ordered_json>(v); }

}  // namespace brivo::nucleo::json
