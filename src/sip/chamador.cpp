/*
 * Reads from SIP messages who is calling and why a call ended, with fixed texts or an empty name
 * when a header is missing or unreadable. The origin is settled first because the display name is
 * judged against it.
 */
#include "sip/chamador.hpp"

#include "api/texto.hpp"
#include "sip/pilha/endereco.hpp"

namespace brivo::sip {

namespace {

constexpr std::string_view nome_desconhecido = "desconhecido";

}  // namespace

std::optional<std::string> nome_do_chamador(const std::optional<std::string>& exibicao, std::string_view origem) {
    if (!exibicao) return std::nullopt;
    std::string_view nome = api::aparar_espacos(*exibicao);
    while (!nome.empty() && nome.front() == '"') nome.remove_prefix(1);
    while (!nome.empty() && nome.back() == '"') nome.remove_suffix(1);
    if (nome.empty()) return std::nullopt;
    std::string digitos;
    for (const char c : nome) {
        if (c >= '0' && c <= '9') digitos += c;
    }
    // With origin 1001, "+1001" reduces to the same digits and is dropped, while "Ana" leaves
    // digitos empty and is kept.
    if (digitos == origem) return std::nullopt;
    return std::string(nome);
}

Chamador identificar_chamador(const pilha::Mensagem& invite) {
    // The fallback is filled in first, so each early return below already yields a usable caller.
    Chamador c{std::string(nome_desconhecido), std::nullopt};
    const auto valor = invite.valor("From");
    if (!valor) return c;
    const auto from = pilha::analisar_endereco(api::aparar_espacos(*valor));
    if (!from) return c;
    const auto uri = from->uri_sip();
    if (uri && uri->tem_usuario()) c.origem = uri->usuario;
    c.nome = nome_do_chamador(from->nome_exibicao, c.origem);
    return c;
}

std::string motivo_bye(const pilha::Mensagem& bye) {
    const auto valor = bye.valor("Reason");
    if (!valor) return "sem cabeçalho Reason";
    return std::string(api::aparar_espacos(*valor));
}

}  // namespace brivo::sip
