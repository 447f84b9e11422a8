#pragma once
// A tarefa de registro de uma sessão: executa as decisões da MaquinaRegistro com o
// ClienteRegistro da pilha, os prazos e o canal de estado, e serve o laço do endpoint.

#include "nucleo/cancelamento.hpp"
#include "nucleo/trava_assincrona.hpp"
#include "nucleo/vigia.hpp"
#include "sip/pilha/digest.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/registro/estado_registro.hpp"
#include "sip/registro/maquina_registro.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <memory>
#include <optional>

namespace brivo::sip {

/// O endereço em que a central enxerga este cliente; vazio até a primeira resposta mostrar.
using CelulaEnderecoPublico = nucleo::TravaAssincrona<std::optional<asio::ip::address>>;

struct EntradasRegistro {
    std::shared_ptr<pilha::Endpoint> endpoint;
    nucleo::TokenCancelamento cancelamento;
    nucleo::EmissorVigia<EstadoRegistro> estado;
    pilha::UriSip uri_registro;
    pilha::CredencialDigest credencial;
    MaquinaRegistro::Config maquina;
    std::shared_ptr<CelulaEnderecoPublico> endereco_publico;
    /// Cancelado quando a pilha acaba sozinha (a conexão com a central caiu).
    nucleo::TokenCancelamento queda;
};

/// Corre até a sessão ser cancelada ou a pilha acabar sozinha (então publica a falha de
/// conexão caída e cancela `queda`). Conclui uma vez; nunca lança. Não manda REGISTER com expiração 0.
asio::awaitable<void> manter_registro(EntradasRegistro entradas);

}  // namespace brivo::sip
