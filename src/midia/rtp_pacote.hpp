#pragma once
// Pacotes RTP (RFC 3550) do perfil de áudio e vídeo (RFC 3551): montagem do cabeçalho fixo
// de 12 bytes e leitura verificada de um datagrama recebido.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brivo::midia {

/// Tamanho do cabeçalho fixo: sem lista CSRC, sem extensão, sem padding ao enviar.
inline constexpr std::size_t tamanho_cabecalho_rtp = 12;

/// O estado do cabeçalho de um fluxo de saída. `montar_pacote_rtp` avança `sequencia` e
/// `timestamp`, cada um dando a volta na sua largura (RFC 3550 §5.1).
struct EstadoEnvioRtp {
    std::uint32_t ssrc = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t sequencia = 0;
    std::uint8_t tipo_carga = 0;  // 7 bits
};

/// Escreve em `saida` (limpo antes, capacidade reaproveitada) o cabeçalho com o estado atual
/// e depois a carga; então `sequencia` cresce 1 e `timestamp` cresce `passo`.
/// Áudio usa passo 160 (20 ms a 8000 Hz); eventos de telefone (RFC 4733) usam passo 0.
void montar_pacote_rtp(EstadoEnvioRtp& estado, std::span<const std::uint8_t> carga,
                       std::uint32_t passo, bool marcador, std::vector<std::uint8_t>& saida);

std::vector<std::uint8_t> montar_pacote_rtp(EstadoEnvioRtp& estado,
                                            std::span<const std::uint8_t> carga,
                                            std::uint32_t passo, bool marcador);

/// O que interessa de um pacote recebido. `carga` aponta para dentro do datagrama lido e
/// vale enquanto ele viver.
struct PacoteRtp {
    std::uint16_t sequencia = 0;
    std::uint8_t tipo_carga = 0;  // 7 bits
    bool marcador = false;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;  // identifica o fluxo: muda quando a central troca a origem do áudio
    std::span<const std::uint8_t> carga;
};

/// Lê um datagrama. Vazio quando ele deve ser descartado: curto demais, versão diferente de
/// 2, RTCP no mesmo porto (PT 72 a 76), lista CSRC, extensão ou padding que não cabem nos
/// bytes recebidos. Nenhuma conta de tamanho pode dar a volta para baixo.
std::optional<PacoteRtp> interpretar_pacote_rtp(std::span<const std::uint8_t> datagrama);

}  // namespace brivo::midia
