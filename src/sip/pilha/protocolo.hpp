#pragma once
// O protocolo de transporte como a camada de mensagens o escreve: no Via ("SIP/2.0/TLS"), no
// parâmetro transport da URI ("transport=TCP") e na exibição de um endereço local.

#include <optional>
#include <string_view>

namespace brivo::sip::pilha {

enum class Protocolo : unsigned char { udp, tcp, tls };

/// "UDP", "TCP" ou "TLS": o nome do Via e do parâmetro transport.
std::string_view nome_protocolo(Protocolo p);
/// Lê o nome de um transporte sem distinguir caixa ("udp", "Tcp", "TLS").
std::optional<Protocolo> protocolo_de_nome(std::string_view nome);
/// A porta padrão do protocolo: 5061 para TLS, 5060 para os outros.
inline unsigned short porta_padrao(Protocolo p) { return p == Protocolo::tls ? 5061 : 5060; }
inline bool orientado_a_fluxo(Protocolo p) { return p != Protocolo::udp; }

}  // namespace brivo::sip::pilha
