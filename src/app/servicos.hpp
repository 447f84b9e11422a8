#pragma once
// Os serviços da plataforma como o núcleo os alcança: montados uma vez no main (Secret Service,
// PulseAudio, bandeja, autostart XDG, relógio do sistema) e levados no ambiente dos comandos;
// os testes de unidade entregam falsos do mesmo jeito.

#include <chrono>
#include <functional>
#include <memory>

namespace brivo::api {
class Chaveiro;
}
namespace brivo::midia {
class PlataformaAudio;
}

namespace brivo::app {

class Bandeja;
class InicioAutomatico;

struct Servicos {
    /// Nulo: a entrada funciona, mas a sessão do painel não é salva.
    std::shared_ptr<api::Chaveiro> chaveiro = nullptr;
    /// Nulo: nenhum dispositivo de áudio.
    std::shared_ptr<midia::PlataformaAudio> audio = nullptr;
    /// O ícone da bandeja, depois que ele existe; nulo antes disso e no driver sem janela.
    /// Lido e trocado só na thread principal.
    Bandeja* bandeja = nullptr;
    InicioAutomatico* inicio_automatico = nullptr;
    /// O relógio de parede.
    std::function<std::chrono::system_clock::time_point()> agora = [] { return std::chrono::system_clock::now(); };
};

}  // namespace brivo::app
