// Leitores dos tipos básicos, o caminho das falhas e a visão Registro.
#include "nucleo/json_estrito.hpp"

#include <fmt/format.h>

namespace brivo::nucleo::json {

namespace detalhe {
namespace {

// Uma chave solta não recebe sufixo: quem lê um argumento já diz o nome dele. Um caminho
// com mais de um passo ("conta.porta", "[2].nome") vai na descrição, para o texto do erro
// apontar o lugar sem repetir o valor.
bool caminho_composto(std::string_view caminho) {
    // One bracket or dot is enough, so a lone index such as `[3]` counts as composite while
    // `porta` does not.
    return caminho.find_first_of(".[") != std::string_view::npos;
}

std::string sufixo_de(std::string_view caminho) {
    if (!caminho_composto(caminho)) return {};
    return fmt::format(" at `{}`", caminho);
}

// Runs once per level while a failure travels outward, so the path grows from the inside out: step
// `conta` over `porta` gives `conta.porta`, then step `[2]` gives `[2].conta.porta`.
FalhaJson prefixar(FalhaJson f, std::string passo) {
    std::string caminho = std::move(passo);
    if (!f.chave.empty()) {
        // An index attaches without a dot: step `contas` over `[3].nome` gives `contas[3].nome`.
        if (f.chave.front() != '[') caminho += '.';
        caminho += f.chave;
    }
    // The old suffix is rebuilt from the old path, so this has to happen before f.chave is
    // overwritten. Cutting it off leaves one location at the end of the description instead of one
    // per level.
    std::string antigo = sufixo_de(f.chave);
    if (!antigo.empty() && f.descricao.ends_with(antigo)) {
        f.descricao.resize(f.descricao.size() - antigo.size());
    }
    f.descricao += sufixo_de(caminho);
    f.chave = std::move(caminho);
    return f;
}

}  // namespace

FalhaJson falha_tipo(const Valor& encontrado, std::string_view esperado) {
    return {ErroJson::tipo, {},
            fmt::format("invalid type: {}, expected {}", nome_do_tipo(encontrado), esperado)};
}

FalhaJson falha_intervalo(std::string_view esperado) {
    return {ErroJson::intervalo, {}, fmt::format("integer out of range for {}", esperado)};
}

// The path already holds the key here, so Registro::campo returns this failure without dentro_de;
// passing it through would name the field twice.
FalhaJson falha_ausente(std::string_view chave) {
    return {ErroJson::ausente, std::string(chave), fmt::format("missing field `{}`", chave)};
}

FalhaJson falha_duplicada(std::string_view chave) {
    return {ErroJson::duplicada, std::string(chave), fmt::format("duplicate field `{}`", chave)};
}

FalhaJson falha_chave_repetida_no_mapa() {
    return {ErroJson::duplicada, {}, "duplicate key in map"};
}

FalhaJson dentro_de(FalhaJson f, std::string_view chave) {
    return prefixar(std::move(f), std::string(chave));
}

FalhaJson dentro_de(FalhaJson f, std::size_t indice) {
    return prefixar(std::move(f), fmt::format("[{}]", indice));
}

Resultado<std::int64_t, FalhaJson> ler_com_sinal(const Valor& v, std::int64_t minimo,
                                                 std::int64_t maximo, std::string_view nome) {
    if (const auto* i = v.inteiro()) {
        if (*i < minimo || *i > maximo) return falha(falha_intervalo(nome));
        return *i;
    }
    if (const auto* n = v.natural()) {
        // Compared as unsigned, because converting first would turn 9223372036854775808 into a
        // negative number that passes the limit. `maximo` must therefore not be negative.
        if (*n > static_cast<std::uint64_t>(maximo)) return falha(falha_intervalo(nome));
        return static_cast<std::int64_t>(*n);
    }
    // Reais (com fração ou expoente, mesmo "1.0") não são inteiros.
    return falha(falha_tipo(v, nome));
}

Resultado<std::uint64_t, FalhaJson> ler_sem_sinal(const Valor& v, std::uint64_t maximo,
                                                  std::string_view nome) {
    // For u16, 70000 stops here as out of range, while 70000.0 is a real and falls through to the
    // type failure at the end.
    if (const auto* n = v.natural()) {
        if (*n > maximo) return falha(falha_intervalo(nome));
        return *n;
    }
    if (const auto* i = v.inteiro()) {
        // Só "-0" chega aqui sem ser negativo.
        if (*i != 0) return falha(falha_intervalo(nome));
        return std::uint64_t{0};
    }
    return falha(falha_tipo(v, nome));
}

}  // namespace detalhe

Resultado<std::string, FalhaJson> ler_json(const Valor& v, std::type_identity<std::string>) {
    if (const auto* t = v.texto()) return *t;
    return falha(detalhe::falha_tipo(v, "string"));
}

Resultado<bool, FalhaJson> ler_json(const Valor& v, std::type_identity<bool>) {
    if (const auto* b = v.logico()) return *b;
    return falha(detalhe::falha_tipo(v, "boolean"));
}

Resultado<double, FalhaJson> ler_json(const Valor& v, std::type_identity<double>) {
    if (const auto* r = v.real()) return *r;
    // Integers beyond 2^53 may be rounded: 9007199254740993 comes out as 9007199254740992.
    if (const auto* n = v.natural()) return static_cast<double>(*n);
    if (const auto* i = v.inteiro()) return static_cast<double>(*i);
    return falha(detalhe::falha_tipo(v, "f64"));
}

Resultado<Valor, FalhaJson> ler_json(const Valor& v, std::type_identity<Valor>) { return v; }

Resultado<Registro, FalhaJson> Registro::abrir(const Valor& v,
                                               std::vector<std::string_view> campos_na_ordem) {
    Registro r;
    // The names are copied, so the caller's views only need to last for this call; the values are
    // not, and valores_ points into `v`.
    r.campos_.assign(campos_na_ordem.begin(), campos_na_ordem.end());
    r.valores_.assign(r.campos_.size(), nullptr);

    if (const auto* lista = v.lista()) {
        // Must come before the loop below, which indexes valores_ by array position and would
        // otherwise run past its end.
        if (lista->size() > r.campos_.size()) {
            return falha(FalhaJson{ErroJson::tipo, {},
                                   fmt::format("invalid length: array of {} values for a record "
                                               "of {} fields",
                                               lista->size(), r.campos_.size())});
        }
        // A shorter array leaves the trailing pointers null, so with three fields and `[1, 2]` the
        // third reads as absent. A null inside the array still gets a pointer, and counts as
        // present.
        for (std::size_t i = 0; i < lista->size(); ++i) r.valores_[i] = &(*lista)[i];
        return r;
    }

    const auto* objeto = v.objeto();
    if (!objeto) return falha(detalhe::falha_tipo(v, "a record (object or array)"));
    for (const auto& m : *objeto) {
        for (std::size_t i = 0; i < r.campos_.size(); ++i) {
            if (r.campos_[i] != m.chave) continue;
            // A pointer already set marks the key as seen, whatever its value:
            // `{"porta":null,"porta":5}` fails too.
            if (r.valores_[i]) return falha(detalhe::falha_duplicada(m.chave));
            r.valores_[i] = &m.valor;
            break;
        }
        // Chave não declarada: pulada, repetida ou não.
    }
    // Fields that never came are not an error yet; campo reports them when they are asked for, and
    // opcional turns them into nullopt.
    return r;
}

// A field sent as JSON null gives a valid pointer to a null Valor, not nullptr; campo and opcional
// depend on that difference.
const Valor* Registro::bruto(std::string_view nome) const {
    for (std::size_t i = 0; i < campos_.size(); ++i) {
        if (campos_[i] == nome) return valores_[i];
    }
    return nullptr;
}

}  // namespace brivo::nucleo::json
