#include "midia/rtp_pacote.hpp"

#include <algorithm>

namespace brivo::midia {

namespace {

constexpr std::uint8_t versao_2 = 0x80;
constexpr std::uint8_t bit_padding = 0x20;
constexpr std::uint8_t bit_extensao = 0x10;
constexpr std::uint8_t mascara_csrc = 0x0F;
constexpr std::uint8_t bit_marcador = 0x80;

std::uint16_t ler_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t ler_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void escrever_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void escrever_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

void montar_pacote_rtp(EstadoEnvioRtp& estado, std::span<const std::uint8_t> carga,
                       std::uint32_t passo, bool marcador, std::vector<std::uint8_t>& saida) {
    saida.resize(tamanho_cabecalho_rtp + carga.size());
    std::uint8_t* p = saida.data();
    p[0] = versao_2;
    p[1] = static_cast<std::uint8_t>((estado.tipo_carga & 0x7F) | (marcador ? bit_marcador : 0));
    escrever_be16(p + 2, estado.sequencia);
    escrever_be32(p + 4, estado.timestamp);
    escrever_be32(p + 8, estado.ssrc);
    if (!carga.empty()) {
        std::copy(carga.begin(), carga.end(), p + tamanho_cabecalho_rtp);
    }
    // Aritmética sem sinal: a volta em 2^16 e 2^32 é a da RFC 3550.
    estado.sequencia = static_cast<std::uint16_t>(estado.sequencia + 1);
    estado.timestamp += passo;
}

std::vector<std::uint8_t> montar_pacote_rtp(EstadoEnvioRtp& estado,
                                            std::span<const std::uint8_t> carga,
                                            std::uint32_t passo, bool marcador) {
    std::vector<std::uint8_t> saida;
    montar_pacote_rtp(estado, carga, passo, marcador, saida);
    return saida;
}

std::optional<PacoteRtp> interpretar_pacote_rtp(std::span<const std::uint8_t> datagrama) {
    const std::size_t n = datagrama.size();
    if (n < tamanho_cabecalho_rtp) return std::nullopt;
    const std::uint8_t* p = datagrama.data();
    if ((p[0] & 0xC0) != versao_2) return std::nullopt;
    const std::uint8_t tipo = p[1] & 0x7F;
    // RFC 5761 §4: PT 72 a 76 num porto multiplexado é RTCP (SR, RR, SDES, BYE, APP).
    if (tipo >= 72 && tipo <= 76) return std::nullopt;

    // Todas as contas em size_t e só para cima; cada limite é comparado com n antes de
    // qualquer leitura além dele.
    std::size_t cabecalho =
        tamanho_cabecalho_rtp + 4 * static_cast<std::size_t>(p[0] & mascara_csrc);
    if (p[0] & bit_extensao) {
        // RFC 3550 §5.3.1: 16 bits de perfil, 16 bits de comprimento em palavras de 32 bits.
        if (n < cabecalho + 4) return std::nullopt;
        cabecalho += 4 + 4 * std::size_t{ler_be16(p + cabecalho + 2)};
    }
    std::size_t fim = n;
    if (p[0] & bit_padding) {
        // RFC 3550 §5.1: o último octeto conta o padding, ele incluído.
        const std::size_t padding = p[n - 1];
        if (padding == 0 || padding > n) return std::nullopt;
        fim = n - padding;
    }
    if (fim < cabecalho) return std::nullopt;

    PacoteRtp pacote;
    pacote.sequencia = ler_be16(p + 2);
    pacote.tipo_carga = tipo;
    pacote.marcador = (p[1] & bit_marcador) != 0;
    pacote.timestamp = ler_be32(p + 4);
    pacote.ssrc = ler_be32(p + 8);
    pacote.carga = datagrama.subspan(cabecalho, fim - cabecalho);
    return pacote;
}

}  // namespace brivo::midia
