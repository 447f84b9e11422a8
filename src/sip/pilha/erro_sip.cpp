/*
 * Turns an error's type into its display text by filling a fixed format with `texto`, plus
 * `detalhe` for transport, transaction and dialog errors.
 */
#include "sip/pilha/erro_sip.hpp"

#include <fmt/format.h>

namespace brivo::sip::pilha {

std::string ErroSip::exibir() const {
    switch (tipo) {
        case TipoErroSip::generico: return fmt::format("Error: {}", texto);
        case TipoErroSip::entrada_saida: return fmt::format("I/O error: {}", texto);
        case TipoErroSip::transporte: return fmt::format("Transport layer error: {}: {}", texto, detalhe);
        case TipoErroSip::dns: return fmt::format("DNS resolution error: {}", texto);
        case TipoErroSip::mensagem: return fmt::format("SIP message error: {}", texto);
        case TipoErroSip::transacao: return fmt::format("Transaction error: {}: {}", texto, detalhe);
        case TipoErroSip::endpoint: return fmt::format("Endpoint error: {}", texto);
        case TipoErroSip::dialogo: return fmt::format("Dialog error:{}({})", texto, detalhe);
        case TipoErroSip::endereco: return fmt::format("Address parse error: {}", texto);
        case TipoErroSip::websocket: return fmt::format("WebSocket error: {}", texto);
    }
    // Reached only when `tipo` holds a value outside the listed enumerators, for example after a
    // cast; the bare text goes out without a prefix. Having no default lets compilers warn when a
    // new enumerator has no case.
    return texto;
}

}  // namespace brivo::sip::pilha
