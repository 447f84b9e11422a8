#pragma once
// A conexão com o servidor de som e o laço dela, que os fluxos (audio_pulse.cpp) e as consultas
// de dispositivos (dispositivos_pulse.cpp) dividem. Privado da plataforma.

#include "plataforma/audio_pulse.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace brivo::plataforma {

namespace detalhe {

/// O laço de uma conexão, com a trava da libpulse: uma thread nossa (`LacoPulse`) ou a thread
/// de quem serve a conexão (`LacoServido`).
class Laco {
public:
    virtual ~Laco() = default;
    virtual bool valido() const = 0;
    virtual pa_mainloop_api* api() = 0;
    /// Com a conexão pedida, antes de esperar por ela.
    virtual void iniciar() {}
    /// Fora da thread do laço, antes de a conexão fechar.
    virtual void parar() {}
    /// A trava (BasicLockable): os retornos da libpulse rodam com ela tomada.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    /// Com a trava tomada: espera a libpulse andar (até um `sinalizar`, numa thread própria).
    virtual void esperar() = 0;
    virtual void sinalizar() = 0;
    /// Num retorno da captura: o próximo fragmento estará completo em `prazo`.
    virtual void descansar_ate(std::chrono::steady_clock::time_point prazo) = 0;
};

class LacoServido;

/// Segura a trava do laço (os retornos da libpulse rodam com ela tomada).
using TravaLaco = std::lock_guard<Laco>;

}  // namespace detalhe

struct AudioPulse::Conexao {
    ~Conexao() {
        if (!laco) return;
        laco->parar();
        detalhe::TravaLaco t(*laco);
        if (contexto) {
            pa_context_disconnect(contexto);
            pa_context_unref(contexto);
        }
    }

    bool viva() {
        detalhe::TravaLaco t(*laco);
        return pa_context_get_state(contexto) == PA_CONTEXT_READY;
    }

    std::string erro() { return pa_strerror(pa_context_errno(contexto)); }

    /// Com a trava tomada: espera a operação terminar (ou o contexto cair, que a cancela).
    void esperar(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) laco->esperar();
        pa_operation_unref(op);
    }

    static void sinalizar_contexto(pa_context*, void* laco) { static_cast<detalhe::Laco*>(laco)->sinalizar(); }

    std::unique_ptr<detalhe::Laco> laco;
    /// O mesmo laço, quando é servido por quem usa a conexão.
    detalhe::LacoServido* servido = nullptr;
    pa_context* contexto = nullptr;
};

}  // namespace brivo::plataforma
