#pragma once
// Interno da mídia da chamada (incluído só por midia_chamada.cpp e sessao_rtp.cpp): abrir o
// microfone e o alto-falante de uma chamada num laço de áudio novo, na partida e de novo quando o
// servidor de som cai no meio dela; e a conta das threads da mídia de chamada, que o fim do
// processo espera.

#include "midia/captura_audio.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/plataforma_audio.hpp"
#include "midia/saida_audio.hpp"
#include "nucleo/resultado.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace brivo::midia::detalhe {

/// O microfone e o alto-falante abertos, e o laço de áudio em que os dois andam. Nesta ordem,
/// para os fluxos saírem antes do laço.
struct DispositivosAbertos {
    std::shared_ptr<LacoAudio> laco;
    Captura captura;
    Reprodutor reprodutor;
};

/// Um laço novo e, nele, o microfone e o alto-falante de `dispositivos`. Bloqueia o quanto o
/// servidor de som levar. Falha com as frases de `abrir_captura_audio` e `abrir_saida_audio`.
nucleo::Resultado<DispositivosAbertos> abrir_dispositivos(PlataformaAudio& audio, const Dispositivos& dispositivos);

/// As threads da mídia de chamada vivas no processo: a de cada laço e a de cada reabertura.
void thread_de_chamada_entrou();
void thread_de_chamada_saiu();
bool aguardar_threads_de_chamada(std::chrono::milliseconds prazo);

/// A reabertura dos dispositivos de uma chamada cujo servidor de som caiu, numa thread própria
/// ("midia-reabrir"): a thread da chamada segue mandando o RTP enquanto isso, e um servidor que
/// demora a responder (ou que voltou travado) não a segura. Uma tentativa na hora e outra a cada
/// `intervalo`, até abrir ou até `prazo`. A thread da chamada pega o que ela abriu a cada tique.
class ReaberturaAudio {
public:
    /// Nulo quando nem a thread pôde ser criada.
    static std::shared_ptr<ReaberturaAudio> iniciar(std::shared_ptr<PlataformaAudio> audio, Dispositivos dispositivos,
                                                    std::chrono::milliseconds intervalo,
                                                    std::chrono::milliseconds prazo);

    /// Sem esperar: os dispositivos reabertos, quando já estão (uma vez).
    std::optional<DispositivosAbertos> pegar();
    /// O prazo passou sem o servidor voltar: a thread parou de tentar.
    bool desistiu();
    /// Ninguém mais quer os dispositivos: a thread para na próxima espera, e o que ela ainda
    /// abrir ela mesma solta.
    void encerrar();

private:
    void tentar(std::shared_ptr<PlataformaAudio> audio, const Dispositivos& dispositivos,
                std::chrono::milliseconds intervalo, std::chrono::milliseconds prazo);

    std::mutex m_;
    std::condition_variable cv_;
    bool encerrada_ = false;
    bool desistiu_ = false;
    std::optional<DispositivosAbertos> abertos_;
};

}  // namespace brivo::midia::detalhe
