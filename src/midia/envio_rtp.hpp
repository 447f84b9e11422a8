#pragma once
// O estado de envio de um fluxo RTP de áudio: cabeçalho, marcador, silêncio e os eventos de um
// dígito DTMF. Objeto puro: devolve os bytes de cada pacote, quem o usa os manda e marca o
// tempo.

#include "midia/g711.hpp"
#include "midia/rtp_pacote.hpp"
#include "midia/telefone_evento.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brivo::midia {

class EnvioRtp {
public:
    /// `evento_pt` vazio: o par não declarou telephone-event, e nenhum dígito sai.
    EnvioRtp(CodecG711 codec, std::optional<std::uint8_t> evento_pt, std::uint32_t ssrc,
             std::uint16_t sequencia, std::uint32_t timestamp);

    /// O pacote de áudio de um quadro capturado; 160 amostras zero quando `silencio` (mudo ou
    /// em espera), que a lei codifica como 0xFF (μ) ou 0xD5 (A). O marcador (RFC 3551 §4.1:
    /// começo de um surto de fala) vai só no primeiro pacote e no primeiro depois de um dígito.
    /// Os bytes valem até a próxima chamada.
    std::span<const std::uint8_t> pacote_audio(std::span<const std::int16_t> quadro,
                                               bool silencio);

    /// Os 13 eventos de `digito` (RFC 4733), ou vazio quando o par não negociou eventos ou o
    /// caractere não tem código. Com eventos, o próximo pacote de áudio leva o marcador.
    std::optional<std::array<EventoTelefone, pacotes_por_digito>> eventos_do_digito(char digito);

    /// O pacote de um evento: payload type de evento, passo 0, o timestamp que o próximo
    /// pacote de áudio vai levar (RFC 4733 §2.5.1.2). Os bytes valem até a próxima chamada.
    std::span<const std::uint8_t> pacote_evento(const EventoTelefone& evento);

private:
    CodecG711 codec_;
    std::optional<std::uint8_t> evento_pt_;
    EstadoEnvioRtp estado_;
    bool marcador_ = true;
    std::vector<std::uint8_t> carga_;   // até 160 bytes, reaproveitada
    std::vector<std::uint8_t> pacote_;  // reaproveitado
};

}  // namespace brivo::midia
