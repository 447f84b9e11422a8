#pragma once
// O que os comandos da chamada em curso concluem das respostas da central aos pedidos dentro
// do diálogo (re-INVITE de espera, REFER da transferência) e a tecla de DTMF pedida.

#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/mensagem.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::sip {

/// A resposta final de um pedido no diálogo, nada quando o diálogo não estava estabelecido
/// (nada foi enviado), ou o erro da pilha.
using RespostaPedido = nucleo::Resultado<std::optional<pilha::Mensagem>, pilha::ErroSip>;

/// A espera mudou na central (um 2xx, com a chamada ainda de pé) ou a frase da falha; com as
/// linhas de log da resposta. `encerrada`: o token da chamada foi cancelado durante o pedido.
nucleo::Resultado<void> avaliar_resposta_espera(const RespostaPedido& resposta, bool encerrada);

/// A central aceitou a transferência (2xx: a chamada é desligada) ou a frase da falha, e a
/// chamada segue: o erro da pilha, a falta de resposta e a resposta final de outro código.
nucleo::Resultado<void> avaliar_resposta_transferencia(const RespostaPedido& resposta);

/// O primeiro caractere (inteiro, não um byte) do texto; nada quando ele está vazio.
std::optional<std::string> primeiro_caractere(std::string_view texto);
/// 0–9, "*", "#" e A–D em qualquer caixa.
bool tecla_dtmf_aceita(std::string_view caractere);

}  // namespace brivo::sip
