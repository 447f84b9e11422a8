// Leitura tolerante do SDP do par: só as linhas c=, m= e a= que a mídia usa; o resto é
// ignorado, e nada aqui falha por causa de uma linha malformada. Também a direção pedida na
// resposta a uma oferta (RFC 3264 §6.1) e a lista das linhas m= que a resposta espelha.

#include "midia/sdp.hpp"
#include "midia/sdp_texto.hpp"
#include "nucleo/texto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace brivo::midia {

namespace {

using namespace sdp_texto;
using nucleo::iguais_sem_caixa;

// O limite de uma frase de erro com texto do par: cabe numa linha da interface e não deixa
// o par encher o log ou a tela.
constexpr std::size_t limite_texto_do_par = 64;

// "[18, 97, 101]"; quando não cabe no limite, os números que cabem e ", ...]".
std::string lista_de_payloads(const std::vector<std::uint8_t>& payloads) {
    std::string completa = "[";
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (i > 0) completa += ", ";
        completa += std::to_string(payloads[i]);
    }
    completa += "]";
    if (completa.size() <= limite_texto_do_par) return completa;

    constexpr std::string_view reticencias = ", ...]";
    std::string cortada = "[";
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        std::string proximo = (i > 0 ? ", " : "") + std::to_string(payloads[i]);
        if (cortada.size() + proximo.size() + reticencias.size() > limite_texto_do_par) break;
        cortada += proximo;
    }
    cortada += cortada.size() > 1 ? reticencias : reticencias.substr(2);
    return cortada;
}

std::optional<DirecaoSdp> ler_direcao(std::string_view linha) {
    // "a=" e a palavra, em qualquer caixa (RFC 4566 §6; a palavra inteira, nada depois).
    if (linha.size() != 10 || !linha.starts_with("a=")) return std::nullopt;
    const std::string_view palavra = linha.substr(2);
    for (const auto d : {DirecaoSdp::sendrecv, DirecaoSdp::sendonly, DirecaoSdp::recvonly, DirecaoSdp::inactive}) {
        if (iguais_sem_caixa(palavra, nome_direcao(d))) return d;
    }
    return std::nullopt;
}

}  // namespace

std::string recortar_texto_do_par(std::string_view texto) {
    std::string saida(texto.substr(0, limite_texto_do_par));
    for (char& c : saida) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return saida;
}

std::string_view nome_direcao(DirecaoSdp d) {
    switch (d) {
        case DirecaoSdp::sendrecv: return "sendrecv";
        case DirecaoSdp::sendonly: return "sendonly";
        case DirecaoSdp::recvonly: return "recvonly";
        case DirecaoSdp::inactive: return "inactive";
    }
    return "sendrecv";
}

DirecaoSdp direcao_resposta(DirecaoSdp oferta, bool em_espera) {
    switch (oferta) {
        case DirecaoSdp::sendrecv: return em_espera ? DirecaoSdp::sendonly : DirecaoSdp::sendrecv;
        case DirecaoSdp::sendonly: return em_espera ? DirecaoSdp::inactive : DirecaoSdp::recvonly;
        case DirecaoSdp::recvonly: return DirecaoSdp::sendonly;
        case DirecaoSdp::inactive: return DirecaoSdp::inactive;
    }
    return DirecaoSdp::inactive;
}

std::vector<LinhaMidiaSdp> ler_linhas_midia(std::string_view sdp) {
    std::vector<LinhaMidiaSdp> linhas;
    cada_pedaco(sdp, [&](std::string_view pedaco) {
        const std::string_view linha = aparado(sem_cr_final(pedaco));
        if (!linha.starts_with("m=")) return;
        const auto f = campos(linha.substr(2));
        LinhaMidiaSdp m;
        if (f.size() > 0) m.midia = f[0];
        if (f.size() > 1) m.porta = f[1];
        if (f.size() > 2) m.perfil = f[2];
        for (std::size_t i = 3; i < f.size(); ++i) m.formatos.emplace_back(f[i]);
        linhas.push_back(std::move(m));
    });
    return linhas;
}

