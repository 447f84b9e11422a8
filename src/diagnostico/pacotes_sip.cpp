#include "diagnostico/pacotes_sip.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace brivo::diagnostico {
namespace {

constexpr std::string_view marca_oculta = "\"<oculto>\"";

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool igual_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

bool branco(char c) { return c == ' ' || c == '\t'; }

bool faz_parte_de_nome(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
}

/// Nome do cabeçalho da linha: do início até os dois-pontos, sem os brancos antes deles.
/// Vazio quando a linha não tem a forma "nome:" (uma continuação, por exemplo).
std::string_view nome_cabecalho(std::string_view linha) {
    auto dois_pontos = linha.find(':');
    if (dois_pontos == std::string_view::npos || linha.empty() || branco(linha[0])) return {};
    auto nome = linha.substr(0, dois_pontos);
    while (!nome.empty() && branco(nome.back())) nome.remove_suffix(1);
    return nome;
}

bool e_nome_de_autorizacao(std::string_view nome) {
    return igual_sem_caixa(nome, "authorization") || igual_sem_caixa(nome, "proxy-authorization");
}

/// Esconde o valor de todo parâmetro `response` a partir de `inicio`. Um valor entre aspas vai
/// até a próxima aspa não escapada (ou o fim da linha); sem aspas, até a vírgula seguinte.
/// Cada "response=" da linha conta, mesmo dentro do valor de outro parâmetro, e a busca segue
/// logo depois do "=": um realm com "response=" dentro não esconde a resposta de verdade
/// atrás de si. Os trechos escondidos que se sobrepõem viram um só.
std::string esconder_respostas(std::string_view linha, std::size_t inicio) {
    constexpr std::string_view chave = "response";
    std::vector<std::pair<std::size_t, std::size_t>> trechos;  // [de, ate), em ordem de início
    std::size_t i = inicio;
    while (i + chave.size() <= linha.size()) {
        if (!igual_sem_caixa(linha.substr(i, chave.size()), chave) ||
            (i > 0 && faz_parte_de_nome(linha[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t j = i + chave.size();
        while (j < linha.size() && branco(linha[j])) ++j;
        if (j >= linha.size() || linha[j] != '=') {
            i += chave.size();
            continue;
        }
        ++j;
        while (j < linha.size() && branco(linha[j])) ++j;
        std::size_t fim = linha.size();
        if (j < linha.size() && linha[j] == '"') {
            for (std::size_t k = j + 1; k < linha.size(); ++k) {
                if (linha[k] == '\\') {
                    ++k;
                } else if (linha[k] == '"') {
                    fim = k + 1;
                    break;
                }
            }
        } else {
            auto virgula = linha.find(',', j);
            if (virgula != std::string_view::npos) fim = virgula;
        }
        if (!trechos.empty() && j < trechos.back().second)
            trechos.back().second = std::max(trechos.back().second, fim);
        else
            trechos.emplace_back(j, fim);
        i = j;
    }
    std::string saida;
    saida.reserve(linha.size());
    std::size_t copiado = 0;
    for (auto [de, ate] : trechos) {
        saida.append(linha.substr(copiado, de - copiado));
        saida.append(marca_oculta);
        copiado = ate;
    }
    saida.append(linha.substr(copiado));
    return saida;
}

}  // namespace

std::string ocultar_linha_autorizacao(std::string_view linha) {
    auto nome = nome_cabecalho(linha);
    if (!e_nome_de_autorizacao(nome)) return std::string(linha);
    return esconder_respostas(linha, nome.size());
}

std::string ocultar_credenciais_sip(std::string_view texto) {
    std::vector<std::string_view> linhas;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        auto lf = texto.find('\n', inicio);
        if (lf == std::string_view::npos) {
            linhas.push_back(texto.substr(inicio));
            break;
        }
        auto fim = lf;
        if (fim > inicio && texto[fim - 1] == '\r') --fim;
        linhas.push_back(texto.substr(inicio, fim - inicio));
        inicio = lf + 1;
    }

    std::string saida;
    saida.reserve(texto.size() + 32);
    // Uma continuação de linha (RFC 3261 §7.3.1) ainda pertence ao cabeçalho de cima: a resposta
    // de um Authorization dobrado em duas linhas também é escondida.
    bool em_autorizacao = false;
    bool no_corpo = false;
    for (std::size_t n = 0; n < linhas.size(); ++n) {
        auto linha = linhas[n];
        if (n > 0) saida.append("\r\n");
        if (n > 0 && linha.empty()) no_corpo = true;
        if (!no_corpo && n > 0 && !linha.empty() && branco(linha[0])) {
            saida.append(em_autorizacao ? esconder_respostas(linha, 0) : std::string(linha));
            continue;
        }
        em_autorizacao = e_nome_de_autorizacao(nome_cabecalho(linha));
        saida.append(ocultar_linha_autorizacao(linha));
    }
    return saida;
}

std::string texto_endereco_pacote(const std::optional<EnderecoPacote>& endereco, bool enviado) {
    if (!endereco) return enviado ? "(resolvido pela pilha)" : "(não informada)";
    if (endereco->transporte.empty()) return endereco->host_porta;
    return endereco->transporte + " " + endereco->host_porta;
}

void InspetorPacotesSip::registrar(bool enviado, std::string_view texto,
                                   const std::optional<EnderecoPacote>& endereco) {
    auto oculto = ocultar_credenciais_sip(texto);
    auto onde = texto_endereco_pacote(endereco, enviado);
    if (enviado)
        EVENTO_DIAGNOSTICO(Nivel::trace, alvo_pacotes_sip, "[sip pacote >] destino={}\n{}", onde,
                           oculto);
    else
        EVENTO_DIAGNOSTICO(Nivel::trace, alvo_pacotes_sip, "[sip pacote <] origem={}\n{}", onde,
                           oculto);
}

}  // namespace brivo::diagnostico
