#pragma once
// O lado de recepção de uma chamada, sem socket e sem relógio: cada datagrama recebido passa
// pelo filtro de origem e pelo leitor RTP, vira um Quadro no buffer de jitter, e cada tique de
// 20 ms tira no máximo um quadro para tocar.

#include "midia/buffer_jitter.hpp"
#include "midia/quadro.hpp"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brivo::midia {

class RecepcaoRtp {
public:
    /// `par`: o IP do endereço de conexão do SDP do par. Só datagramas vindos dele tocam
    /// (de qualquer porta: um NAT no caminho troca a porta, não o IP); de outra origem,
    /// qualquer um que alcance a porta injetaria áudio na chamada.
    explicit RecepcaoRtp(const asio::ip::address& par);

    /// Um re-INVITE moveu a mídia do par.
    void mudar_par(const asio::ip::address& par);

    /// Um datagrama de `origem`. Só PCMU e PCMA tocam; o resto (eventos, ruído de conforto,
    /// RTCP, lixo) cai sem contar. Devolve o nome do codec quando ele mudou desde o último
    /// pacote aceito, para a linha "[chamada] codec recebido: {}".
    std::optional<std::string_view> receber(const asio::ip::address& origem,
                                            std::span<const std::uint8_t> datagrama);

    /// O quadro deste tique. Em espera, o quadro é tirado e jogado fora, para o buffer não
    /// crescer; ao voltar, o áudio segue na hora.
    std::optional<Quadro> tique(bool em_espera);

    const BufferJitter& buffer() const { return buffer_; }
    /// Pacotes PCMU/PCMA que entraram no buffer (atrasados e duplicados também).
    std::uint64_t aceitos() const { return aceitos_; }
    /// Datagramas recusados por virem de outro IP.
    std::uint64_t de_outra_origem() const { return de_outra_origem_; }

private:
    asio::ip::address par_;
    std::optional<std::uint8_t> ultimo_tipo_;
    BufferJitter buffer_;
    std::uint64_t aceitos_ = 0;
    std::uint64_t de_outra_origem_ = 0;
};

}  // namespace brivo::midia
