#pragma once
// As peças de uma chamada que só dependem da conta: as URIs e o corpo do INVITE nosso, as
// linhas de log que o acompanham e o destino de uma transferência. Nada aqui fala com a rede.

#include "nucleo/resultado.hpp"
#include "sip/pilha/digest.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/uri.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::sip {

/// O que o INVITE usa da sessão SIP: a URI do registro (From, e o domínio no host), o usuário
/// da conta como veio e a credencial.
struct RamalConvite {
    pilha::UriSip uri_registro;
    std::string usuario;
    pilha::CredencialDigest credencial;
};

/// A URI de contato que a pilha monta para um usuário no endereço local do endpoint.
using MontarContato = std::function<nucleo::Resultado<pilha::UriSip, pilha::ErroSip>(std::string_view usuario)>;

/// As opções do INVITE, campo a campo como a camada de diálogos as recebe.
struct ConviteMontado {
    pilha::UriSip destino;  // Request-URI e To
    pilha::UriSip origem;   // From: cópia da URI do registro
    pilha::UriSip contato;  // Contact
    std::string tipo_conteudo = "application/sdp";
    std::string corpo;      // a oferta SDP
    std::optional<pilha::CredencialDigest> credencial;
};

/// O domínio SIP como texto: o host da URI do registro, IPv6 entre colchetes.
std::string texto_dominio(const pilha::UriSip& uri_registro);

/// As opções do INVITE para `numero` (já normalizado), ou a frase da falha: a URI do destino
/// que não se lê, o contato que a pilha não monta, e as conferências de identidade (usuário do
/// From e do Contact igual ao da conta aparado; usuário da credencial não vazio).
nucleo::Resultado<ConviteMontado> montar_convite(const RamalConvite& ramal, std::string_view numero,
                                                 std::string oferta, const MontarContato& montar_contato);

/// As duas linhas de log do INVITE entregue à pilha (INFO com as URIs, DEBUG com a mídia).
/// `central` como endereço:porta, `transporte` no nome de exibição, `socket_rtp` o endereço
/// local do socket RTP (ou nada quando ele não se lê).
void registrar_log_convite(const ConviteMontado& convite, std::string_view central, std::string_view transporte,
                           const std::optional<std::string>& socket_rtp);

/// A URI de uma transferência cega para `destino` (aparado) no domínio, ou
/// "Destino inválido ({}): {}". Um destino com ";", "?", "@", "<", ">" ou espaços é recusado
/// antes de montar a URI: ele mudaria o domínio ou os parâmetros do Refer-To.
nucleo::Resultado<pilha::UriSip> destino_transferencia(std::string_view destino, std::string_view dominio);

}  // namespace brivo::sip
