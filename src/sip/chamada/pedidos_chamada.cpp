/*
 * Turns the outcome of an in-dialog request into success or a phrase for the user, and picks out
 * and checks a DTMF key. Both evaluators unwrap the nested result in the same order, stack error,
 * then empty answer, then status, so a status is read only when a message exists. They only judge;
 * acting on the verdict is left to the caller.
 */
#include "sip/chamada/pedidos_chamada.hpp"

#include "diagnostico/log.hpp"
#include "sip/alvos_log.hpp"

namespace brivo::sip {

using nucleo::falha;

namespace {

bool sucesso(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

nucleo::Resultado<void> avaliar_resposta_espera(const RespostaPedido& resposta, bool encerrada) {
    if (!resposta) return falha("Não foi possível alterar a espera na central: " + resposta.erro().exibir());
    if (!*resposta) {
        LOG_WARN(alvo_log::chamada, "[sip <] re-INVITE de espera terminou sem resposta SIP");
        return falha("A central não confirmou a alteração da espera. A chamada pode já ter sido encerrada.");
    }
    const auto status = (*resposta)->status;
    LOG_INFO(alvo_log::chamada, "[sip <] resposta ao re-INVITE de espera: {} {}", status, pilha::frase_padrao(status));
    if (!sucesso(status)) {
        return falha("A central recusou a alteração da espera com o código " + std::to_string(status) + ".");
    }
    // Tested after the status, so a refusal is still reported with its code when the call has also
    // ended.
    if (encerrada) return falha("A chamada foi encerrada durante a alteração da espera.");
    return {};
}

nucleo::Resultado<void> avaliar_resposta_transferencia(const RespostaPedido& resposta) {
    if (!resposta) return falha("A central recusou a transferência: " + resposta.erro().exibir());
    // Sem resposta o diálogo já não estava de pé: nada foi pedido à central.
    if (!*resposta) return falha("A central não confirmou a transferência. A chamada pode já ter sido encerrada.");
    const auto status = (*resposta)->status;
    if (!sucesso(status)) return falha("A central recusou a transferência: " + std::to_string(status));
    return {};
}

std::optional<std::string> primeiro_caractere(std::string_view texto) {
    if (texto.empty()) return std::nullopt;
    const auto c = static_cast<unsigned char>(texto.front());
    // The lead byte gives the UTF-8 length: "é" is C3 A9, and 0xC3 >> 5 is 6, so n is 2. A stray
    // continuation byte counts as one, and substr shortens a sequence that is cut off.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    return std::string(texto.substr(0, n));
}

bool tecla_dtmf_aceita(std::string_view caractere) {
    // Turns away empty text and multibyte characters before front() is read.
    if (caractere.size() != 1) return false;
    const char c = caractere.front();
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

}  // namespace brivo::sip
