/*
 * Implements the libpulse event loop interface over poll(2), so that the thread using a connection
 * can drive it. libpulse registers descriptors, timers and deferred events through the function
 * table in `Estado`, which keeps one list of each kind. A round of `iterar` polls, then dispatches
 * deferred events, due timers and ready descriptors, in that order, and finally removes what was
 * freed meanwhile. The lists hold pointers, so the addresses given to libpulse as handles stay the
 * same when a vector grows.
 */
#include "plataforma/eventos_pulse.hpp"

#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace brivo::plataforma {

namespace {

using relogio = std::chrono::steady_clock;

/// A libpulse marca assim, no tv_usec, um tempo do relógio monotônico; sem a marca é do relógio
/// de parede (o que ela manda a um laço que não é o dela).
constexpr long marca_relogio_monotonico = 1L << 30;

/// O que todo evento guarda: o retorno e os dados que a libpulse deu, e se já foi solto.
template <class Retorno, class Destruir>
struct Evento {
    // The free and enable functions receive only the event, so this is their way back to the lists
    // and counters.
    EventosPulse::Estado* dono;
    Retorno retorno;
    void* dados;
    Destruir destruir = nullptr;
    bool morto = false;
};

struct Descritor : Evento<pa_io_event_cb_t, pa_io_event_destroy_cb_t> {
    int fd;
    pa_io_event_flags_t eventos;
};

struct Tempo : Evento<pa_time_event_cb_t, pa_time_event_destroy_cb_t> {
    // Empty means disarmed: the timer neither fires nor shortens the wait.
    std::optional<relogio::time_point> quando;
    // The time exactly as libpulse gave it, mark included, because the callback gets it back in
    // that form; `quando` is the converted value used for comparisons.
    timeval pedido{};
};

struct Adiado : Evento<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t> {
    bool ligado = true;
};

short para_poll(pa_io_event_flags_t f) {
    return static_cast<short>((f & PA_IO_EVENT_INPUT ? POLLIN : 0) | (f & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
                              (f & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (f & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

// POLLNVAL also becomes an error, so a descriptor that is not open reaches the callback instead of
// going unnoticed.
pa_io_event_flags_t de_poll(short r) {
    return static_cast<pa_io_event_flags_t>((r & POLLIN ? PA_IO_EVENT_INPUT : 0) |
                                            (r & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                                            (r & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                                            (r & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}

relogio::time_point instante(const timeval& tv) {
    const auto usec = [](std::int64_t s, std::int64_t us) { return std::chrono::microseconds(s * 1'000'000 + us); };
    if (tv.tv_usec & marca_relogio_monotonico)
        return relogio::time_point(usec(tv.tv_sec, tv.tv_usec & ~marca_relogio_monotonico));
    timeval agora{};
    gettimeofday(&agora, nullptr);
    return relogio::now() + (usec(tv.tv_sec, tv.tv_usec) - usec(agora.tv_sec, agora.tv_usec));
}

}  // namespace

struct EventosPulse::Estado {
    pa_mainloop_api api{};
    std::vector<std::unique_ptr<Descritor>> descritores;
    std::vector<std::unique_ptr<Tempo>> tempos;
    std::vector<std::unique_ptr<Adiado>> adiados;
    // Must equal the number of live deferred events with `ligado` set: at zero, `iterar` may sleep
    // and the deferred scan is skipped.
    int adiados_ligados = 0;
    bool ha_mortos = false;
    std::vector<pollfd> fds;
    // Parallel to `fds`: the same index is the same descriptor in both, so each round fills them
    // together.
    std::vector<Descritor*> de_fd;

    static Estado& de(pa_mainloop_api* a) { return *static_cast<Estado*>(a->userdata); }

    /// Solta os eventos mortos (todos, com `todos`), avisando quem os criou.
    void colher(bool todos) {
        // Cleared before the destroy callbacks run, so that an event freed by one of them raises
        // the flag again.
        ha_mortos = false;
        const auto colher_em = [&](auto& lista) {
            std::erase_if(lista, [&](auto& e) {
                if (!e->morto && !todos) return false;
                // The callback runs before the element is erased, while the handle it receives
                // still points to a live object.
                if (e->destruir) e->destruir(&api, evento_de(e.get()), e->dados);
                return true;
            });
        };
        colher_em(descritores);
        colher_em(tempos);
        colher_em(adiados);
    }

    // libpulse sees its event types as opaque, so its handles are simply our own pointers under
    // another type, converted back by the `de` overloads.
    static pa_io_event* evento_de(Descritor* e) { return reinterpret_cast<pa_io_event*>(e); }
    static pa_time_event* evento_de(Tempo* e) { return reinterpret_cast<pa_time_event*>(e); }
    static pa_defer_event* evento_de(Adiado* e) { return reinterpret_cast<pa_defer_event*>(e); }
    static Descritor* de(pa_io_event* e) { return reinterpret_cast<Descritor*>(e); }
    static Tempo* de(pa_time_event* e) { return reinterpret_cast<Tempo*>(e); }
    static Adiado* de(pa_defer_event* e) { return reinterpret_cast<Adiado*>(e); }

    /// Solto pela libpulse: some depois do despacho em curso, que não o chama mais.
    template <class E>
    static void soltar(E* e) {
        // Only marks. A callback may free its own event or another one in the list being walked,
        // and erasing here would destroy an object in use and shift the indexes.
        e->morto = true;
        e->dono->ha_mortos = true;
    }

    static pa_io_event* io_new(pa_mainloop_api* a, int fd, pa_io_event_flags_t f, pa_io_event_cb_t cb, void* u) {
        auto& s = de(a);
        s.descritores.push_back(std::make_unique<Descritor>(Descritor{{&s, cb, u}, fd, f}));
        return evento_de(s.descritores.back().get());
    }
    static void io_enable(pa_io_event* e, pa_io_event_flags_t f) { de(e)->eventos = f; }
    static void io_free(pa_io_event* e) { soltar(de(e)); }
    static void io_set_destroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { de(e)->destruir = cb; }

    static pa_time_event* time_new(pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* u) {
        auto& s = de(a);
        s.tempos.push_back(std::make_unique<Tempo>(Tempo{{&s, cb, u}, std::nullopt}));
        auto* e = evento_de(s.tempos.back().get());
        time_restart(e, tv);
        return e;
    }
    static void time_restart(pa_time_event* e, const timeval* tv) {
        auto* t = de(e);
        // A null time disarms the timer but keeps the event, which a later restart can arm again.
        if (tv) {
            t->pedido = *tv;
            t->quando = instante(*tv);
        } else {
            t->quando.reset();
        }
    }
    static void time_free(pa_time_event* e) { soltar(de(e)); }
    static void time_set_destroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { de(e)->destruir = cb; }

    static pa_defer_event* defer_new(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* u) {
        auto& s = de(a);
        s.adiados.push_back(std::make_unique<Adiado>(Adiado{{&s, cb, u}}));
        // A new deferred event starts enabled, so it counts at once.
        ++s.adiados_ligados;
        return evento_de(s.adiados.back().get());
    }
    static void defer_enable(pa_defer_event* e, int ligar) {
        auto* d = de(e);
        // Enabling twice must not count twice, and a freed event has already left the count.
        if (d->morto || d->ligado == (ligar != 0)) return;
        d->ligado = ligar != 0;
        d->dono->adiados_ligados += d->ligado ? 1 : -1;
    }
    static void defer_free(pa_defer_event* e) {
        // Disable before marking: in the opposite order `defer_enable` would return early on
        // `morto`, the counter would stay high and `iterar` would never block again.
        defer_enable(e, 0);
        soltar(de(e));
    }
    static void defer_set_destroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { de(e)->destruir = cb; }

    // Nothing to stop, since the loop advances only when its owner calls it.
    static void quit(pa_mainloop_api*, int) {}

    int despachar_adiados() {
        if (adiados_ligados == 0) return 0;
        int despachados = 0;
        // Os criados durante o despacho esperam a próxima volta.
        for (std::size_t i = 0, n = adiados.size(); i < n; ++i) {
            // The raw pointer is taken before the call because the callback may create a deferred
            // event and reallocate the vector.
            auto* e = adiados[i].get();
            // Checked at its turn, since an earlier callback in this same pass may have freed or
            // disabled it. An event left enabled runs again in the next round.
            if (e->morto || !e->ligado) continue;
            e->retorno(&api, evento_de(e), e->dados);
            ++despachados;
        }
        return despachados;
    }
};

EventosPulse::EventosPulse() : estado_(std::make_unique<Estado>()) {
    auto& a = estado_->api;
    a.userdata = estado_.get();
    a.io_new = Estado::io_new;
    a.io_enable = Estado::io_enable;
    a.io_free = Estado::io_free;
    a.io_set_destroy = Estado::io_set_destroy;
    a.time_new = Estado::time_new;
    a.time_restart = Estado::time_restart;
    a.time_free = Estado::time_free;
    a.time_set_destroy = Estado::time_set_destroy;
    a.defer_new = Estado::defer_new;
    a.defer_enable = Estado::defer_enable;
    a.defer_free = Estado::defer_free;
    a.defer_set_destroy = Estado::defer_set_destroy;
    a.quit = Estado::quit;
}

// The destroy callbacks receive `api`, so they must run while `Estado` still exists.
EventosPulse::~EventosPulse() { estado_->colher(true); }

pa_mainloop_api* EventosPulse::api() { return &estado_->api; }

int EventosPulse::iterar(bool bloquear, std::mutex& trava) {
    auto& s = *estado_;
    s.fds.clear();
    s.de_fd.clear();
    for (auto& e : s.descritores) {
        // An event with an empty mask is left out altogether, because poll reports hangups and
        // errors even when they are not requested.
        if (e->morto || !e->eventos) continue;
        s.fds.push_back({e->fd, para_poll(e->eventos), 0});
        s.de_fd.push_back(e.get());
    }
    int espera_ms = 0;
    if (bloquear && s.adiados_ligados == 0) {
        std::optional<relogio::time_point> proximo;
        for (auto& t : s.tempos)
            if (!t->morto && t->quando) proximo = proximo ? std::min(*proximo, *t->quando) : *t->quando;
        // With no timer armed, poll waits without limit for a descriptor.
        espera_ms = -1;
        if (proximo) {
            // Rounded up so that the wait does not end before the timer is due: 2.3 ms left
            // becomes 3 ms, while 2 ms would wake too early and cause an extra round. An overdue
            // timer gives 0. The 60 s ceiling keeps the value within int; a timer 90 s away just
            // costs one round that may dispatch nothing.
            const auto falta = std::chrono::ceil<std::chrono::milliseconds>(*proximo - relogio::now());
            espera_ms = static_cast<int>(std::clamp<std::int64_t>(falta.count(), 0, 60'000));
        }
    }
    int prontos;
    // The lock is released only for a real wait; a zero timeout just looks at the descriptors and
    // returns with the lock held throughout.
    if (espera_ms != 0) {
        trava.unlock();
        prontos = ::poll(s.fds.data(), s.fds.size(), espera_ms);
        trava.lock();
    } else {
        prontos = ::poll(s.fds.data(), s.fds.size(), 0);
    }

    int despachados = s.despachar_adiados();
    // Read after the deferred events, so a timer that expired while they ran still fires in this
    // round.
    const auto agora = relogio::now();
    for (std::size_t i = 0, n = s.tempos.size(); i < n; ++i) {
        auto* e = s.tempos[i].get();
        if (e->morto || !e->quando || *e->quando > agora) continue;
        // Disarmed before the call, because the callback may rearm this same timer with
        // `time_restart`; clearing it afterwards would erase the new time.
        e->quando.reset();
        e->retorno(&s.api, Estado::evento_de(e), &e->pedido, e->dados);
        ++despachados;
    }
    // A timeout or a failed poll, such as one interrupted by a signal, leaves `prontos` at zero or
    // below and no descriptor is dispatched.
    for (std::size_t i = 0; prontos > 0 && i < s.fds.size(); ++i) {
        auto* e = s.de_fd[i];
        // A deferred event or timer dispatched above may have freed this descriptor after it was
        // polled.
        if (!s.fds[i].revents || e->morto) continue;
        e->retorno(&s.api, Estado::evento_de(e), e->fd, de_poll(s.fds[i].revents), e->dados);
        ++despachados;
    }
    if (s.ha_mortos) s.colher(false);
    return despachados;
}

int EventosPulse::despachar_adiados() {
    const int despachados = estado_->despachar_adiados();
    if (estado_->ha_mortos) estado_->colher(false);
    return despachados;
}

}  // namespace brivo::plataforma
