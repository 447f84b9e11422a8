#pragma once
// Regras de texto comuns a todos os módulos: comparação e troca de caixa que não dependem de
// localidade (só A–Z), aparo de espaços, limpeza do texto de fora que o desktop mostra e
// codificação em hexadecimal.

#include <cstddef>
#include <string>
#include <string_view>

namespace brivo::nucleo {

/// Só A–Z viram a–z; todo o resto (acentos inclusive) fica como está.
char minuscula_ascii(char c);
std::string minusculas_ascii(std::string_view texto);

/// Iguais ignorando a caixa de A–Z.
/// Em linha: a pilha SIP compara nomes de cabeçalho e parâmetros com ela a cada mensagem.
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
bool comeca_sem_caixa(std::string_view texto, std::string_view prefixo);

/// Remove das duas pontas os bytes para os quais `eh_espaco` vale.
template <class Predicado>
std::string_view aparar_se(std::string_view texto, Predicado eh_espaco) {
    while (!texto.empty() && eh_espaco(texto.front())) texto.remove_prefix(1);
    while (!texto.empty() && eh_espaco(texto.back())) texto.remove_suffix(1);
    return texto;
}

/// Remove das duas pontas os caracteres com a propriedade Unicode White_Space
/// (U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
/// U+202F, U+205F, U+3000). O texto é UTF-8; bytes inválidos nunca são espaço.
std::string_view aparar_espacos(std::string_view texto);

/// Vazio depois de aparar_espacos.
bool em_branco(std::string_view texto);

/// Texto de fora (um nome de exibição SIP, um nome do painel) pronto para uma linha que o desktop
/// mostra, como a dica da bandeja e o título de uma notificação: os caracteres de controle (C0,
/// DEL, C1) saem, e os que quebram a linha (tabulação, fim de linha, U+2028, U+2029) viram espaço;
/// os que mudam a direção do texto em volta (U+202A–U+202E, U+2066–U+2069) saem, para um nome não
/// virar de trás para frente o resto da linha; cada byte de UTF-8 inválido vira U+FFFD (o D-Bus
/// recusa um texto que não é UTF-8). Passando de `limite` caracteres (pontos de código; `limite`
/// ≥ 1), fica com os `limite - 1` primeiros e "…".
std::string limpar_para_exibir(std::string_view texto, std::size_t limite);

/// Dois dígitos por byte, em minúsculas ("0a1b…").
std::string hex_minusculo(const unsigned char* dados, std::size_t n);
inline std::string hex_minusculo(std::string_view bytes) {
    return hex_minusculo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

/// Acrescenta "%XX" com dígitos em maiúsculas.
void anexar_percentual(std::string& destino, unsigned char byte);

}  // namespace brivo::nucleo
