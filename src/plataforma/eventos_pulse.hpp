#pragma once
// Os eventos que a libpulse pede a um laço (descritores, tempos e adiados) para uma conexão que a
// thread de quem a usa serve quando quer. O pa_mainloop da libpulse acorda a si mesmo por um pipe
// a cada evento adiado ligado (cada pacote que a conexão tem a mandar): escrita, leitura e mais um
// poll por vez, o grosso das chamadas ao sistema de uma chamada. Aqui ninguém dorme no poll entre
// um atendimento e outro, então não há quem acordar.

#include <pulse/mainloop-api.h>

#include <memory>
#include <mutex>

namespace brivo::plataforma {

class EventosPulse {
public:
    EventosPulse();
    ~EventosPulse();
    EventosPulse(const EventosPulse&) = delete;
    EventosPulse& operator=(const EventosPulse&) = delete;

    pa_mainloop_api* api();

    /// Uma volta, com `trava` tomada: olha os descritores e despacha os adiados ligados, os
    /// tempos vencidos e os descritores prontos. Com `bloquear` e nenhum adiado ligado, espera
    /// um descritor ou o próximo tempo, soltando `trava` enquanto espera. Devolve quantos
    /// eventos despachou.
    int iterar(bool bloquear, std::mutex& trava);
    /// Só os adiados ligados, sem olhar os descritores. Devolve quantos despachou.
    int despachar_adiados();

    struct Estado;

private:
    std::unique_ptr<Estado> estado_;
};

}  // namespace brivo::plataforma
