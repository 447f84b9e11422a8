#include "midia/telefone_evento.hpp"

namespace brivo::midia {

namespace {

constexpr std::uint8_t volume = 10;  // -10 dBm0, nível típico de um telefone
constexpr std::uint8_t bit_fim = 0x80;
constexpr std::uint16_t passo_duracao = 160;  // 20 ms a 8000 Hz
constexpr std::size_t pacotes_progresso = 10;

EventoTelefone evento(std::uint8_t codigo, bool fim, std::uint16_t duracao, bool marcador) {
    EventoTelefone e;
    e.carga = {codigo, static_cast<std::uint8_t>((fim ? bit_fim : 0) | volume),
               static_cast<std::uint8_t>(duracao >> 8), static_cast<std::uint8_t>(duracao)};
    e.marcador = marcador;
    return e;
}

}  // namespace

std::optional<std::uint8_t> codigo_evento_dtmf(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c == '*') return 10;
    if (c == '#') return 11;
    if (c >= 'A' && c <= 'D') return static_cast<std::uint8_t>(12 + (c - 'A'));
    if (c >= 'a' && c <= 'd') return static_cast<std::uint8_t>(12 + (c - 'a'));
    return std::nullopt;
}

std::optional<std::array<EventoTelefone, pacotes_por_digito>> montar_eventos_dtmf(char caractere) {
    const auto codigo = codigo_evento_dtmf(caractere);
    if (!codigo) return std::nullopt;
    std::array<EventoTelefone, pacotes_por_digito> eventos;
    // RFC 4733 §2.5.1: a duração cresce a cada pacote desde o início do evento; só o
    // primeiro leva o marcador. O fim vai três vezes (§2.5.1.4) com a duração total.
    for (std::size_t n = 1; n <= pacotes_progresso; ++n) {
        eventos[n - 1] = evento(*codigo, false, static_cast<std::uint16_t>(passo_duracao * n), n == 1);
    }
    constexpr auto duracao_total = static_cast<std::uint16_t>(passo_duracao * pacotes_progresso);
    for (std::size_t n = pacotes_progresso; n < pacotes_por_digito; ++n) {
        eventos[n] = evento(*codigo, true, duracao_total, false);
    }
    return eventos;
}

}  // namespace brivo::midia
