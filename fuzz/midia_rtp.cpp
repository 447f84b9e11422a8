// Datagramas RTP recebidos: a leitura só devolve cargas dentro do datagrama, e um pacote lido
// e montado de novo se lê igual.

#include "midia/rtp_pacote.hpp"

#include <algorithm>
#include <cstdlib>

using namespace brivo::midia;

namespace {

// Aborts in every build, whereas an assert would vanish under NDEBUG.
void exigir(bool condicao) {
    if (!condicao) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    const std::span<const std::uint8_t> datagrama(dados, tamanho);
    const auto pacote = interpretar_pacote_rtp(datagrama);
    if (!pacote) return 0;

    exigir(pacote->tipo_carga < 128);
    // RTCP types 200 to 204 look like 72 to 76 once the marker bit is masked off (200 - 128 = 72),
    // so none may come back as RTP.
    exigir(pacote->tipo_carga < 72 || pacote->tipo_carga > 76);
    // Holds for an empty payload too: its pointer must still lie inside the datagram.
    exigir(pacote->carga.data() >= dados + tamanho_cabecalho_rtp);
    exigir(pacote->carga.data() + pacote->carga.size() <= dados + tamanho);

    EstadoEnvioRtp estado{.ssrc = 1, .timestamp = 2, .sequencia = pacote->sequencia,
                          .tipo_carga = pacote->tipo_carga};
    const auto montado = montar_pacote_rtp(estado, pacote->carga, 160, false);
    // The payload read back points into montado, which must outlive the comparisons below.
    const auto relido = interpretar_pacote_rtp(montado);
    exigir(relido.has_value());
    exigir(relido->sequencia == pacote->sequencia);
    exigir(relido->tipo_carga == pacote->tipo_carga);
    // With both end iterators given, a length mismatch also fails.
    exigir(std::equal(relido->carga.begin(), relido->carga.end(), pacote->carga.begin(),
                      pacote->carga.end()));
    return 0;
}
