#pragma once
// A sessão do painel entre execuções: restaurada do chaveiro na partida (renovada com o token
// de renovação quando há um) e esquecida na saída.

#include "api/aplicar_sessao.hpp"
#include "api/sessao_salva.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace brivo::api {

/// Renova a sessão salva com o seu token de renovação (que precisa existir). A falha é a
/// frase que vai para o aviso; o cliente novo é descartado nela.
asio::awaitable<nucleo::Resultado<SessaoPainel>> renovar_sessao_salva(const ServicosPainel& servicos,
                                                                      const SessaoSalva& salva);

/// A conta da sessão salva, ou null (nada salvo, sessão que o painel não aceita, ou uma
/// entrada/saída que aconteceu enquanto esta restauração rodava: ela não é desfeita). Falha
/// só quando o chaveiro não pode ser lido ou o cliente não pode ser montado.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_restaurar_sessao(const ServicosPainel& servicos,
                                                                                   SlotSessaoPainel& slot);

/// Esvazia o slot e apaga os três itens do chaveiro (falhas ignoradas). Nunca falha.
asio::awaitable<void> painel_sair(const ServicosPainel& servicos, SlotSessaoPainel& slot);

}  // namespace brivo::api