nucleo::Resultado<SdpRemoto> interpretar_sdp_remoto(std::string_view sdp) {
    std::optional<std::string_view> endereco_sessao, endereco_midia;
    std::optional<std::uint16_t> porta;
    std::vector<std::uint8_t> payloads;
    bool na_secao_audio = false;
    // Uma seção de áudio usável (porta, G.711) já foi vista: as seguintes não contam.
    bool escolhida = false;
    std::optional<std::string_view> perfil_recusado;
    std::optional<DirecaoSdp> direcao_sessao, direcao_midia;
    std::size_t linhas_m = 0;
    SdpRemoto r;

    cada_pedaco(sdp, [&](std::string_view pedaco) {
        const std::string_view linha = aparado(sem_cr_final(pedaco));
        if (linha.size() < 2) return;
        const std::string_view tipo = linha.substr(0, 2);
        const std::string_view resto = linha.substr(2);

        if (tipo == "c=") {
            // c=<nettype> <addrtype> <connection-address> (RFC 4566 §5.7)
            const auto f = campos(resto);
            if (f.size() < 3) return;
            // Multicast escreve "/ttl" (e "/quantidade") depois do endereço (RFC 4566 §5.7).
            (na_secao_audio ? endereco_midia : endereco_sessao) = f[2].substr(0, f[2].find('/'));
        } else if (tipo == "m=") {
            // m=<media> <port> <proto> <fmt> ... (RFC 4566 §5.14)
            const auto f = campos(resto);
            ++linhas_m;
            na_secao_audio = false;
            if (f.empty() || f[0] != "audio" || escolhida) return;
            // Só RTP/AVP: um áudio RTP/SAVP (a=crypto) não é algo que saibamos tocar.
            if (f.size() > 2 && !iguais_sem_caixa(f[2], "RTP/AVP")) {
                if (!perfil_recusado) perfil_recusado = f[2];
                return;
            }
            // "5004/2" (várias portas) não é uma porta que saibamos usar.
            porta = f.size() > 1 ? ler_decimal<std::uint16_t>(f[1]) : std::nullopt;
            payloads.clear();
            for (std::size_t i = 3; i < f.size(); ++i) {
                if (auto pt = ler_decimal<std::uint8_t>(f[i])) payloads.push_back(*pt);
            }
            endereco_midia.reset();
            direcao_midia.reset();
            r.sem_envio = false;
            r.evento_presente = false;
            r.indice_midia = linhas_m - 1;
            escolhida = porta && *porta != 0 &&
                        std::any_of(payloads.begin(), payloads.end(), [](std::uint8_t pt) { return pt == 0 || pt == 8; });
            na_secao_audio = true;
        } else if (tipo == "a=" && linhas_m == 0) {
            if (auto d = ler_direcao(linha)) direcao_sessao = d;
        } else if (tipo == "a=" && na_secao_audio) {
            if (auto d = ler_direcao(linha)) direcao_midia = d;
            if (linha.size() == 10 &&
                (nucleo::iguais_sem_caixa(resto, "inactive") || nucleo::iguais_sem_caixa(resto, "sendonly"))) {
                r.sem_envio = true;
            } else if (linha.starts_with("a=rtpmap:")) {
                // a=rtpmap:<payload type> <encoding name>/<clock rate>
                const auto f = campos(linha.substr(9));
                if (f.size() < 2) return;
                if (!nucleo::comeca_sem_caixa(f[1], "telephone-event")) return;
                // O último rtpmap de telephone-event da seção decide, mesmo malformado.
                const auto pt = ler_decimal<std::uint8_t>(f[0]);
                r.evento_presente = pt.has_value();
                if (pt) r.evento_pt = *pt;
            }
        }
    });

    if (!porta && perfil_recusado) {
        return nucleo::falha("O áudio oferecido usa o perfil " + recortar_texto_do_par(*perfil_recusado) +
                             ", que este aplicativo não suporta.");
    }
    if (!porta) return nucleo::falha("A resposta não trouxe porta de áudio.");
    // RFC 3264 §6: porta zero na resposta é o fluxo recusado.
    if (*porta == 0) return nucleo::falha("A central recusou o áudio (porta zero).");
    const auto endereco = endereco_midia ? endereco_midia : endereco_sessao;
    if (!endereco) return nucleo::falha("A resposta não trouxe endereço de mídia.");
    const auto g711 = std::find_if(payloads.begin(), payloads.end(),
                                   [](std::uint8_t pt) { return pt == 0 || pt == 8; });
    if (g711 == payloads.end()) {
        return nucleo::falha("A central não aceitou G.711. Payloads oferecidos por ela: " +
                             lista_de_payloads(payloads) + ".");
    }

    r.endereco = std::string(*endereco);
    r.porta = *porta;
    r.codec = *g711 == 8 ? CodecG711::Pcma : CodecG711::Pcmu;
    r.direcao = direcao_midia.value_or(direcao_sessao.value_or(DirecaoSdp::sendrecv));
    return r;
}

nucleo::Resultado<asio::ip::udp::endpoint> destino_da_midia(const SdpRemoto& sdp) {
    std::error_code ec;
    const auto ip = asio::ip::make_address_v4(sdp.endereco, ec);
    const bool um_destino = !ec && !ip.is_multicast() && ip != asio::ip::address_v4::broadcast() &&
                            (ip.is_unspecified() || (ip.to_uint() >> 24) != 0);
    if (!um_destino) {
        return nucleo::falha(fmt::format("A central informou um endereço de áudio inválido: {}:{}",
                                         recortar_texto_do_par(sdp.endereco), sdp.porta));
    }
    return asio::ip::udp::endpoint(ip, sdp.porta);
}

}  // namespace brivo::midia
