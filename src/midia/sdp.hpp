#pragma once
// Os textos SDP (RFC 4566, oferta/resposta da RFC 3264) de uma chamada: a oferta e a resposta
// que escrevemos, a leitura tolerante do SDP do par, a versão da sessão e a reescrita de
// direção para espera e re-INVITE. Trabalho só de texto: nenhum socket, nenhum estado.
// Toda linha escrita termina em CR LF; a leitura aceita LF sozinho.

#include "midia/g711.hpp"
#include "nucleo/resultado.hpp"

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::midia {

/// Uma oferta escrita e o id de sessão que ela leva (sess-id e sess-version do "o=").
struct OfertaSdp {
    std::string texto;
    std::uint32_t id_sessao = 0;
};

/// A oferta: PCMU, PCMA e telephone-event 101, ptime 20, sendrecv. O id de sessão é sorteado
/// da fonte criptográfica; sem ela, falha com o erro da fonte.
nucleo::Resultado<OfertaSdp> montar_oferta_sdp(const asio::ip::address& anunciado, std::uint16_t porta);
/// A mesma oferta com um id de sessão dado.
OfertaSdp montar_oferta_sdp(const asio::ip::address& anunciado, std::uint16_t porta,
                            std::uint32_t id_sessao);

/// A resposta a uma oferta já lida: a lei escolhida (`pcma`) e, quando a oferta trouxe
/// telephone-event, o payload type dela. Sempre sendrecv; id de sessão novo, sorteado.
nucleo::Resultado<std::string> montar_resposta_sdp(const asio::ip::address& anunciado, std::uint16_t porta, bool pcma,
                                bool evento_presente, std::uint8_t evento_pt);
/// A mesma resposta com um id de sessão dado.
std::string montar_resposta_sdp(const asio::ip::address& anunciado, std::uint16_t porta, bool pcma,
                                bool evento_presente, std::uint8_t evento_pt,
                                std::uint32_t id_sessao);

/// A direção de um fluxo (RFC 3264 §6.1); sem atributo algum, sendrecv.
enum class DirecaoSdp : std::uint8_t { sendrecv, sendonly, recvonly, inactive };
/// "sendrecv", "sendonly", "recvonly" ou "inactive".
std::string_view nome_direcao(DirecaoSdp d);

/// A direção da nossa resposta a uma oferta do par (RFC 3264 §6.1): sendonly vira recvonly,
/// recvonly vira sendonly, inactive fica inactive; com a chamada em espera do nosso lado não
/// recebemos (sendrecv vira sendonly, sendonly vira inactive).
DirecaoSdp direcao_resposta(DirecaoSdp oferta, bool em_espera);

/// O que a sessão de mídia precisa do SDP do par.
struct SdpRemoto {
    // Como escrito no "c=" (o da mídia vence o da sessão), sem o "/ttl"; não validado.
    std::string endereco;
    std::uint16_t porta = 0;  // nunca 0 num resultado
    CodecG711 codec = CodecG711::Pcmu;  // o primeiro de 0 e 8 na ordem do par
    bool evento_presente = false;
    std::uint8_t evento_pt = 0;  // só vale com evento_presente
    // O par não quer receber o nosso áudio: a=inactive ou a=sendonly na seção de áudio
    // (RFC 3264 §6.1). a=recvonly não liga: aí o par quer justamente o nosso áudio.
    bool sem_envio = false;
    // A posição (a partir de 0) da linha m= escolhida entre todas as do SDP.
    std::size_t indice_midia = 0;
    // A direção da seção escolhida (a da sessão quando a seção não tem; sendrecv sem nenhuma).
    DirecaoSdp direcao = DirecaoSdp::sendrecv;
};

/// Lê o SDP do par. A seção usada é a primeira "audio" de perfil RTP/AVP com porta e algum
/// G.711; as de outro perfil (RTP/SAVP…) e as que vêm depois da escolhida ficam de fora.
/// Falha só com uma destas frases, nesta ordem de precedência:
/// "A resposta não trouxe porta de áudio.", "A central recusou o áudio (porta zero).",
/// "A resposta não trouxe endereço de mídia.",
/// "A central não aceitou G.711. Payloads oferecidos por ela: [..].",
/// e, quando o único áudio é de outro perfil, "O áudio oferecido usa o perfil {}, que este
/// aplicativo não suporta.".
nucleo::Resultado<SdpRemoto> interpretar_sdp_remoto(std::string_view sdp);

/// Para onde vai o nosso áudio segundo o SDP lido. Só um IPv4 escrito em números, de um
/// destino só: o "c=" escreve IPv6 sem colchetes, um nome exigiria resolver, e multicast,
/// broadcast ou outro 0.x.x.x espalhariam a conversa pela rede (ou a mandariam à nossa própria
/// máquina). Falha com "A central informou um endereço de áudio inválido: {}:{}".
/// 0.0.0.0 é aceito: é a espera da RFC 2543 (RFC 3264 §8.4), e para ele nada sai.
nucleo::Resultado<asio::ip::udp::endpoint> destino_da_midia(const SdpRemoto& sdp);

/// Uma linha m= como escrita: mídia, porta (texto), perfil e formatos.
struct LinhaMidiaSdp {
    std::string midia;
    std::string porta;
    std::string perfil;
    std::vector<std::string> formatos;
};
/// As linhas m= do SDP, na ordem.
std::vector<LinhaMidiaSdp> ler_linhas_midia(std::string_view sdp);

/// A resposta a uma oferta do par (RFC 3264 §6), com `escolhida` o que interpretar_sdp_remoto
/// leu dessa mesma oferta: uma linha m= para cada uma da oferta, na mesma ordem; a escolhida
/// (`escolhida.indice_midia`) leva o nosso áudio, como em
/// montar_resposta_sdp, com a direção de direcao_resposta; as outras saem recusadas, porta 0
/// com o perfil e os formatos da oferta.
nucleo::Resultado<std::string> montar_resposta_oferta(std::string_view oferta, const SdpRemoto& escolhida,
                                                      const asio::ip::address& anunciado, std::uint16_t porta);
/// A mesma resposta com um id de sessão dado.
std::string montar_resposta_oferta(std::string_view oferta, const SdpRemoto& escolhida,
                                   const asio::ip::address& anunciado, std::uint16_t porta,
                                   std::uint32_t id_sessao);

/// A resposta a um re-INVITE do par: o nosso SDP (`sdp_local`) com a direção de
/// direcao_resposta para a direção que a nova oferta pede (sendrecv quando ela não se lê, ou
/// não veio) e `versao` no sess-version. Com uma oferta que se lê, as linhas m= são as dela,
/// como em montar_resposta_oferta: a nossa seção de áudio no lugar do áudio escolhido, as
/// outras recusadas.
struct RespostaReoferta {
    DirecaoSdp direcao = DirecaoSdp::sendrecv;
    std::string corpo;
};
RespostaReoferta responder_reoferta(std::string_view sdp_local, std::string_view oferta, bool em_espera,
                                    std::uint64_t versao);

/// O sess-version do primeiro "o=" cujo terceiro campo é um número decimal de 64 bits.
std::optional<std::uint64_t> ler_versao_sdp(std::string_view sdp);

/// Troca a direção (a primeira encontrada de sendrecv, sendonly, recvonly, inactive, em todas
/// as suas ocorrências; ou acrescenta uma linha quando não há nenhuma) e põe `versao` no
/// sess-version do primeiro "o=" completo. As linhas saem unidas por CR LF. Não falha.
std::string reescrever_direcao_sdp(std::string_view sdp, std::string_view direcao,
                                   std::uint64_t versao);

/// Um texto vindo do par, pronto para entrar numa frase de erro: no máximo 64 caracteres,
/// só ASCII imprimível (os outros bytes viram "?").
std::string recortar_texto_do_par(std::string_view texto);

}  // namespace brivo::midia
