#pragma once
// Quem liga, lido do INVITE recebido: o número (`origem`) e o nome de exibição quando ele diz
// algo além do número; e o motivo que o BYE da central traz, para o log.

#include "sip/pilha/mensagem.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::sip {

struct Chamador {
    /// A parte de usuário da URI do From; "desconhecido" sem From legível ou sem usuário.
    std::string origem;
    std::optional<std::string> nome;
};

Chamador identificar_chamador(const pilha::Mensagem& invite);

/// O nome de exibição aparado e sem aspas nas pontas; nada quando fica vazio ou quando os seus
/// dígitos são exatamente a origem ("Ramal 1001" de 1001 não diz nada novo).
std::optional<std::string> nome_do_chamador(const std::optional<std::string>& exibicao, std::string_view origem);

/// O valor aparado do primeiro Reason, ou "sem cabeçalho Reason".
std::string motivo_bye(const pilha::Mensagem& bye);

}  // namespace brivo::sip
