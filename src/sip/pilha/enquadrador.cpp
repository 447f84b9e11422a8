#include "sip/pilha/enquadrador.hpp"

#include "sip/pilha/lexico_interno.hpp"
#include "sip/pilha/mensagem.hpp"

namespace brivo::sip::pilha {

using namespace lexico;

Enquadrador::Enquadrador(LimitesMensagem limites) : limites_(limites) {}

void Enquadrador::alimentar(std::string_view bytes) {
    if (erro_) return;
    if (inicio_ > 0) {
        buffer_.erase(0, inicio_);
        inicio_ = 0;
    }
    buffer_.append(bytes);
}

namespace {

/// Posição logo depois da linha vazia que fecha os cabeçalhos, ou npos. Começa em `desde`: o que
/// já foi procurado numa leitura anterior não é lido de novo (leituras pequenas não viram O(n²)).
std::size_t fim_dos_cabecalhos(std::string_view v, std::size_t desde) {
    for (std::size_t i = v.find('\n', desde); i != std::string_view::npos; i = v.find('\n', i + 1)) {
        if (i + 1 < v.size() && v[i + 1] == '\n') return i + 2;
        if (i + 2 < v.size() && v[i + 1] == '\r' && v[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

/// O Content-Length dos cabeçalhos: vazio quando não há, erro quando inválido ou divergente.
nucleo::Resultado<std::optional<std::size_t>, ErroEnquadramento> ler_content_length(std::string_view cabecalhos,
                                                                                    std::size_t maximo) {
    std::optional<std::size_t> tamanho;
    while (!cabecalhos.empty()) {
        auto lf = cabecalhos.find('\n');
        auto linha = cabecalhos.substr(0, lf);
        cabecalhos.remove_prefix(lf == std::string_view::npos ? cabecalhos.size() : lf + 1);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        auto dois_pontos = linha.find(':');
        if (dois_pontos == std::string_view::npos || linha.empty() || linha.front() == ' ' || linha.front() == '\t')
            continue;
        if (!mesmo_cabecalho(aparar(linha.substr(0, dois_pontos)), "Content-Length")) continue;
        auto n = ler_decimal(aparar(linha.substr(dois_pontos + 1)), maximo);
        if (!n || (tamanho && *tamanho != *n)) return nucleo::falha(ErroEnquadramento::content_length_invalido);
        tamanho = static_cast<std::size_t>(*n);
    }
    return tamanho;
}

}  // namespace

nucleo::Resultado<ItemFluxo, ErroEnquadramento> Enquadrador::proximo() {
    if (erro_) return nucleo::falha(*erro_);
    auto falhar = [this](ErroEnquadramento e) {
        erro_ = e;
        return nucleo::falha(e);
    };
    std::string_view v(buffer_);
    v.remove_prefix(inicio_);

    // Entre mensagens (RFC 5626 §3.5.1): CRLFCRLF é ping, CRLF é pong. Um "\r\n\r" ainda
    // pode virar ping; espera o próximo byte.
    while (!v.empty() && (v.front() == '\r' || v.front() == '\n')) {
        if (v.substr(0, 4) == "\r\n\r\n") {
            inicio_ += 4;
            return ItemFluxo{KeepAlivePing{}};
        }
        if (v == "\r" || v == "\r\n\r") return ItemFluxo{FaltamBytes{}};
        if (v.substr(0, 2) == "\r\n") {
            inicio_ += 2;
            return ItemFluxo{KeepAlivePong{}};
        }
        // CR ou LF solto: ruído entre mensagens (§7.5), descartado.
        ++inicio_;
        v.remove_prefix(1);
    }
    if (v.empty()) return ItemFluxo{FaltamBytes{}};

    auto fim = fim_dos_cabecalhos(v, varrido_);
    if (fim == std::string_view::npos) {
        if (v.size() > limites_.tamanho_maximo) return falhar(ErroEnquadramento::grande_demais);
        // O fim pode começar nos últimos 2 bytes ("\n\r" esperando "\n").
        varrido_ = v.size() > 2 ? v.size() - 2 : 0;
        return ItemFluxo{FaltamBytes{}};
    }
    if (fim > limites_.tamanho_maximo) return falhar(ErroEnquadramento::grande_demais);
    auto cl = ler_content_length(v.substr(0, fim), limites_.corpo_maximo);
    if (!cl) return falhar(cl.erro());
    if (!*cl) return falhar(ErroEnquadramento::sem_content_length);
    auto total = fim + **cl;
    if (total > limites_.tamanho_maximo) return falhar(ErroEnquadramento::grande_demais);
    if (v.size() < total) return ItemFluxo{FaltamBytes{}};
    inicio_ += total;
    varrido_ = 0;
    return ItemFluxo{QuadroMensagem{v.substr(0, total)}};
}

std::string_view descrever(ErroEnquadramento e) {
    switch (e) {
        case ErroEnquadramento::sem_content_length: return "mensagem sem Content-Length num fluxo";
        case ErroEnquadramento::content_length_invalido: return "Content-Length inválido num fluxo";
        case ErroEnquadramento::grande_demais: return "mensagem grande demais num fluxo";
    }
    return "fluxo inválido";
}

}  // namespace brivo::sip::pilha
