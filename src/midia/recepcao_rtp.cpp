/*
 * Filters incoming datagrams by sender IP, decodes the G.711 ones into frames and queues them in
 * the jitter buffer, from which each tick takes its audio. The peer address is stored already
 * normalised, so only the sender needs converting before the comparison.
 */
#include "midia/recepcao_rtp.hpp"

#include "midia/g711.hpp"
#include "midia/rtp_pacote.hpp"

namespace brivo::midia {

namespace {

// Um socket de família dupla entrega IPv4 como ::ffff:a.b.c.d; compara na forma IPv4.
asio::ip::address normalizado(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

}  // namespace

RecepcaoRtp::RecepcaoRtp(const asio::ip::address& par) : par_(normalizado(par)) {}

// Buffered frames, counters and the last codec seen all survive the change of peer.
void RecepcaoRtp::mudar_par(const asio::ip::address& par) { par_ = normalizado(par); }

std::optional<std::string_view> RecepcaoRtp::receber(const asio::ip::address& origem,
                                                     std::span<const std::uint8_t> datagrama) {
    if (normalizado(origem) != par_) {
        ++de_outra_origem_;
        return std::nullopt;
    }
    const auto pacote = interpretar_pacote_rtp(datagrama);
    if (!pacote) return std::nullopt;
    if (pacote->tipo_carga != tipo_carga(CodecG711::Pcmu) &&
        pacote->tipo_carga != tipo_carga(CodecG711::Pcma)) {
        return std::nullopt;
    }
    const auto codec = static_cast<CodecG711>(pacote->tipo_carga);
    std::optional<std::string_view> mudou;
    // Before the first accepted packet the optional is empty and differs from any type, so that
    // packet also reports its codec.
    if (ultimo_tipo_ != pacote->tipo_carga) {
        ultimo_tipo_ = pacote->tipo_carga;
        mudou = nome_codificacao(codec);
    }
    // Decodificado pela lei do próprio pacote, não pela negociada.
    Quadro quadro(pacote->carga.size());
    // One G.711 byte becomes one sample, so 160 bytes fill 160 samples.
    decodificar_g711(codec, pacote->carga, quadro);
    buffer_.inserir(pacote->ssrc, pacote->sequencia, std::move(quadro));
    ++aceitos_;
    return mudou;
}

std::optional<Quadro> RecepcaoRtp::tique(bool em_espera) {
    auto quadro = buffer_.retirar();
    if (em_espera) return std::nullopt;
    return quadro;
}

}  // namespace brivo::midia
