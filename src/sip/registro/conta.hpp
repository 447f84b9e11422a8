#pragma once
// A conta SIP como o agente a usa: a leitura do argumento `conta`, a cópia com outro
// transporte, o domínio SIP e o endereço da central resolvido.

#include "api/conta_sip.hpp"
#include "nucleo/json_estrito.hpp"
#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brivo::api {
/// `conta` como objeto (chaves exatas) ou array (na ordem dos campos); transporte ausente = udp.
nucleo::Resultado<ContaSip, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                              std::type_identity<ContaSip>);
nucleo::Resultado<TransporteSip, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                                   std::type_identity<TransporteSip>);
}  // namespace brivo::api

namespace brivo::sip {

/// O endereço de socket da central.
struct EnderecoCentral {
    asio::ip::address ip;
    std::uint16_t porta = 0;
    bool operator==(const EnderecoCentral&) const = default;
};
/// "127.0.0.1:5060", "[::1]:5060".
std::string escrever(const EnderecoCentral& e);

/// A consulta de nomes do sistema: os endereços de `nome`, na ordem do sistema, ou o texto do
/// erro. Nunca bloqueia uma thread do runtime.
using ResolvedorNomes =
    std::function<asio::awaitable<nucleo::Resultado<std::vector<asio::ip::address>>>(std::string nome, std::uint16_t porta)>;
/// getaddrinfo pelo resolvedor do Asio (a thread interna dele, não as do runtime).
ResolvedorNomes resolvedor_do_sistema(asio::any_io_executor ex);

/// Cópia com outro transporte; tls com porta 5060 ou 0 passa a 5061.
api::ContaSip conta_com_transporte(api::ContaSip conta, api::TransporteSip transporte);
/// `dominio` aparado, ou `servidor` aparado quando o domínio está em branco.
std::string dominio_da_conta(const api::ContaSip& conta);
/// A porta efetiva: `porta`, ou 5061 (tls) / 5060 quando é 0.
std::uint16_t porta_efetiva(const api::ContaSip& conta);
/// A central resolvida: o primeiro IPv4 do sistema; sem IPv4, o primeiro de qualquer família
/// numa segunda consulta. Falhas no tipo genérico.
asio::awaitable<nucleo::Resultado<EnderecoCentral, pilha::ErroSip>> resolver_endereco_central(
    const api::ContaSip& conta, const ResolvedorNomes& resolver);

/// Aparar espaços em branco ASCII das pontas.
std::string aparar_brancos(std::string_view s);

}  // namespace brivo::sip
