// A oferta e a resposta que escrevemos.

#include "midia/sdp.hpp"
#include "nucleo/aleatorio.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace brivo::midia {

namespace {

// O telephone-event que oferecemos: primeiro payload type dinâmico usual (RFC 4733 §7.1.1).
constexpr unsigned pt_evento_oferta = 101;

struct EnderecoSdp {
    std::string_view familia;  // nettype IN, addrtype IP4/IP6 (RFC 4566 §5.7)
    std::string texto;
};

EnderecoSdp endereco_sdp(const asio::ip::address& endereco) {
    if (endereco.is_v4()) return {"IP4", endereco.to_v4().to_string()};
    // O SDP escreve o IPv6 sem colchetes e não tem onde pôr a zona (%eth0): ela fica de fora.
    auto v6 = endereco.to_v6();
    v6.scope_id(0);
    return {"IP6", v6.to_string()};
}

// As cinco primeiras linhas, iguais na oferta e na resposta.
void escrever_cabecalho(std::string& saida, const EnderecoSdp& e, std::uint32_t id) {
    fmt::format_to(std::back_inserter(saida),
                   "v=0\r\n"
                   "o=brivotui {} {} IN {} {}\r\n"
                   "s=Brivo Tui\r\n"
                   "c=IN {} {}\r\n"
                   "t=0 0\r\n",
                   id, id, e.familia, e.texto, e.familia, e.texto);
}

// A seção de áudio da nossa resposta: a lei escolhida e, quando a oferta trouxe
// telephone-event, o payload type dela (RFC 3264 §6.1), ptime 20 e a direção.
void escrever_audio_resposta(std::string& saida, std::uint16_t porta, CodecG711 codec, bool evento_presente,
                             std::uint8_t evento_pt, DirecaoSdp direcao) {
    const unsigned t = tipo_carga(codec);
    const unsigned e = evento_pt;
    auto it = std::back_inserter(saida);
    if (evento_presente) {
        fmt::format_to(it, "m=audio {} RTP/AVP {} {}\r\n", porta, t, e);
    } else {
        fmt::format_to(it, "m=audio {} RTP/AVP {}\r\n", porta, t);
    }
    fmt::format_to(it, "a=rtpmap:{} {}/8000\r\n", t, nome_codificacao(codec));
    if (evento_presente) {
        fmt::format_to(it, "a=rtpmap:{} telephone-event/8000\r\na=fmtp:{} 0-16\r\n", e, e);
    }
    fmt::format_to(it, "a=ptime:20\r\na={}\r\n", nome_direcao(direcao));
}

// Depois do cabeçalho, uma linha m= para cada uma da oferta, na ordem (RFC 3264 §6): na de
// índice `aceita` vai `audio` (a nossa seção inteira); as outras saem recusadas.
void espelhar_linhas_oferta(std::string& saida, std::string_view oferta, std::size_t aceita, std::string_view audio) {
    const auto linhas = ler_linhas_midia(oferta);
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (i == aceita) {
            saida.append(audio);
            continue;
        }
        // O fluxo recusado tem porta 0; os formatos não valem, mas ao menos um precisa estar lá.
        const auto& m = linhas[i];
        fmt::format_to(std::back_inserter(saida), "m={} 0 {} {}\r\n", m.midia, m.perfil,
                       m.formatos.empty() ? std::string("0") : fmt::format("{}", fmt::join(m.formatos, " ")));
    }
}

}  // namespace

nucleo::Resultado<OfertaSdp> montar_oferta_sdp(const asio::ip::address& anunciado, std::uint16_t porta) {
    auto id = nucleo::sortear_u32();
    if (!id) return nucleo::falha(id.erro());
    return montar_oferta_sdp(anunciado, porta, *id);
}

