#pragma once
// Parâmetros ";nome=valor" de URIs e cabeçalhos, na ordem em que vieram. Nomes comparam sem
// distinguir caixa (RFC 3261 §7.3.1); o valor é guardado como veio, sem as aspas só quando o
// chamador as tirou (cada leitor diz o que guarda).

#include "nucleo/texto.hpp"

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
using nucleo::iguais_sem_caixa;

}  // namespace brivo::sip::pilha
