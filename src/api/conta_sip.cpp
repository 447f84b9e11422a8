/*
 * Spells the transport for JSON and for the screen, and turns an optional SIP account into compact
 * text by building an ordered JSON object first and passing it to the strict JSON writer.
 */
#include "api/conta_sip.hpp"

#include "api/conta_sip_json.hpp"
#include "nucleo/json_estrito.hpp"

namespace brivo::api {

std::string_view valor_transporte(TransporteSip t) {
    switch (t) {
        case TransporteSip::tcp: return "tcp";
        case TransporteSip::tls: return "tls";
        case TransporteSip::automatico: return "auto";
        // udp leaves the switch and shares the final return with values outside the enum, so a bad
        // cast still yields text.
        case TransporteSip::udp: break;
    }
    return "udp";
}

std::string_view nome_transporte(TransporteSip t) {
    switch (t) {
        case TransporteSip::tcp: return "TCP";
        case TransporteSip::tls: return "TLS";
        case TransporteSip::automatico: return "automático";
        case TransporteSip::udp: break;
    }
    return "UDP";
}

nlohmann::ordered_json conta_sip_json(const std::optional<ContaSip>& conta) {
    if (!conta) return nullptr;
    nlohmann::ordered_json j;
    // ordered_json keeps insertion order, so moving one of these assignments changes the emitted
    // text.
    j["servidor"] = conta->servidor;
    j["porta"] = conta->porta;
    j["usuario"] = conta->usuario;
    j["senha"] = conta->senha;
    j["dominio"] = conta->dominio;
    j["expira"] = conta->expira;
    j["transporte"] = std::string(valor_transporte(conta->transporte));
    // Both arms must be JSON values for the conditional to compile; an absent user still writes
    // its key.
    j["auth_usuario"] = conta->auth_usuario ? nlohmann::ordered_json(*conta->auth_usuario) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string serializar_conta_sip(const std::optional<ContaSip>& conta) {
    return nucleo::json::escrever(conta_sip_json(conta));
}

}  // namespace brivo::api
