#pragma once
// A sessão SIP em andamento e a partida da pilha para uma conta de transporte fixo.

#include "api/conta_sip.hpp"
#include "nucleo/cancelamento.hpp"
#include "nucleo/resultado.hpp"
#include "nucleo/trava_assincrona.hpp"
#include "nucleo/vigia.hpp"
#include "sip/dialogo/camada.hpp"
#include "sip/recepcao.hpp"
#include "sip/pilha/digest.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/pilha/uri.hpp"
#include "sip/registro/conta.hpp"
#include "sip/registro/estado_registro.hpp"
#include "sip/registro/registro.hpp"
#include "sip/registro/servicos_sip.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <memory>
#include <optional>
#include <string>

namespace brivo::sip {

/// A sessão em andamento. Só movível; quando a última dona some, o token é cancelado e tudo
/// o que a sessão começou (transporte, endpoint, tarefa de registro) termina com ele.
class SessaoSip {
public:
    SessaoSip() = default;
    SessaoSip(SessaoSip&& o) noexcept;
    SessaoSip& operator=(SessaoSip&& o) noexcept;
    SessaoSip(const SessaoSip&) = delete;
    SessaoSip& operator=(const SessaoSip&) = delete;
    ~SessaoSip();

    pilha::UriSip uri_registro;
    pilha::CredencialDigest credencial;
    std::string usuario;
    EnderecoCentral central;
    std::optional<nucleo::ReceptorVigia<EstadoRegistro>> estado;
    std::shared_ptr<pilha::Endpoint> endpoint;
    /// Os diálogos vivos das chamadas feitas e recebidas, sobre o endpoint.
    std::shared_ptr<dialogo::CamadaDialogos> dialogos;
    /// As chamadas do par que tocam e ainda não foram mostradas (tui_tocando tira daqui).
    std::optional<FilaEntrantes> chamadas_entrantes;
    std::shared_ptr<CelulaEnderecoPublico> endereco_publico;
    nucleo::TokenCancelamento cancelamento;
    /// Cancelado (só sinaliza; nada encerra) quando a pilha acaba sozinha: a conexão com a
    /// central caiu e o estado ficou em falha.
    nucleo::TokenCancelamento queda;
    /// Cancelado (só sinaliza) quando as tarefas da sessão, o registro e a recepção, terminaram:
    /// depois de `cancelamento`, quando o que elas desmontam já foi desmontado.
    nucleo::TokenCancelamento tarefas_encerradas;
    asio::ip::address ip_local;
    api::TransporteSip transporte = api::TransporteSip::udp;
    /// A conta como sip_conectar a recebeu (o transporte pode ser `auto`): conectar de novo com
    /// a mesma conta mantém esta sessão enquanto ela registra ou está registrada.
    std::optional<api::ContaSip> conta_pedida;

    /// O estado de registro mais recente.
    EstadoRegistro estado_atual() const { return estado ? estado->atual() : EstadoRegistro::desconectado(); }

private:
    bool dona_ = true;
};

/// Abre o transporte, monta o endpoint e põe a tarefa de registro para rodar. Conclui uma vez,
/// com a sessão (registro já rodando) ou a falha; retoma no executor de quem chama. Uma
/// partida que falha cancela tudo o que abriu. Uma conta `auto` é tratada como udp.
asio::awaitable<nucleo::Resultado<std::shared_ptr<SessaoSip>, pilha::ErroSip>> iniciar_pilha_sip(
    api::ContaSip conta, const ServicosSip& servicos);

}  // namespace brivo::sip
