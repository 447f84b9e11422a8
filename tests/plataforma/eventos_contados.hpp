#pragma once
// O que os testes do laço de eventos da libpulse contam: quantas vezes cada retorno rodou.

#include <pulse/mainloop-api.h>
#include <sys/time.h>

#include <chrono>

namespace brivo::teste_pulse {

/// O instante `d` depois de agora, como a libpulse o recebe.
inline timeval daqui_a(std::chrono::microseconds d) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const auto us = tv.tv_usec + d.count();
    tv.tv_sec += us / 1'000'000;
    tv.tv_usec = us % 1'000'000;
    if (tv.tv_usec < 0) {
        tv.tv_usec += 1'000'000;
        tv.tv_sec -= 1;
    }
    return tv;
}

struct Contagem {
    int descritor = 0, tempo = 0, adiado = 0, destruidos = 0;
    int fd = -1;
};

inline void ao_vencer(pa_mainloop_api*, pa_time_event*, const timeval*, void* u) { ++static_cast<Contagem*>(u)->tempo; }

}  // namespace brivo::teste_pulse
