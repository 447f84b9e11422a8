#include "sip/pilha/credenciais.hpp"

#include "diagnostico/log.hpp"

#include <algorithm>

namespace brivo::sip::pilha {

bool CredenciaisPorRealm::aprender(const Mensagem& resposta) {
    bool novo = false;
    for (auto nome : {"WWW-Authenticate", "Proxy-Authenticate"}) {
        bool proxy = std::string_view(nome) == "Proxy-Authenticate";
        for (auto v : resposta.valores(nome)) {
            auto d = analisar_desafio(v);
            if (!d.ok()) continue;
            d->proxy = proxy;
            auto it = std::find_if(desafios_.begin(), desafios_.end(), [&](const DesafioDigest& x) {
                return x.proxy == proxy && x.realm == d->realm;
            });
            if (it == desafios_.end()) {
                desafios_.push_back(std::move(*d));
                novo = true;
            } else if (d->stale) {
                // O nonce venceu: o mesmo realm de novo, com o nonce novo (RFC 2617 §3.2.1).
                *it = std::move(*d);
                novo = true;
            }
            // Um realm já respondido que volta sem stale=true é recusa da senha.
        }
    }
    return novo;
}

void CredenciaisPorRealm::autorizar(Mensagem& req) {
    req.remover("Authorization");
    req.remover("Proxy-Authorization");
    for (auto& d : desafios_) {
        auto a = autenticador_.responder(d, req.metodo, req.uri, req.corpo);
        if (!a.ok()) {
            LOG_WARN("pilha_sip", "[sip] desafio digest de {} sem resposta possível: {}", d.realm,
                     descrever(a.erro()));
            continue;
        }
        req.adicionar(d.proxy ? "Proxy-Authorization" : "Authorization", escrever(*a));
    }
}

}  // namespace brivo::sip::pilha
