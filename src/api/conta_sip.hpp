#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::api {

/// Transporte até a central. Os códigos numéricos são estáveis.
enum class TransporteSip : std::uint8_t { udp = 0, tcp = 1, tls = 2, automatico = 3 };

/// Valor JSON: "udp", "tcp", "tls" ou "auto".
std::string_view valor_transporte(TransporteSip t);
/// Nome para o usuário: "UDP", "TCP", "TLS" ou "automático".
std::string_view nome_transporte(TransporteSip t);

/// A conta SIP do ramal, montada do perfil do painel. Campos na ordem das chaves JSON.
struct ContaSip {
    std::string servidor;
    std::uint16_t porta = 0;  // 0 = porta padrão (5060; 5061 sobre TLS)
    std::string usuario;
    std::string senha;
    std::string dominio;
    std::uint32_t expira = 300;
    TransporteSip transporte = TransporteSip::udp;
    std::optional<std::string> auth_usuario;

    bool operator==(const ContaSip&) const = default;
};

/// JSON compacto das oito chaves na ordem acima; "null" para nenhuma conta.
std::string serializar_conta_sip(const std::optional<ContaSip>& conta);

}  // namespace brivo::api
