/*
 * Turns a registration state into JSON for the page and into one line of text for the log. Both
 * forms show only the fields that belong to the current state, so a leftover default such as
 * expira_seg 0 never appears beside a failure.
 */
#include "sip/registro/estado_registro.hpp"

#include <fmt/format.h>

namespace brivo::sip {

namespace {
// Texto entre aspas com os escapes usuais (aspas, barra, controles).
std::string entre_aspas_depuracao(const std::string& s) {
    std::string r = "\"";
    // With a signed char, bytes from 0x80 up would be negative and pass the test for controls
    // below; unsigned lets UTF-8 accents through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) r += fmt::format("\\u{{{:x}}}", c);
                else r += char(c);
        }
    }
    return r + "\"";
}
}  // namespace

nlohmann::ordered_json estado_json(const EstadoRegistro& e) {
    nlohmann::ordered_json j;
    switch (e.tipo) {
        case EstadoRegistro::Tipo::desconectado: j["estado"] = "desconectado"; break;
        case EstadoRegistro::Tipo::conectando: j["estado"] = "conectando"; break;
        case EstadoRegistro::Tipo::registrado:
            j["estado"] = "registrado";
            // ordered_json keeps insertion order, so the order of these assignments is the output
            // order.
            j["expira_seg"] = e.expira_seg;
            break;
        case EstadoRegistro::Tipo::falha:
            j["estado"] = "falha";
            j["motivo"] = e.motivo;
            j["respondeu"] = e.respondeu;
            break;
    }
    return j;
}

std::string forma_log(const EstadoRegistro& e) {
    switch (e.tipo) {
        case EstadoRegistro::Tipo::desconectado: return "Desconectado";
        case EstadoRegistro::Tipo::conectando: return "Conectando";
        case EstadoRegistro::Tipo::registrado: return fmt::format("Registrado {{ expira_seg: {} }}", e.expira_seg);
        case EstadoRegistro::Tipo::falha:
            return fmt::format("Falha {{ motivo: {}, respondeu: {} }}", entre_aspas_depuracao(e.motivo), e.respondeu);
    }
    return {};
}

}  // namespace brivo::sip
