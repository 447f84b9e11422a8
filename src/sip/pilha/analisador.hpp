#pragma once
// Leitura de uma mensagem SIP inteira (um datagrama, ou um quadro que o Enquadrador separou).
// Toda mensagem de fora passa por aqui: os limites são checados antes de alocar, e qualquer
// sequência de bytes dá uma Mensagem ou uma falha com tipo, nunca um crash.

#include "nucleo/resultado.hpp"
#include "sip/pilha/mensagem.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brivo::sip::pilha {

struct LimitesMensagem {
    std::size_t tamanho_maximo = 65535;  // maior datagrama UDP; num fluxo, o quadro inteiro
    std::size_t max_cabecalhos = 256;    // linhas de cabeçalho lógicas
    std::size_t linha_maxima = 16384;    // uma linha lógica (dobras incluídas)
    std::size_t corpo_maximo = 65535;
};

enum class ErroAnalise : unsigned char {
    vazia,                   // nada além de espaços e CRLF
    grande_demais,           // acima de tamanho_maximo
    linha_inicial,           // nem requisição nem resposta: descartar
    versao,                  // SIP-Version diferente de SIP/2.0 (505 numa requisição)
    uri_requisicao,          // Request-URI ausente, com espaço, entre "<>"
    status,                  // código fora de 100–699 ou não numérico
    sem_fim_de_cabecalhos,   // falta a linha vazia
    linha_longa,
    cabecalhos_demais,
    cabecalho_malformado,    // linha sem ":" ou nome que não é token
    cabecalho_obrigatorio,   // falta Via, From, To, Call-ID ou CSeq
    cabecalho_invalido,      // um cabeçalho que a pilha interpreta tem sintaxe errada
    cabecalho_repetido,      // From, To, Call-ID, CSeq, Max-Forwards ou Content-Length duas vezes
    content_length_invalido, // não numérico, negativo, grande demais
    corpo_truncado,          // Content-Length maior que os bytes que vieram
    corpo_grande_demais,
    cseq_divergente,         // método do CSeq diferente do método da requisição
};

struct FalhaAnalise {
    ErroAnalise tipo = ErroAnalise::linha_inicial;
    /// Nome do cabeçalho em falta quando o tipo aponta um (cabecalho_invalido, _repetido…).
    std::string cabecalho;
    /// Quando a linha inicial era de uma requisição e os cabeçalhos puderam ser lidos: a
    /// requisição como veio, base para a resposta de erro (Via, From, To, Call-ID, CSeq).
    std::optional<Mensagem> parcial;
};

/// Lê uma mensagem. Sem Content-Length (só aceitável num datagrama) o corpo é o resto; com ele,
/// octetos além do corpo são descartados (RFC 3261 §18.3) e um corpo mais curto é falha.
/// CRLFs antes da linha inicial são ignorados (§7.5).
nucleo::Resultado<Mensagem, FalhaAnalise> analisar_mensagem(std::string_view bytes,
                                                            const LimitesMensagem& limites = {});

/// O que responder a uma falha: 400, 505 (versão) ou 0 quando a mensagem só é descartada
/// (resposta malformada, lixo, requisição sem os cabeçalhos que uma resposta precisa).
std::uint16_t status_para_falha(const FalhaAnalise& f);

/// Texto curto em português (vai na Reason-Phrase do 400 e no log).
std::string_view descrever(ErroAnalise e);

}  // namespace brivo::sip::pilha
