#pragma once
// Os registros de chamada no painel: aberto quando a chamada começa (POST) e fechado com o
// desfecho quando ela termina (PATCH). Chamados pelo agente SIP, que entrega os slots do
// estado do aplicativo que cada operação trava. Nenhuma falha chega a quem chama: cada uma
// vira no máximo um aviso no log.

#include "api/aplicar_sessao.hpp"
#include "api/contatos.hpp"
#include "nucleo/trava_assincrona.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace brivo::api {

/// O slot `id_registro_chamada`: o id do registro aberto por último e ainda não fechado.
using SlotIdRegistro = nucleo::TravaOrdenada<std::optional<std::int64_t>>;

/// Sem sessão não faz nada. Com sessão, segura `sessao_painel` durante toda a troca (as
/// aberturas e fechamentos passam um de cada vez) e, com um id na resposta, guarda-o em
/// `id_registro` (tomada ainda com a sessão segura), trocando o que houver. A discagem a chama
/// depois de entregar o INVITE à pilha, para o POST não atrasar a chamada. Aqui e abaixo,
/// `posse` é a da tarefa que chama (que pode segurar outras travas do estado).
asio::awaitable<void> abrir_registro_chamada(SlotSessaoPainel& sessao, SlotIdRegistro& id_registro,
                                             std::string direcao, std::string numero,
                                             std::optional<Contato> contato, nucleo::OrdemTravas posse);

/// Esvazia `contato_atual` e fecha o registro aberto, se houver: toma o id, depois a sessão,
/// uma trava de cada vez; o status da resposta não é examinado.
asio::awaitable<void> fechar_registro_chamada(SlotContatoAtual& contato_atual, SlotIdRegistro& id_registro,
                                              SlotSessaoPainel& sessao, std::string status,
                                              std::uint64_t duracao_seg, nucleo::OrdemTravas posse);

/// O fechamento de uma discagem que não chegou a ser atendida: duração 0, contato intacto.
asio::awaitable<void> fechar_registro_discagem(SlotIdRegistro& id_registro, SlotSessaoPainel& sessao,
                                               std::string status, nucleo::OrdemTravas posse);

/// O PATCH do fechamento. Qualquer resposta é sucesso; a falha é a frase do transporte.
asio::awaitable<nucleo::Resultado<void>> enviar_fechamento_registro(const SessaoPainel& sessao, std::int64_t id,
                                                                    std::string status, std::uint64_t duracao_seg);

}  // namespace brivo::api
