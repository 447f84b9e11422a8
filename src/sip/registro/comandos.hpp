#pragma once
// Os corpos de sip_conectar, sip_estado, sip_desconectar e sip_testar. Recebem só os
// compartimentos do estado do aplicativo que travam; a camada de comandos os preenche.

#include "sip/registro/conectar.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

namespace brivo::sip {

using SlotSessaoSip = nucleo::TravaOrdenada<std::optional<std::shared_ptr<SessaoSip>>>;

/// Ordem de travas: trava_conexao antes de sessao_sip, sempre.
struct SlotsConexao {
    nucleo::TravaOrdenada<std::monostate>& trava_conexao;
    SlotSessaoSip& sessao_sip;
    std::atomic<bool>& conectando;
};

/// O estado da sessão nova no momento em que foi guardada, ou a falha (forma de exibição).
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> sip_conectar(SlotsConexao slots, api::ContaSip conta,
                                                                        const ServicosSip& servicos);
/// conectando durante uma conexão; o estado da sessão; desconectado sem sessão.
asio::awaitable<nlohmann::ordered_json> sip_estado(SlotsConexao slots);
/// Tira a sessão do compartimento e a encerra (nada vai para a central).
asio::awaitable<void> sip_desconectar(SlotSessaoSip& sessao_sip);
/// Uma sessão descartável de no máximo `tempos.veredito_teste`; nunca toca o estado do aplicativo.
asio::awaitable<nlohmann::ordered_json> sip_testar(api::ContaSip conta, const ServicosSip& servicos);

}  // namespace brivo::sip
