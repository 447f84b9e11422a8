#pragma once
// A sondagem sob demanda: um OPTIONS próprio por UDP e por TCP ao mesmo tempo, depois só o
// handshake TLS, fora da sessão (sockets novos, nada da pilha da sessão é tocado).

#include "sip/registro/comandos.hpp"

#include <cstdint>
#include <string>

namespace brivo::sip {

struct ResultadoSonda {
    enum class Tipo : std::uint8_t { respondeu, conectou_sem_resposta, sem_resposta, erro };
    Tipo tipo = Tipo::sem_resposta;
    std::string erro;
};

std::string descrever_resultado_sonda(const ResultadoSonda& r);
/// (porta local × 2654435761) mod 1000000.
std::uint64_t numero_sonda(std::uint16_t porta_local);
/// O OPTIONS da sonda, linhas com CRLF e a linha vazia no fim.
std::string montar_options_sonda(std::string_view dominio, std::string_view transporte, std::string_view local,
                                 std::uint64_t numero);
/// As cinco linhas do relatório (sem quebra depois da última).
std::string montar_relatorio(std::string_view endereco_sip, std::uint16_t porta_sip, std::uint16_t porta_tls,
                             std::string_view dominio, const ResultadoSonda& udp, const ResultadoSonda& tcp,
                             bool tls_ok);

/// O relatório, ou "Conecte o ramal antes de testar a central." sem sessão. `sessao_sip` só
/// fica travado enquanto o alvo é copiado.
asio::awaitable<nucleo::Resultado<std::string>> sondar_central(SlotSessaoSip& sessao_sip, const ServicosSip& servicos);

}  // namespace brivo::sip
