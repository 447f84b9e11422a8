// A espera do laço de eventos da libpulse por um tempo de verdade: ela solta a trava enquanto
// dorme.

#include "plataforma/eventos_pulse.hpp"

#include "eventos_contados.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using brivo::plataforma::EventosPulse;
using namespace brivo::teste_pulse;

TEST(EventosPulse, EsperaSoltaATravaAteOProximoTempo) {
    EventosPulse eventos;
    std::mutex trava;
    std::unique_lock g(trava);
    auto* a = eventos.api();
    Contagem c;
    const auto quando = daqui_a(200ms);
    a->time_new(a, &quando, ao_vencer, &c);
    // Outra thread, já pronta, toma a trava enquanto a volta espera o tempo.
    std::atomic<bool> pronta{false}, tomou{false};
    std::thread outra([&] {
        pronta = true;
        std::lock_guard h(trava);
        tomou = true;
    });
    while (!pronta) std::this_thread::yield();
    int despachados = 0;
    for (int i = 0; i < 10 && despachados == 0; ++i) despachados = eventos.iterar(true, trava);
    EXPECT_EQ(despachados, 1);
    EXPECT_EQ(c.tempo, 1);
    EXPECT_TRUE(tomou);
    g.unlock();
    outra.join();
}

}  // namespace
