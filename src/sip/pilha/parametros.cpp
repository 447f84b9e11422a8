/*
 * Searches, edits, writes and reads ordered lists of named parameters. Lookup is a linear scan
 * that stops at the first match, and reading a value, testing presence and setting all go through
 * it, so a later duplicate stays hidden until remover_parametro erases every match. The writer and
 * ler_parametros append to what the caller passes, without clearing it.
 */
#include "sip/pilha/parametros.hpp"

#include "sip/pilha/lexico_interno.hpp"

#include <algorithm>

namespace brivo::sip::pilha {

const Parametro* buscar_parametro(const Parametros& ps, std::string_view nome) {
    for (const auto& p : ps)
        if (iguais_sem_caixa(p.nome, nome)) return &p;
    return nullptr;
}

Parametro* buscar_parametro(Parametros& ps, std::string_view nome) {
    for (auto& p : ps)
        if (iguais_sem_caixa(p.nome, nome)) return &p;
    return nullptr;
}

std::optional<std::string_view> valor_parametro(const Parametros& ps, std::string_view nome) {
    const auto* p = buscar_parametro(ps, nome);
    // A parameter without "=" gives the same empty result as a missing one; only tem_parametro
    // tells them apart.
    if (!p || !p->valor) return std::nullopt;
    // The view points into ps, so changing this value or growing the list can invalidate it.
    return std::string_view(*p->valor);
}

bool tem_parametro(const Parametros& ps, std::string_view nome) { return buscar_parametro(ps, nome) != nullptr; }

void definir_parametro(Parametros& ps, std::string_view nome, std::optional<std::string> valor) {
    if (auto* p = buscar_parametro(ps, nome)) {
        p->valor = std::move(valor);
        return;
    }
    ps.push_back({std::string(nome), std::move(valor)});
}

std::size_t remover_parametro(Parametros& ps, std::string_view nome) {
    auto antes = ps.size();
    ps.erase(std::remove_if(ps.begin(), ps.end(), [&](const Parametro& p) { return iguais_sem_caixa(p.nome, nome); }),
             ps.end());
    return antes - ps.size();
}

void escrever_parametros(std::string& s, const Parametros& ps) {
    for (const auto& p : ps) {
        s += ';';
        s += p.nome;
        if (p.valor) {
            s += '=';
            s += *p.valor;
        }
    }
}

namespace lexico {

std::optional<std::string_view> ler_entre_aspas(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // CR e LF não cabem em qdtext nem em quoted-pair (§25.1); as dobras já foram desfeitas.
        if (s[i] == '\r' || s[i] == '\n') return std::nullopt;
        // A backslash consumes the next character too: in "a\"b" the quote at index 3 is skipped
        // and the one at index 5 closes.
        if (s[i] == '\\') {
            if (i + 1 >= s.size() || s[i + 1] == '\r' || s[i + 1] == '\n') return std::nullopt;
            ++i;
        } else if (s[i] == '"') {
            // The result keeps both quotes. s advances only here, so a failed read leaves it
            // untouched.
            auto q = s.substr(0, i + 1);
            s.remove_prefix(i + 1);
            return q;
        }
    }
    return std::nullopt;
}

bool ler_parametros(std::string_view& s, Parametros& saida) {
    return percorrer_parametros(s, [&](std::string_view nome, std::optional<std::string_view> valor) {
        saida.push_back({std::string(nome), valor ? std::optional<std::string>(std::string(*valor)) : std::nullopt});
    });
}

}  // namespace lexico
}  // namespace brivo::sip::pilha
