// Os eventos que a libpulse pede ao laço servido: descritores, tempos e adiados despachados numa
// volta, e eventos soltos no meio do despacho.

#include "plataforma/eventos_pulse.hpp"

#include "eventos_contados.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using brivo::plataforma::EventosPulse;
using namespace brivo::teste_pulse;

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void escrever() { ASSERT_EQ(::write(fd[1], "x", 1), 1); }
    int fd[2];
};

void ao_ler(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t f, void* u) {
    auto& c = *static_cast<Contagem*>(u);
    EXPECT_TRUE(f & PA_IO_EVENT_INPUT);
    char b;
    EXPECT_EQ(::read(fd, &b, 1), 1);
    ++c.descritor;
}
void adiado_que_se_desliga(pa_mainloop_api* a, pa_defer_event* e, void* u) {
    ++static_cast<Contagem*>(u)->adiado;
    a->defer_enable(e, 0);
}

TEST(EventosPulse, UmaVoltaDespachaDescritorProntoTempoVencidoEAdiadoLigado) {
    EventosPulse eventos;
    std::mutex trava;
    std::lock_guard g(trava);
    auto* a = eventos.api();
    Pipe p;
    Contagem c;
    a->io_new(a, p.fd[0], PA_IO_EVENT_INPUT, ao_ler, &c);
    const auto passado = daqui_a(-1ms);
    const auto futuro = daqui_a(10s);
    a->time_new(a, &passado, ao_vencer, &c);
    auto* depois = a->time_new(a, &futuro, ao_vencer, &c);
    auto* adiado = a->defer_new(a, adiado_que_se_desliga, &c);

    EXPECT_EQ(eventos.iterar(false, trava), 2);  // o adiado e o tempo vencido
    EXPECT_EQ(c.adiado, 1);
    EXPECT_EQ(c.tempo, 1);
    p.escrever();
    a->time_restart(depois, &passado);
    EXPECT_EQ(eventos.iterar(false, trava), 2);  // o descritor e o tempo reiniciado
    EXPECT_EQ(c.descritor, 1);
    EXPECT_EQ(c.tempo, 2);
    EXPECT_EQ(c.adiado, 1);  // desligado, não volta
    EXPECT_EQ(eventos.iterar(false, trava), 0);
    a->defer_enable(adiado, 1);
    EXPECT_EQ(eventos.despachar_adiados(), 1);
    EXPECT_EQ(eventos.despachar_adiados(), 0);
}

void destruido(pa_mainloop_api*, pa_io_event*, void* u) { ++static_cast<Contagem*>(u)->destruidos; }

struct Par {
    pa_io_event* outro = nullptr;
    Contagem* c = nullptr;
};
void solta_o_outro(pa_mainloop_api* a, pa_io_event*, int fd, pa_io_event_flags_t, void* u) {
    auto& par = *static_cast<Par*>(u);
    char b;
    EXPECT_EQ(::read(fd, &b, 1), 1);
    ++par.c->descritor;
    if (par.outro) a->io_free(par.outro);
    par.outro = nullptr;
}

TEST(EventosPulse, SoltoNoMeioDoDespachoNaoRodaEODestruirVemDepois) {
    auto eventos = std::make_unique<EventosPulse>();
    std::mutex trava;
    std::lock_guard g(trava);
    auto* a = eventos->api();
    Pipe p1, p2, p3;
    Contagem c;
    Par par{nullptr, &c};
    // O primeiro pronto solta o segundo, também pronto: o segundo não roda.
    a->io_new(a, p1.fd[0], PA_IO_EVENT_INPUT, solta_o_outro, &par);
    par.outro = a->io_new(a, p2.fd[0], PA_IO_EVENT_INPUT, ao_ler, &c);
    a->io_set_destroy(par.outro, destruido);
    auto* resta = a->io_new(a, p3.fd[0], PA_IO_EVENT_INPUT, ao_ler, &c);
    a->io_set_destroy(resta, destruido);
    p1.escrever();
    p2.escrever();
    EXPECT_EQ(eventos->iterar(false, trava), 1);
    EXPECT_EQ(c.descritor, 1);
    EXPECT_EQ(c.destruidos, 1);
    // Um descritor sem eventos pedidos não é olhado.
    a->io_enable(resta, PA_IO_EVENT_NULL);
    p3.escrever();
    EXPECT_EQ(eventos->iterar(false, trava), 0);
    // Os que sobram são destruídos com o laço.
    eventos.reset();
    EXPECT_EQ(c.destruidos, 2);
}

}  // namespace
