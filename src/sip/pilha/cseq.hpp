#pragma once
// CSeq (RFC 3261 §20.16): número de 32 bits e método.

#include "nucleo/resultado.hpp"
#include "sip/pilha/cabecalho_erro.hpp"
#include "sip/pilha/mensagem.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::sip::pilha {

struct CSeq {
    std::uint32_t numero = 0;  // RFC 3261 §8.1.1.5: menor que 2**31 ao gerar; aceita 32 bits ao ler
    std::string metodo;

    bool operator==(const CSeq&) const = default;
};

nucleo::Resultado<CSeq, ErroCabecalho> analisar_cseq(std::string_view valor);
nucleo::Resultado<CSeq, ErroCabecalho> cseq(const Mensagem& m);
std::string escrever(const CSeq& c);

}  // namespace brivo::sip::pilha
