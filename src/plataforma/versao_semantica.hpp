#pragma once
// Versões semânticas (SemVer 2.0.0): a leitura estrita e a ordem de precedência, que decide se
// o manifesto oferece uma versão mais nova que a que roda.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::plataforma {

struct VersaoSemantica {
    std::uint64_t maior = 0;
    std::uint64_t menor = 0;
    std::uint64_t correcao = 0;
    std::vector<std::string> pre_lancamento;  // "1.0.0-rc.1" → {"rc", "1"}
    std::string compilacao;                   // depois do "+"; fora da precedência
};

/// "MAIOR.MENOR.CORRECAO[-pre][+compilacao]", sem "v" na frente e sem zeros à esquerda nos
/// números; qualquer desvio é vazio.
std::optional<VersaoSemantica> ler_versao_semantica(std::string_view texto);

/// A precedência do SemVer 2.0.0 §11: números, depois o pré-lançamento (uma versão com ele vem
/// antes da mesma sem ele); a compilação não conta, então "1.0.0+a" e "1.0.0+b" são iguais.
std::strong_ordering comparar_versoes(const VersaoSemantica& a, const VersaoSemantica& b);

}  // namespace brivo::plataforma
