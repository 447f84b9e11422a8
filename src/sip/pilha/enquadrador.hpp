#pragma once
// Separa as mensagens de um fluxo TCP/TLS (RFC 3261 §18.3): cada mensagem termina onde o
// Content-Length diz. Entre mensagens, reconhece os keep-alives de RFC 5626 §3.5.1: CRLFCRLF
// (ping) e CRLF (pong). Lê partes de mensagem e várias mensagens numa leitura só. Um erro aqui
// deixa o fluxo sem fronteira confiável: a conexão deve ser fechada.

#include "nucleo/resultado.hpp"
#include "sip/pilha/analisador.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brivo::sip::pilha {

enum class ErroEnquadramento : unsigned char {
    sem_content_length,       // obrigatório em fluxo
    content_length_invalido,  // não numérico, repetido com valores diferentes
    grande_demais,            // cabeçalhos ou mensagem acima do limite
};
std::string_view descrever(ErroEnquadramento e);

struct FaltamBytes {};
struct KeepAlivePing {};  // CRLFCRLF: responder com um CRLF
struct KeepAlivePong {};  // CRLF sozinho: resposta ao nosso ping
/// Uma mensagem completa, bytes exatos do fluxo (sem os CRLF de antes). A vista vale até a
/// próxima chamada de alimentar() ou proximo().
struct QuadroMensagem {
    std::string_view bruto;
};

using ItemFluxo = std::variant<FaltamBytes, KeepAlivePing, KeepAlivePong, QuadroMensagem>;

class Enquadrador {
public:
    explicit Enquadrador(LimitesMensagem limites = {});

    /// Guarda os bytes lidos do socket.
    void alimentar(std::string_view bytes);
    /// O próximo item completo, FaltamBytes quando é preciso ler mais, ou o erro que fecha a
    /// conexão (repetido em toda chamada seguinte). Chame até FaltamBytes após cada alimentar().
    /// Um CRLFCRLF que chega partido entre leituras é lido como dois pongs.
    nucleo::Resultado<ItemFluxo, ErroEnquadramento> proximo();

    /// Bytes guardados ainda não entregues.
    std::size_t pendentes() const { return buffer_.size() - inicio_; }

private:
    LimitesMensagem limites_;
    std::string buffer_;
    std::size_t inicio_ = 0;
    std::size_t varrido_ = 0;  // bytes da mensagem pendente já procurados sem achar o fim dos cabeçalhos
    std::optional<ErroEnquadramento> erro_;
};

}  // namespace brivo::sip::pilha
