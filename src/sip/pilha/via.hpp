#pragma once
// O cabeçalho Via (RFC 3261 §20.42) com received e rport (RFC 3581).

#include "nucleo/resultado.hpp"
#include "sip/pilha/cabecalho_erro.hpp"
#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/parametros.hpp"
#include "sip/pilha/uri.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

/// Prefixo que marca um branch de RFC 3261 (§8.1.1.7).
inline constexpr std::string_view cookie_branch = "z9hG4bK";

struct Via {
    std::string transporte = "UDP";  // como veio, em maiúsculas ("UDP", "TCP", "TLS", "SCTP"…)
    std::string host;                // sent-by; IPv6 sem colchetes
    TipoHost tipo_host = TipoHost::nome;
    std::optional<std::uint16_t> porta;
    Parametros parametros;           // branch, received, rport, maddr, ttl e extensões, na ordem

    std::optional<std::string_view> branch() const { return valor_parametro(parametros, "branch"); }
    std::optional<std::string_view> received() const { return valor_parametro(parametros, "received"); }
    /// ";rport" sem valor (pedido ao servidor) ou com ele.
    bool tem_rport() const { return tem_parametro(parametros, "rport"); }
    /// O valor de rport quando numérico.
    std::optional<std::uint16_t> rport() const;
};

/// Lê um via-parm ("SIP/2.0/UDP host:porta;branch=…"); espaços em volta de "/", ":" e ";"
/// são aceitos (RFC 4475 §3.1.1.1).
nucleo::Resultado<Via, ErroCabecalho> analisar_via(std::string_view valor);
/// Confere cada via-parm de uma linha de Via sem montar nada (a leitura da mensagem usa);
/// soma em `itens` quantos havia.
std::optional<ErroCabecalho> validar_linha_via(std::string_view valor, std::size_t& itens);
/// Todos os Via da mensagem, de cima para baixo, com as listas por vírgula abertas.
nucleo::Resultado<std::vector<Via>, ErroCabecalho> vias(const Mensagem& m);
/// O primeiro Via.
nucleo::Resultado<Via, ErroCabecalho> via_do_topo(const Mensagem& m);

/// "SIP/2.0/UDP host:porta;param…".
std::string escrever(const Via& via);

}  // namespace brivo::sip::pilha
