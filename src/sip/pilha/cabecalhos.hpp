#pragma once
// Os demais cabeçalhos que o agente lê: Call-ID, Max-Forwards, Expires, Min-Expires, Reason,
// Content-Type. Via, endereços, CSeq e autenticação têm arquivo próprio.

#include "nucleo/resultado.hpp"
#include "sip/pilha/cabecalho_erro.hpp"
#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/parametros.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::sip::pilha {

/// Um número decimal sem sinal de 32 bits (1*DIGIT, zeros à esquerda aceitos, sem espaços).
std::optional<std::uint32_t> analisar_u32(std::string_view texto);

/// Call-ID (a primeira linha, sem espaços nas pontas).
nucleo::Resultado<std::string_view, ErroCabecalho> analisar_call_id(std::string_view valor);
nucleo::Resultado<std::string_view, ErroCabecalho> call_id(const Mensagem& m);
/// Um valor só de dígitos até `maximo` (Max-Forwards, Expires…), espaços nas pontas aceitos.
nucleo::Resultado<std::uint32_t, ErroCabecalho> analisar_numero(std::string_view valor, std::uint32_t maximo);
/// Max-Forwards: 0–255 (RFC 3261 §20.22).
nucleo::Resultado<std::uint8_t, ErroCabecalho> max_forwards(const Mensagem& m);
/// Expires e Min-Expires: delta-seconds de 32 bits.
nucleo::Resultado<std::uint32_t, ErroCabecalho> expires(const Mensagem& m);
nucleo::Resultado<std::uint32_t, ErroCabecalho> min_expires(const Mensagem& m);

/// Reason (RFC 3326): protocolo;cause=N;text="…".
struct Reason {
    std::string protocolo;           // "SIP", "Q.850"
    std::optional<std::uint16_t> cause;
    std::optional<std::string> texto;  // sem aspas e sem escapes
    Parametros parametros;           // todos, na ordem (text com aspas)
};
nucleo::Resultado<Reason, ErroCabecalho> analisar_reason(std::string_view valor);
std::string escrever(const Reason& r);

/// Content-Type (RFC 3261 §20.15): tipo/subtipo;parâmetros; tipo e subtipo em minúsculas.
struct TipoConteudo {
    std::string tipo;
    std::string subtipo;
    Parametros parametros;

    bool eh(std::string_view t, std::string_view s) const;  // sem caixa
};
nucleo::Resultado<TipoConteudo, ErroCabecalho> analisar_tipo_conteudo(std::string_view valor);
nucleo::Resultado<TipoConteudo, ErroCabecalho> tipo_conteudo(const Mensagem& m);

/// Texto entre aspas de SIP: tira as aspas e os escapes "\x". Vazio se não for um quoted-string.
std::optional<std::string> tirar_aspas(std::string_view quoted);
/// Escreve entre aspas, escapando aspas e barras (RFC 3261 §25.1).
std::string entre_aspas(std::string_view texto);

}  // namespace brivo::sip::pilha
