#include "midia/reabertura_audio.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace brivo::midia::detalhe {

namespace {

/// As threads de mídia de chamada ainda vivas no processo.
struct ThreadsVivas {
    std::mutex m;
    std::condition_variable cv;
    unsigned vivas = 0;
};

// Nunca destruído: a última coisa que uma thread de chamada faz é sair daqui, e ela pode ainda
// estar nisso quando o processo desmonta os estáticos.
ThreadsVivas& threads_vivas() {
    static auto* t = new ThreadsVivas;
    return *t;
}

}  // namespace

void thread_de_chamada_entrou() {
    auto& t = threads_vivas();
    std::lock_guard g(t.m);
    ++t.vivas;
}

void thread_de_chamada_saiu() {
    auto& t = threads_vivas();
    std::lock_guard g(t.m);
    if (--t.vivas == 0) t.cv.notify_all();
}

bool aguardar_threads_de_chamada(std::chrono::milliseconds prazo) {
    auto& t = threads_vivas();
    std::unique_lock trava(t.m);
    return t.cv.wait_for(trava, prazo, [&] { return t.vivas == 0; });
}

nucleo::Resultado<DispositivosAbertos> abrir_dispositivos(PlataformaAudio& audio, const Dispositivos& dispositivos) {
    // Sem laço não há servidor de som, e então também não haveria microfone.
    auto laco = audio.criar_laco();
    if (!laco) return nucleo::falha("Nenhum microfone disponível.");
    auto captura = abrir_captura_audio(audio, dispositivos.microfone, laco.get());
    if (!captura) return nucleo::falha(std::move(captura.erro()));
    auto saida = abrir_saida_audio(audio, dispositivos.alto_falante, atraso_maximo_saida, laco.get());
    if (!saida) return nucleo::falha(std::move(saida.erro()));
    return DispositivosAbertos{std::move(laco), std::move(*captura), std::move(*saida)};
}

std::shared_ptr<ReaberturaAudio> ReaberturaAudio::iniciar(std::shared_ptr<PlataformaAudio> audio,
                                                          Dispositivos dispositivos,
                                                          std::chrono::milliseconds intervalo,
                                                          std::chrono::milliseconds prazo) {
    auto r = std::make_shared<ReaberturaAudio>();
    thread_de_chamada_entrou();
    try {
        std::thread([r, audio = std::move(audio), dispositivos = std::move(dispositivos), intervalo, prazo]() mutable {
            pthread_setname_np(pthread_self(), "midia-reabrir");
            r->tentar(std::move(audio), dispositivos, intervalo, prazo);
            r.reset();
            thread_de_chamada_saiu();
        }).detach();
    } catch (const std::system_error&) {
        thread_de_chamada_saiu();
        return nullptr;
    }
    return r;
}

void ReaberturaAudio::tentar(std::shared_ptr<PlataformaAudio> audio, const Dispositivos& dispositivos,
                             std::chrono::milliseconds intervalo, std::chrono::milliseconds prazo) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        auto abertos = abrir_dispositivos(*audio, dispositivos);
        std::unique_lock trava(m_);
        if (abertos && !encerrada_) {
            abertos_ = std::move(*abertos);
            break;
        }
        // Aberto depois do fim da chamada: sai aqui mesmo, fora da trava (os fluxos antes do
        // laço e da plataforma).
        if (encerrada_) {
            trava.unlock();
            break;
        }
        if (cv_.wait_until(trava, std::min(limite, std::chrono::steady_clock::now() + intervalo),
                           [&] { return encerrada_; }))
            break;
        if (std::chrono::steady_clock::now() >= limite) {
            desistiu_ = true;
            break;
        }
    }
}

std::optional<DispositivosAbertos> ReaberturaAudio::pegar() {
    // A thread da reabertura só segura a trava por instantes, nunca enquanto abre.
    std::unique_lock trava(m_, std::try_to_lock);
    if (!trava || !abertos_) return std::nullopt;
    auto r = std::move(abertos_);
    abertos_.reset();
    return r;
}

bool ReaberturaAudio::desistiu() {
    std::unique_lock trava(m_, std::try_to_lock);
    return trava && desistiu_;
}

void ReaberturaAudio::encerrar() {
    std::optional<DispositivosAbertos> sobra;
    {
        std::lock_guard trava(m_);
        encerrada_ = true;
        sobra = std::move(abertos_);
        abertos_.reset();
    }
    cv_.notify_all();
}

}  // namespace brivo::midia::detalhe
