#pragma once
// Dígitos DTMF como eventos de telefone da RFC 4733 (payload "telephone-event").

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace brivo::midia {

/// Quantos pacotes carregam um dígito: 10 de progresso e 3 de fim.
inline constexpr std::size_t pacotes_por_digito = 13;

/// Uma carga de 4 bytes (RFC 4733 §2.3): evento, E|R|volume, duração big-endian.
struct EventoTelefone {
    std::array<std::uint8_t, 4> carga{};
    bool marcador = false;
};

/// Código do evento de um caractere DTMF (RFC 4733 §3.2): "0"–"9" dão 0–9, "*" 10, "#" 11,
/// "A"–"D" (em qualquer caixa) 12–15. Qualquer outro caractere não tem evento.
std::optional<std::uint8_t> codigo_evento_dtmf(char caractere);

/// As 13 cargas de um dígito, na ordem de envio, ou vazio quando o caractere não tem
/// evento. Todas vão com o mesmo timestamp RTP, uma a cada 20 ms.
std::optional<std::array<EventoTelefone, pacotes_por_digito>> montar_eventos_dtmf(char caractere);

}  // namespace brivo::midia
