#pragma once
// Todas as durações do agente SIP num valor só. Cada prazo é escrito em segundos e vale
// `segundo` de relógio por segundo: os testes rodam o mesmo código numa escala menor.

#include <array>
#include <chrono>
#include <cstdint>

namespace brivo::sip {

using Instante = std::chrono::steady_clock::time_point;

struct TemposSip {
    std::chrono::steady_clock::duration segundo = std::chrono::seconds(1);

    std::uint32_t prazo_registro = 12;      // resposta final a um REGISTER, desafios inclusive
    std::uint32_t abertura_conexao = 6;     // TCP ou TLS até a central
    std::uint32_t escolha_por_transporte = 6;  // escolha automática: a central responder
    std::uint32_t passo_sonda = 4;          // cada passo da sondagem
    std::uint32_t veredito_teste = 12;      // sip_testar
    std::uint32_t memoria_transporte = 600;  // transporte lembrado
    /// Uma chamada recebida sem resposta final recebe 480 depois disto (o Timer C de um proxy,
    /// RFC 3261 §16.6, de mais de 3 min).
    std::uint32_t toque_maximo = 180;
    /// Esperas entre tentativas: a n-ésima falha seguida espera o n-ésimo valor (o último repete).
    std::array<std::uint32_t, 6> esperas{5, 15, 30, 60, 120, 300};

    std::chrono::steady_clock::duration em(std::uint64_t segundos) const {
        return segundo * static_cast<std::int64_t>(segundos);
    }
};

}  // namespace brivo::sip
