#pragma once
// Desafios digest acumulados por realm (RFC 3261 §22.3): um 407 do proxy e depois um 401 do
// destino somam-se, e cada pedido seguinte leva uma autorização por realm desafiado, calculada
// para o seu método e Request-URI (o nc de cada nonce cresce).

#include "sip/pilha/digest.hpp"
#include "sip/pilha/mensagem.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

class CredenciaisPorRealm {
public:
    explicit CredenciaisPorRealm(CredencialDigest credencial) : autenticador_(std::move(credencial)) {}

    /// Guarda os desafios de uma resposta 401/407. true quando há algo novo a responder (um
    /// realm ainda não desafiado, outro nonce ou stale=true); false quando a resposta só repete
    /// desafios já respondidos (a credencial foi recusada) ou não traz desafio utilizável.
    bool aprender(const Mensagem& resposta);
    /// Acrescenta ao pedido um Authorization/Proxy-Authorization por realm guardado.
    void autorizar(Mensagem& req);
    bool vazio() const { return desafios_.empty(); }

private:
    AutenticadorDigest autenticador_;
    std::vector<DesafioDigest> desafios_;  // um por realm e cabeçalho
};

}  // namespace brivo::sip::pilha
