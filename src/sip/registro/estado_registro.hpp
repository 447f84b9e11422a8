#pragma once
// O estado do registro de uma sessão, como a página o lê (JSON) e como o log o mostra.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace brivo::sip {

struct EstadoRegistro {
    enum class Tipo : std::uint8_t { desconectado, conectando, registrado, falha };

    Tipo tipo = Tipo::conectando;
    std::uint32_t expira_seg = 0;  // registrado
    std::string motivo;            // falha
    bool respondeu = false;        // falha: a central respondeu (e recusou)

    static EstadoRegistro desconectado() { return com_tipo(Tipo::desconectado); }
    static EstadoRegistro conectando() { return com_tipo(Tipo::conectando); }
    static EstadoRegistro registrado(std::uint32_t expira) {
        auto e = com_tipo(Tipo::registrado);
        e.expira_seg = expira;
        return e;
    }
    static EstadoRegistro falha(std::string motivo, bool respondeu) {
        auto e = com_tipo(Tipo::falha);
        e.motivo = std::move(motivo);
        e.respondeu = respondeu;
        return e;
    }

    bool operator==(const EstadoRegistro&) const = default;

private:
    static EstadoRegistro com_tipo(Tipo t) {
        EstadoRegistro e;
        e.tipo = t;
        return e;
    }
};

/// {"estado":"registrado","expira_seg":300}, com as chaves nessa ordem.
nlohmann::ordered_json estado_json(const EstadoRegistro& e);
/// Registrado { expira_seg: 300 } · Falha { motivo: "…", respondeu: true }.
std::string forma_log(const EstadoRegistro& e);

}  // namespace brivo::sip
