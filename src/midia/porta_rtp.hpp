#pragma once
// O socket RTP de uma chamada: uma porta par sorteada de 10000 a 19998 (RFC 3550 §11: RTP
// em porta par, RTCP na ímpar seguinte), com a oferta SDP que a anuncia.

#include "nucleo/resultado.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace brivo::midia {

/// O socket aberto e ligado, com a oferta escrita para ele. O socket é compartilhado entre a
/// tarefa que envia e a que recebe; vive enquanto alguém o segurar.
struct PortaRtp {
    std::string oferta;
    std::shared_ptr<asio::ip::udp::socket> socket;
    std::uint32_t id_sessao = 0;
};

inline constexpr std::uint16_t primeira_porta_rtp = 10000;
inline constexpr std::uint16_t ultima_porta_rtp = 19998;
/// Quantas portas pares tentar antes de aceitar qualquer uma que o sistema der.
inline constexpr int tentativas_porta_rtp = 50;

/// As duas coisas de fora que a escolha da porta usa; trocadas nos testes.
struct RecursosPortaRtp {
    std::function<nucleo::Resultado<std::uint32_t>()> sortear;
    std::function<std::error_code(asio::ip::udp::socket&, const asio::ip::udp::endpoint&)> vincular;

    /// A fonte criptográfica e o bind do sistema. Nunca SO_REUSEADDR nem SO_REUSEPORT: uma
    /// porta em uso por outra chamada ou programa tem de falhar, senão dois fluxos dividiriam
    /// os mesmos datagramas.
    static RecursosPortaRtp do_sistema();
};

/// Liga um socket UDP em `ip_local` e escreve a oferta que anuncia `ip_anunciado` com a porta
/// lida de volta do socket. Falha com "Não foi possível abrir a porta de áudio: {}" ou
/// "Não foi possível ler a porta de áudio: {}", com o texto do sistema. Não bloqueia.
nucleo::Resultado<PortaRtp> abrir_porta_rtp(const asio::any_io_executor& executor,
                                            const asio::ip::address& ip_local,
                                            const asio::ip::address& ip_anunciado);

nucleo::Resultado<PortaRtp> abrir_porta_rtp(const asio::any_io_executor& executor,
                                            const asio::ip::address& ip_local,
                                            const asio::ip::address& ip_anunciado,
                                            const RecursosPortaRtp& recursos);

}  // namespace brivo::midia
