/*
 * Builds the packets of one outgoing RTP stream, audio and telephone events alike, from a single
 * header state. Both builders set the payload type on each call, since the other may have changed
 * it, and both write into the same buffer, so a packet must be used before the next one of either
 * kind is built.
 */
#include "midia/envio_rtp.hpp"

#include "midia/quadro.hpp"

#include <utility>

namespace brivo::midia {

namespace {
// Áudio anda 20 ms a 8000 Hz por pacote, qualquer que seja a carga; eventos não andam.
constexpr std::uint32_t passo_audio = 160;
constexpr std::uint32_t passo_evento = 0;
}  // namespace

EnvioRtp::EnvioRtp(CodecG711 codec, std::optional<std::uint8_t> evento_pt, std::uint32_t ssrc,
                   std::uint16_t sequencia, std::uint32_t timestamp)
    : codec_(codec),
      evento_pt_(evento_pt),
      estado_{.ssrc = ssrc, .timestamp = timestamp, .sequencia = sequencia,
              .tipo_carga = tipo_carga(codec)} {
    carga_.reserve(amostras_por_quadro);
    pacote_.reserve(tamanho_cabecalho_rtp + amostras_por_quadro);
}

std::span<const std::uint8_t> EnvioRtp::pacote_audio(std::span<const std::int16_t> quadro,
                                                     bool silencio) {
    if (silencio) {
        const std::uint8_t zero =
            codec_ == CodecG711::Pcma ? codificar_alaw(0) : codificar_ulaw(0);
        // The length comes from the constant; `quadro` goes unread here and may be empty.
        carga_.assign(amostras_por_quadro, zero);
    } else {
        carga_.resize(quadro.size());
        codificar_g711(codec_, quadro, carga_);
    }
    estado_.tipo_carga = tipo_carga(codec_);
    // The exchange passes the marker on and clears it in one step; a silent packet uses it up too.
    montar_pacote_rtp(estado_, carga_, passo_audio, std::exchange(marcador_, false), pacote_);
    return pacote_;
}

std::optional<std::array<EventoTelefone, pacotes_por_digito>> EnvioRtp::eventos_do_digito(
    char digito) {
    if (!evento_pt_) return std::nullopt;
    auto eventos = montar_eventos_dtmf(digito);
    // Raised when the events are made, not when they are sent.
    if (eventos) marcador_ = true;
    return eventos;
}

std::span<const std::uint8_t> EnvioRtp::pacote_evento(const EventoTelefone& evento) {
    estado_.tipo_carga = evento_pt_.value_or(0);
    montar_pacote_rtp(estado_, evento.carga, passo_evento, evento.marcador, pacote_);
    return pacote_;
}

}  // namespace brivo::midia
