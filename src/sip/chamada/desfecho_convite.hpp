#pragma once
// O desfecho do INVITE nosso em frases: o status final que não é 200 OK, o erro da pilha ou
// da tarefa que rodava o INVITE, e a decisão que a tarefa do desfecho toma com cada um.

#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/mensagem.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brivo::sip {

/// A frase de um status final que não atendeu a chamada.
std::string traduzir_status_chamada(std::uint16_t status);

/// A frase de um erro da pilha (ou da tarefa do INVITE) pelo que o texto menciona, sem caixa
/// ASCII: tempo esgotado, cancelamento, conexão, autenticação, nessa ordem de precedência.
std::string traduzir_erro_chamada(std::string_view texto);

/// Atendida com SDP: a mídia começa com o texto do par; se ela não começar, o diálogo é
/// desligado e a frase da mídia é o motivo.
struct IniciarMidia {
    std::string sdp;
};
/// A tentativa acabou sem chamada; `desligar` quando o diálogo já se estabeleceu (200 OK
/// sem SDP) e precisa de BYE.
struct EncerrarTentativa {
    std::string motivo;
    bool desligar = false;
};
using DecisaoDesfecho = std::variant<IniciarMidia, EncerrarTentativa>;

/// O desfecho do INVITE (a resposta final, nada, ou o erro da pilha) na decisão da tarefa,
/// com as linhas de log dela. `numero` entra só no log.
DecisaoDesfecho decidir_desfecho_convite(
    std::string_view numero, const nucleo::Resultado<std::optional<pilha::Mensagem>, pilha::ErroSip>& desfecho);

/// A tarefa da pilha que rodava o INVITE terminou sem desfecho: o aviso no log e a frase.
EncerrarTentativa falha_tarefa_convite(std::string_view numero, std::string_view descricao);

}  // namespace brivo::sip
