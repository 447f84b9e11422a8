#include "sip/pilha/serializador.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace brivo::sip::pilha {

namespace {
/// Um CR ou LF num campo montado por código abriria uma linha nova no fio (injeção de
/// cabeçalho); a leitura nunca produz um, então aqui vira espaço.
void escrever_campo(std::string& saida, std::string_view campo) {
    // Duas buscas de um byte (memchr) custam menos que uma busca de conjunto por caractere.
    if (!std::memchr(campo.data(), '\r', campo.size()) && !std::memchr(campo.data(), '\n', campo.size())) {
        saida += campo;
        return;
    }
    for (char c : campo) saida.push_back(c == '\r' || c == '\n' ? ' ' : c);
}
}  // namespace

void serializar_em(const Mensagem& m, std::string& saida) {
    std::size_t estimativa = 64 + m.corpo.size() + m.uri.size() + m.razao.size();
    for (const auto& c : m.cabecalhos) estimativa += c.nome.size() + c.valor.size() + 4;
    saida.reserve(saida.size() + estimativa);

    if (m.eh_requisicao()) {
        escrever_campo(saida, m.metodo);
        saida += ' ';
        escrever_campo(saida, m.uri);
        saida += " SIP/2.0\r\n";
    } else {
        fmt::format_to(std::back_inserter(saida), "SIP/2.0 {:03} ", m.status);
        escrever_campo(saida, m.razao);
        saida += "\r\n";
    }
    char numero[24];
    const auto tamanho = std::string_view(numero, std::to_chars(numero, numero + sizeof numero, m.corpo.size()).ptr);
    bool escrito = false;
    for (const auto& c : m.cabecalhos) {
        if (c.tipo == TipoCabecalho::content_length) {
            // O tamanho vem do corpo que vai no fio; o do modelo pode estar velho. O nome fica
            // como veio ("l" continua "l"); linhas repetidas saem uma vez só.
            if (escrito) continue;
            escrito = true;
            escrever_campo(saida, c.nome);
            saida += ": ";
            saida += tamanho;
            saida += "\r\n";
            continue;
        }
        escrever_campo(saida, c.nome);
        saida += ": ";
        escrever_campo(saida, c.valor);
        saida += "\r\n";
    }
    if (!escrito) {
        saida += "Content-Length: ";
        saida += tamanho;
        saida += "\r\n";
    }
    saida += "\r\n";
    saida += m.corpo;
}

std::string serializar(const Mensagem& m) {
    std::string s;
    serializar_em(m, s);
    return s;
}

}  // namespace brivo::sip::pilha
