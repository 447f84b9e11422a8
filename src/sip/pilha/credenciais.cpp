/*
 * Stores digest challenges by realm and proxy flag, and builds the headers that answer them.
 * nova_rodada opens a round, absorver reads a challenging response and decides whether to repeat
 * the request, and after repetir autorizacoes supplies the headers for the new attempt. The
 * per-realm answered flag links these steps: absorver sets it, nova_rodada clears it, and
 * autorizacoes skips realms without it.
 */
#include "sip/pilha/credenciais.hpp"

#include "sip/pilha/parametros.hpp"

namespace brivo::sip::pilha {

namespace {
// Só um desafio que o AutenticadorDigest sabe responder entra no guardado.
bool qop_utilizavel(const DesafioDigest& d) {
    // A challenge without qop is accepted; otherwise one known option in the list is enough.
    if (d.qop.empty()) return true;
    for (const auto& q : d.qop)
        if (iguais_sem_caixa(q, "auth") || iguais_sem_caixa(q, "auth-int")) return true;
    return false;
}
}  // namespace

CredenciaisPorRealm::CredenciaisPorRealm(CredencialDigest credencial)
    : autenticador_(credencial), realm_fixo_(credencial.realm) {
    // An empty realm counts as no restriction; kept, it would reject every challenge whose realm
    // is not empty.
    if (realm_fixo_ && realm_fixo_->empty()) realm_fixo_.reset();
}

// The stored challenges survive, but a realm must be challenged again before it is answered in the
// new round.
void CredenciaisPorRealm::nova_rodada() {
    respostas_na_rodada_ = 0;
    for (auto& r : realms_) r.respondido_na_rodada = false;
}

CredenciaisPorRealm::Realm* CredenciaisPorRealm::achar(bool proxy, std::string_view realm) {
    for (auto& r : realms_)
        if (r.desafio.proxy == proxy && r.desafio.realm == realm) return &r;
    return nullptr;
}

// Every refusal returns before realms_ or the counter is touched, so a refused response leaves
// both as they were. ultimo_erro_ keeps the first problem found and may be set even when the
// result is repetir, if another challenge was usable.
DecisaoDesafio CredenciaisPorRealm::absorver(const Mensagem& resposta) {
    ultimo_erro_.reset();
    // Os desafios desta resposta, o primeiro de cada realm (RFC 7616 §3.7: o preferido vem antes).
    std::vector<DesafioDigest> novos;
    for (const auto& c : resposta.cabecalhos) {
        bool www = mesmo_cabecalho(c.nome, "WWW-Authenticate");
        bool proxy = mesmo_cabecalho(c.nome, "Proxy-Authenticate");
        if (!www && !proxy) continue;
        auto d = analisar_desafio(c.valor);
        if (!d) {
            if (!ultimo_erro_) ultimo_erro_ = d.erro();
            continue;
        }
        // The parser sees only the value, so the header name decides this flag.
        d->proxy = proxy;
        if (!qop_utilizavel(*d)) {
            if (!ultimo_erro_) ultimo_erro_ = ErroDigest::qop_sem_suporte;
            continue;
        }
        if (realm_fixo_ && *realm_fixo_ != d->realm) {
            if (!ultimo_erro_) ultimo_erro_ = ErroDigest::realm_divergente;
            continue;
        }
        bool repetido = false;
        for (const auto& n : novos) repetido = repetido || (n.proxy == d->proxy && n.realm == d->realm);
        if (!repetido) novos.push_back(std::move(*d));
    }
    if (novos.empty()) {
        if (!ultimo_erro_) ultimo_erro_ = ErroDigest::sem_desafio;
        return DecisaoDesafio::sem_resposta;
    }
    for (const auto& d : novos) {
        const auto* r = achar(d.proxy, d.realm);
        // A second challenge for a realm already answered in this round means the credentials were
        // rejected, unless stale says that only the nonce expired.
        if (r && r->respondido_na_rodada && !d.stale) return DecisaoDesafio::recusada;
    }
    // This cap also ends a loop of endless stale challenges, which the check above lets through.
    if (respostas_na_rodada_ >= max_respostas_por_rodada) return DecisaoDesafio::recusada;
    ++respostas_na_rodada_;
    for (auto& d : novos) {
        if (auto* r = achar(d.proxy, d.realm)) {
            r->desafio = std::move(d);
            r->respondido_na_rodada = true;
        } else {
            realms_.push_back({std::move(d), true});
        }
    }
    return DecisaoDesafio::repetir;
}

nucleo::Resultado<std::vector<Cabecalho>, ErroDigest> CredenciaisPorRealm::autorizacoes(std::string_view metodo,
                                                                                        std::string_view uri,
                                                                                        std::string_view corpo) {
    std::vector<Cabecalho> saida;
    // One header is built per answered realm, so a proxy and a server can both be satisfied in one
    // request. A single failure discards the whole list.
    for (const auto& r : realms_) {
        if (!r.respondido_na_rodada) continue;
        auto a = autenticador_.responder(r.desafio, metodo, uri, corpo);
        // absorver() só guarda desafios que têm resposta: o que sobra é a fonte aleatória.
        if (!a) return nucleo::falha(a.erro());
        saida.push_back({r.desafio.proxy ? "Proxy-Authorization" : "Authorization", escrever(*a)});
    }
    return saida;
}

}  // namespace brivo::sip::pilha
