#pragma once
// Parâmetros ";nome=valor" de URIs e cabeçalhos, na ordem em que vieram. Nomes comparam sem
// distinguir caixa (RFC 3261 §7.3.1); o valor é guardado como veio, sem as aspas só quando o
// chamador as tirou (cada leitor diz o que guarda).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

struct Parametro {
    std::string nome;
    std::optional<std::string> valor;  // ausente: parâmetro sem "=" (";lr", ";rport")

    bool operator==(const Parametro&) const = default;
};

using Parametros = std::vector<Parametro>;

/// Primeiro parâmetro com esse nome (sem caixa); nullptr quando não há.
const Parametro* buscar_parametro(const Parametros& ps, std::string_view nome);
Parametro* buscar_parametro(Parametros& ps, std::string_view nome);
/// Valor do parâmetro; vazio quando ausente ou sem valor.
std::optional<std::string_view> valor_parametro(const Parametros& ps, std::string_view nome);
bool tem_parametro(const Parametros& ps, std::string_view nome);
/// Troca o valor do primeiro com esse nome ou acrescenta no fim.
void definir_parametro(Parametros& ps, std::string_view nome, std::optional<std::string> valor);
/// Remove todos com esse nome; devolve quantos saíram.
std::size_t remover_parametro(Parametros& ps, std::string_view nome);
/// Acrescenta ";nome" ou ";nome=valor" de cada parâmetro, na ordem, com o valor como está.
void escrever_parametros(std::string& s, const Parametros& ps);

/// Comparação ASCII sem caixa, usada por nomes de cabeçalho, parâmetros, métodos de transporte.
inline bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Só letras diferem por 0x20 sem caixa: o bit vale para elas e nada mais.
        char x = a[i], y = b[i];
        if (x == y) continue;
        if ((x ^ y) != 0x20) return false;
        char m = static_cast<char>(x | 0x20);
        if (m < 'a' || m > 'z') return false;
    }
    return true;
}

}  // namespace brivo::sip::pilha
