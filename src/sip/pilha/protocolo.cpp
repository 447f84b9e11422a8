/*
 * Maps each transport to its upper-case name, and text back to a transport by comparing it with
 * those same names; unknown text gives nullopt.
 */
#include "sip/pilha/protocolo.hpp"

#include "sip/pilha/parametros.hpp"

namespace brivo::sip::pilha {

std::string_view nome_protocolo(Protocolo p) {
    switch (p) {
        case Protocolo::udp: return "UDP";
        case Protocolo::tcp: return "TCP";
        case Protocolo::tls: return "TLS";
    }
    return "UDP";
}

std::optional<Protocolo> protocolo_de_nome(std::string_view nome) {
    for (auto p : {Protocolo::udp, Protocolo::tcp, Protocolo::tls})
        if (iguais_sem_caixa(nome, nome_protocolo(p))) return p;
    return std::nullopt;
}

}  // namespace brivo::sip::pilha