OfertaSdp montar_oferta_sdp(const asio::ip::address& anunciado, std::uint16_t porta,
                            std::uint32_t id_sessao) {
    OfertaSdp oferta;
    oferta.id_sessao = id_sessao;
    escrever_cabecalho(oferta.texto, endereco_sdp(anunciado), id_sessao);
    fmt::format_to(std::back_inserter(oferta.texto),
                   "m=audio {} RTP/AVP 0 8 {}\r\n"
                   "a=rtpmap:0 PCMU/8000\r\n"
                   "a=rtpmap:8 PCMA/8000\r\n"
                   "a=rtpmap:{} telephone-event/8000\r\n"
                   "a=fmtp:{} 0-16\r\n"
                   "a=ptime:20\r\n"
                   "a=sendrecv\r\n",
                   porta, pt_evento_oferta, pt_evento_oferta, pt_evento_oferta);
    return oferta;
}

nucleo::Resultado<std::string> montar_resposta_sdp(const asio::ip::address& anunciado, std::uint16_t porta,
                                                   bool pcma, bool evento_presente, std::uint8_t evento_pt) {
    auto id = nucleo::sortear_u32();
    if (!id) return nucleo::falha(id.erro());
    return montar_resposta_sdp(anunciado, porta, pcma, evento_presente, evento_pt, *id);
}

std::string montar_resposta_sdp(const asio::ip::address& anunciado, std::uint16_t porta, bool pcma,
                                bool evento_presente, std::uint8_t evento_pt,
                                std::uint32_t id_sessao) {
    std::string saida;
    escrever_cabecalho(saida, endereco_sdp(anunciado), id_sessao);
    escrever_audio_resposta(saida, porta, pcma ? CodecG711::Pcma : CodecG711::Pcmu, evento_presente, evento_pt,
                            DirecaoSdp::sendrecv);
    return saida;
}

nucleo::Resultado<std::string> montar_resposta_oferta(std::string_view oferta, const SdpRemoto& escolhida,
                                                      const asio::ip::address& anunciado, std::uint16_t porta) {
    auto id = nucleo::sortear_u32();
    if (!id) return nucleo::falha(id.erro());
    return montar_resposta_oferta(oferta, escolhida, anunciado, porta, *id);
}

std::string montar_resposta_oferta(std::string_view oferta, const SdpRemoto& escolhida,
                                   const asio::ip::address& anunciado, std::uint16_t porta,
                                   std::uint32_t id_sessao) {
    std::string saida;
    escrever_cabecalho(saida, endereco_sdp(anunciado), id_sessao);
    std::string audio;
    escrever_audio_resposta(audio, porta, escolhida.codec, escolhida.evento_presente, escolhida.evento_pt,
                            direcao_resposta(escolhida.direcao, false));
    espelhar_linhas_oferta(saida, oferta, escolhida.indice_midia, audio);
    return saida;
}

RespostaReoferta responder_reoferta(std::string_view sdp_local, std::string_view oferta, bool em_espera,
                                    std::uint64_t versao) {
    // Uma oferta que não se lê (ou um re-INVITE sem corpo) não pede nada: vale a nossa espera.
    const auto lida = interpretar_sdp_remoto(oferta);
    const DirecaoSdp pedida = lida ? lida->direcao : DirecaoSdp::sendrecv;
    RespostaReoferta r;
    r.direcao = direcao_resposta(pedida, em_espera);
    r.corpo = reescrever_direcao_sdp(sdp_local, nome_direcao(r.direcao), versao);
    if (!lida) return r;
    // A resposta tem as linhas m= da oferta nova, não as nossas: a nossa seção de áudio (o nosso
    // SDP já reescrito) vai no lugar do áudio escolhido, o resto sai recusado.
    const auto antes_m = r.corpo.find("\nm=");
    if (antes_m == std::string::npos) return r;
    const auto corte = antes_m + 1;
    const auto depois = r.corpo.find("\nm=", corte);
    std::string audio = r.corpo.substr(corte, depois == std::string::npos ? std::string::npos : depois + 1 - corte);
    if (!audio.ends_with('\n')) audio += "\r\n";
    r.corpo.resize(corte);
    espelhar_linhas_oferta(r.corpo, oferta, lida->indice_midia, audio);
    return r;
}

}  // namespace brivo::midia
