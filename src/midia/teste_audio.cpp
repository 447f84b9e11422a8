#include "midia/teste_audio.hpp"

#include "midia/captura_audio.hpp"
#include "midia/saida_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace brivo::midia {
namespace {

/// O teste do microfone é um só no processo. Cada início abre uma geração nova e cada thread
/// de medidor só mede enquanto a geração é a sua: uma thread solta (prazo vencido, ou a mais
/// velha de dois inícios) termina sozinha em vez de seguir com o microfone aberto escrevendo
/// o nível ao lado da nova. Trocar a geração acorda o medidor na hora (`geracao_cv`).
struct TesteMicrofone {
    std::atomic<std::uint64_t> geracao{0};
    std::atomic<std::uint32_t> nivel{0};
    std::mutex tarefa_m;
    std::thread tarefa;
    std::mutex vivas_m;
    std::condition_variable vivas_cv;
    unsigned vivas = 0;
    std::mutex geracao_m;
    std::condition_variable geracao_cv;

    void nova_geracao() {
        geracao.fetch_add(1);
        { std::lock_guard g(geracao_m); }
        geracao_cv.notify_all();
    }
    /// Troca `minha` pela seguinte, se ainda for a atual (um início mais novo pode já valer).
    void encerrar_geracao(std::uint64_t minha) {
        if (geracao.compare_exchange_strong(minha, minha + 1)) {
            { std::lock_guard g(geracao_m); }
            geracao_cv.notify_all();
        }
    }
};

TesteMicrofone& teste() {
    static TesteMicrofone t;
    return t;
}

/// Sem quadro nenhum por este tempo, o nível volta a zero.
constexpr auto espera_quadro = std::chrono::milliseconds(300);
constexpr auto periodo = std::chrono::milliseconds(20);

// O medidor serve o laço de áudio do microfone, como a mídia de uma chamada: um atendimento a
// cada 20 ms, e o nível é o do último quadro que chegou.
void medir_nivel_microfone(std::shared_ptr<PlataformaAudio> plataforma, std::optional<std::string> nome,
                           std::uint64_t minha, std::promise<nucleo::Resultado<void>> aberto) {
    auto& t = teste();
    auto sou_atual = [&] { return t.geracao.load(std::memory_order_relaxed) == minha; };
    {
        // O laço antes da captura: ela sai primeiro.
        auto laco = plataforma->criar_laco();
        auto captura = laco ? abrir_captura_audio(*plataforma, nome, laco.get())
                            : nucleo::Resultado<Captura>(nucleo::falha("Nenhum microfone disponível."));
        if (!captura) {
            aberto.set_value(nucleo::falha(std::move(captura.erro())));
        } else {
            aberto.set_value({});
            auto proximo = std::chrono::steady_clock::now();
            auto ultimo_quadro = proximo;
            for (;;) {
                proximo = std::max(proximo + periodo, std::chrono::steady_clock::now());
                {
                    std::unique_lock g(t.geracao_m);
                    if (t.geracao_cv.wait_until(g, proximo, [&] { return !sou_atual(); })) break;
                }
                laco->atender();
                std::optional<Quadro> quadro;
                while (auto q = captura->receptor.tentar_receber()) quadro = std::move(q);
                const auto agora = std::chrono::steady_clock::now();
                if (quadro) ultimo_quadro = agora;
                else if (agora - ultimo_quadro < espera_quadro) continue;
                if (sou_atual()) t.nivel.store(quadro ? nivel_quadro(*quadro) : 0, std::memory_order_relaxed);
            }
            if (sou_atual()) t.nivel.store(0, std::memory_order_relaxed);
        }
    }
    // A captura já foi solta; só agora a plataforma pode ir embora.
    plataforma.reset();
    std::lock_guard trava(t.vivas_m);
    --t.vivas;
    t.vivas_cv.notify_all();
}

}  // namespace

