#pragma once
// O passo comum a toda entrada no painel: ler o perfil com a sessão nova, guardá-la no
// chaveiro, torná-la a sessão corrente e montar a conta SIP.

#include "api/chaveiro.hpp"
#include "api/cliente_http.hpp"
#include "api/conta_sip.hpp"
#include "api/perfil.hpp"
#include "api/sessao_painel.hpp"
#include "nucleo/resultado.hpp"
#include "nucleo/trava_assincrona.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace brivo::api {

/// O slot `sessao_painel` do estado do aplicativo.
using SlotSessaoPainel = nucleo::TravaOrdenada<std::optional<SessaoPainel>>;

/// O que o cliente do painel usa do resto do processo.
struct ServicosPainel {
    /// Configuração de todo cliente HTTP que um comando monta.
    OpcoesClienteHttp opcoes_http;
    /// O chaveiro da sessão salva; nulo = nada é salvo (gravação falha com aviso).
    std::shared_ptr<Chaveiro> chaveiro;
    /// Onde as chamadas ao chaveiro rodam (elas bloqueiam).
    asio::thread_pool* pool_bloqueio = nullptr;
};

/// criar_cliente_api: falha "Não foi possível preparar a conexão: {}".
nucleo::Resultado<std::shared_ptr<ClienteHttp>> criar_cliente_api(const OpcoesClienteHttp& opcoes);

/// Uma sessão salva, usada sem renovação: base sem "/" final e um cliente novo. Se o cliente
/// não pode ser montado, devolve a frase e os tokens são descartados.
nucleo::Resultado<SessaoPainel> montar_sessao_painel(const OpcoesClienteHttp& opcoes, std::string_view base_url,
                                                     std::string access_token,
                                                     std::optional<std::string> refresh_token);

/// Lê o transporte como o painel o escreve; desconhecido vira UDP com um aviso no log.
TransporteSip ler_transporte_painel(const std::optional<std::string>& texto);

/// Monta a conta SIP de um perfil com conexão e ramal.
ContaSip montar_conta_sip(const ConexaoTui& conexao, const RamalTui& ramal);

/// A trava que serializa toda troca da sessão corrente (aplicação e saída). O valor é a
/// época da sessão, que avança a cada troca: quem começou antes de uma troca (a restauração
/// na partida) guarda a época e não sobrescreve uma sessão mais nova.
nucleo::TravaAssincrona<std::uint64_t>& epoca_sessao_painel();

/// A falha de uma aplicação condicionada a uma época que já passou.
inline constexpr std::string_view texto_sessao_mais_nova = "Uma sessão mais nova já está em uso.";

/// Conclui uma vez, com a conta ou a frase de falha; retoma no executor de quem chamou.
/// Só uma aplicação roda por vez no processo (uma trava própria cobre a gravação no chaveiro
/// e a troca do slot), então duas entradas simultâneas nunca intercalam os itens salvos.
/// Em falha a sessão é descartada e nada muda. Uma gravação no chaveiro que falha só vira
/// aviso; os itens já gravados por esta aplicação são apagados para a sessão salva nunca
/// misturar base nova com token velho. Com `so_na_epoca`, se a época já avançou nada é
/// gravado nem trocado e a falha é texto_sessao_mais_nova.
asio::awaitable<nucleo::Resultado<ContaSip>> aplicar_sessao_painel(
    const ServicosPainel& servicos, SlotSessaoPainel& slot, SessaoPainel sessao,
    std::optional<std::uint64_t> so_na_epoca = std::nullopt);

/// A resposta de painel_usuario: {"nome","avatarUrl"} do perfil, ou null (sem sessão ou em
/// qualquer falha). Nunca falha.
asio::awaitable<nlohmann::ordered_json> painel_usuario(SlotSessaoPainel& slot);

}  // namespace brivo::api
