#pragma once
// O cliente de registro (RFC 3261 §10.2): um objeto por registro, com Call-ID e tag do From
// fixos e CSeq crescente; responde aos desafios digest 401/407 acumulando as credenciais de
// cada realm (CredenciaisPorRealm) e devolve a resposta final e o endereço em que a central
// nos vê. Dois REGISTERs do mesmo Call-ID nunca correm juntos (§10.2).

#include "nucleo/resultado.hpp"
#include "sip/pilha/credenciais.hpp"
#include "sip/pilha/digest.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/uri.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brivo::sip::pilha {

class ClienteRegistro {
public:
    /// `credencial` sem realm responde a qualquer realm que a central desafiar.
    ClienteRegistro(std::shared_ptr<Endpoint> endpoint, CredencialDigest credencial);

    /// O Contact de todo REGISTER deste objeto.
    void definir_contato(UriSip contato) { contato_ = std::move(contato); }
    const std::optional<UriSip>& contato() const { return contato_; }

    /// Um REGISTER a `registro` (Request-URI, e o endereço de registro em To e From) pedindo
    /// `expira` segundos, com as retentativas digest. Conclui uma vez:
    /// com a resposta final (200 ou recusa) ou com o erro da transação/transporte; retoma no
    /// executor de quem chama. Cancelar abandona a espera; a transação em curso segue no
    /// endpoint até a próxima chamada, que a encerra antes de mandar outro REGISTER.
    /// Não é para duas chamadas ao mesmo tempo no mesmo objeto.
    asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> registrar(const UriSip& registro,
                                                                   std::uint32_t expira);

    /// O endereço em que a central nos viu na última resposta (received/rport do Via).
    const std::optional<EnderecoPublico>& endereco_publico() const { return publico_; }

    /// Vazio até o primeiro registrar().
    const std::string& call_id() const { return call_id_; }
    std::uint32_t cseq() const { return cseq_; }

private:
    Mensagem montar(const UriSip& registro, std::uint32_t expira);

    std::shared_ptr<Endpoint> endpoint_;
    CredenciaisPorRealm credenciais_;
    /// A transação cuja resposta final ainda não foi vista (espera abandonada por um prazo).
    std::shared_ptr<TransacaoCliente> pendente_;
    std::optional<UriSip> contato_;
    std::string call_id_;
    std::string tag_;
    std::uint32_t cseq_ = 0;
    std::optional<EnderecoPublico> publico_;
};

}  // namespace brivo::sip::pilha