std::uint32_t nivel_quadro(const Quadro& quadro) {
    if (quadro.empty()) return 0;
    double soma = 0.0;
    for (std::int16_t s : quadro) soma += double(s) * double(s);
    double rms = std::sqrt(soma / double(quadro.size()));
    if (rms < 1.0) return 0;
    double x = ((20.0 * std::log10(rms / 32767.0) + 60.0) / 60.0) * 100.0;
    return static_cast<std::uint32_t>(std::clamp(x, 0.0, 100.0));
}

Quadro gerar_tom_de_teste() {
    constexpr int total = 4000;
    Quadro tom(total);
    for (int i = 0; i < total; ++i) {
        float subida = std::min(float(i) / 160.0f, 1.0f);
        float descida = std::min(float(total - i) / 400.0f, 1.0f);
        float envelope = std::min(subida, descida);
        float seno = std::sin((float(i) / 8000.0f) * 440.0f * 6.2831855f) * 0.28f;
        float valor = envelope * seno * 32767.0f;
        tom[i] = static_cast<std::int16_t>(std::clamp(valor, -32768.0f, 32767.0f));
    }
    return tom;
}

std::uint32_t nivel_microfone() { return teste().nivel.load(std::memory_order_relaxed); }

nucleo::Resultado<void> iniciar_teste_microfone(std::shared_ptr<PlataformaAudio> plataforma,
                                                std::optional<std::string> nome, std::chrono::milliseconds prazo) {
    auto& t = teste();
    parar_teste_microfone();
    std::uint64_t minha = t.geracao.fetch_add(1) + 1;
    std::promise<nucleo::Resultado<void>> aberto;
    auto relatorio = aberto.get_future();
    std::thread medidor;
    {
        std::lock_guard trava(t.vivas_m);
        ++t.vivas;
    }
    try {
        medidor = std::thread(medir_nivel_microfone, std::move(plataforma), std::move(nome), minha, std::move(aberto));
    } catch (const std::exception& e) {
        std::lock_guard trava(t.vivas_m);
        --t.vivas;
        t.encerrar_geracao(minha);
        return nucleo::falha(fmt::format("Não foi possível abrir o microfone: {}", e.what()));
    }

    auto soltar = [&] {
        // Só encerra a própria geração: um início mais novo já pode estar valendo.
        t.encerrar_geracao(minha);
        medidor.detach();
    };
    if (relatorio.wait_for(prazo) != std::future_status::ready) {
        soltar();
        return nucleo::falha("O microfone não respondeu a tempo.");
    }
    auto resultado = relatorio.get();
    if (!resultado) {
        soltar();
        return resultado;
    }
    std::lock_guard trava(t.tarefa_m);
    if (t.tarefa.joinable()) t.tarefa.detach();
    t.tarefa = std::move(medidor);
    return {};
}

void parar_teste_microfone() {
    auto& t = teste();
    t.nova_geracao();
    {
        std::lock_guard trava(t.tarefa_m);
        if (t.tarefa.joinable()) t.tarefa.join();
    }
    t.nivel.store(0, std::memory_order_relaxed);
}

bool aguardar_medidores(std::chrono::milliseconds prazo) {
    auto& t = teste();
    std::unique_lock trava(t.vivas_m);
    return t.vivas_cv.wait_for(trava, prazo, [&] { return t.vivas == 0; });
}

nucleo::Resultado<void> tocar_tom_de_teste(PlataformaAudio& plataforma, const std::optional<std::string>& nome) {
    // O tom inteiro (500 ms) é posto de uma vez: o limite da fila precisa caber nele.
    auto reprodutor = abrir_saida_audio(plataforma, nome, std::chrono::seconds(1));
    if (!reprodutor) return nucleo::falha(std::move(reprodutor.erro()));
    Quadro tom = gerar_tom_de_teste();
    for (std::size_t i = 0; i < tom.size(); i += amostras_por_quadro) {
        auto fim = std::min(tom.size(), i + amostras_por_quadro);
        (void)reprodutor->emissor.enviar(Quadro(tom.begin() + i, tom.begin() + fim));
    }
    // sleep_for retoma depois de uma interrupção até o tempo todo passar.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return {};
}

}  // namespace brivo::midia
