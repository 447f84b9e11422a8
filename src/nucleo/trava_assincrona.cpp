/*
 * Keeps the list of ordered locks a task holds and reports one taken out of order. In debug builds
 * conferir runs before the wait, tomou when the guard is created and soltou when it is released;
 * in other builds the list stays empty. The report handler is one per process, behind its own
 * mutex.
 */
#include "nucleo/trava_assincrona.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace brivo::nucleo {

namespace {

std::mutex m_tratador;
std::function<void(const std::string&)> tratador_violacao;

[[maybe_unused]] void relatar_violacao(const std::string& descricao) {
    std::function<void(const std::string&)> t;
    {
        std::lock_guard trava(m_tratador);
        // Copied so that it runs with no mutex held: a handler may then call
        // definir_ao_violar_ordem without deadlocking.
        t = tratador_violacao;
    }
    if (t) return t(descricao);
    std::fprintf(stderr, "ordem de travas violada: %s\n", descricao.c_str());
    std::abort();
}

}  // namespace

void definir_ao_violar_ordem(std::function<void(const std::string&)> tratador) {
    std::lock_guard trava(m_tratador);
    tratador_violacao = std::move(tratador);
}

OrdemTravas::OrdemTravas() : estado_(std::make_shared<Estado>()) {}

void OrdemTravas::conferir([[maybe_unused]] const NivelTrava& nivel) const {
#ifdef BRIVO_DEPURACAO
    if (nivel.ordem == 0) return;
    std::string violacao;
    {
        std::lock_guard trava(estado_->m);
        for (const NivelTrava* s : estado_->seguras) {
            // Equal orders count too: with order 2 held, taking 2 or 1 is reported and 3 is not.
            if (s->ordem >= nivel.ordem) {
                violacao = "tomando " + nivel.nome + " (" + std::to_string(nivel.ordem) +
                           ") com " + s->nome + " (" + std::to_string(s->ordem) + ") segura";
                break;
            }
        }
    }
    // Reported after estado_->m is released, so a handler can call descrever.
    if (!violacao.empty()) relatar_violacao(violacao);
#endif
}

void OrdemTravas::tomou([[maybe_unused]] const NivelTrava& nivel) const {
#ifdef BRIVO_DEPURACAO
    if (nivel.ordem == 0) return;
    std::lock_guard trava(estado_->m);
    estado_->seguras.push_back(&nivel);
#endif
}

void OrdemTravas::soltou([[maybe_unused]] const NivelTrava& nivel) const {
#ifdef BRIVO_DEPURACAO
    std::lock_guard trava(estado_->m);
    auto& v = estado_->seguras;
    // Matched by address, since guards may be released in any order.
    if (auto it = std::find(v.begin(), v.end(), &nivel); it != v.end()) v.erase(it);
#endif
}

std::string OrdemTravas::descrever() const {
    std::lock_guard trava(estado_->m);
    std::string s;
    for (const NivelTrava* n : estado_->seguras) {
        if (!s.empty()) s += ", ";
        s += n->nome;
    }
    return s;
}

}  // namespace brivo::nucleo
