// Captura, reprodução e testes de áudio contra o PulseAudio dos testes: um tom tocado em
// mic_virtual chega pelo Microfone_virtual, e o que a mídia toca sai no monitor do
// Alto-falante_virtual.
#include "midia/captura_audio.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/saida_audio.hpp"
#include "midia/teste_audio.hpp"
#include "plataforma/audio_pulse.hpp"

#include "apoio/carga_cpu.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace brivo::midia {
namespace {

using namespace std::chrono_literals;
using testes::ProcessoFilho;

struct ComPulse : ::testing::Test {
    std::shared_ptr<plataforma::AudioPulse> pulse = std::make_shared<plataforma::AudioPulse>("Brivo Tui testes");
    testes::PastaTemporaria pasta;

    /// Os quadros capturados enquanto um tom de 1 kHz a meia escala, na taxa do microfone (que
    /// precisa ser `taxa`), toca em `sink`.
    std::vector<Quadro> capturar_tom(const std::string& microfone, const std::string& sink, std::uint32_t taxa) {
        auto dispositivo = buscar_dispositivo(*pulse, microfone, Direcao::captura);
        EXPECT_EQ(dispositivo ? dispositivo->nome : std::nullopt, microfone);
        if (!dispositivo) return {};
        auto config = pulse->configuracao_padrao(*dispositivo, Direcao::captura);
        EXPECT_EQ(config.ok() ? config->taxa : 0u, taxa);
        auto captura = abrir_captura_audio(*pulse, microfone);
        EXPECT_TRUE(captura.ok()) << captura.erro();
        if (!captura) return {};
        auto tocando = testes::tocar_no_sink(pasta.caminho, sink, testes::gerar_seno(1000, taxa, 0.5, 1200ms), taxa);
        std::vector<Quadro> quadros;
        auto fim = std::chrono::steady_clock::now() + 2500ms;
        while (std::chrono::steady_clock::now() < fim) {
            if (auto q = captura->receptor.receber_bloqueante(200ms)) quadros.push_back(std::move(*q));
        }
        EXPECT_TRUE(tocando->aguardar(5s));
        return quadros;
    }

    void conferir_tom(const std::vector<Quadro>& quadros) {
        ASSERT_FALSE(quadros.empty());
        std::vector<std::int16_t> tudo;
        for (const auto& q : quadros) {
            EXPECT_EQ(q.size(), 160u);
            tudo.insert(tudo.end(), q.begin(), q.end());
        }
        auto sinal = testes::trecho_com_sinal(tudo, 8000, 3000);
        ASSERT_GE(sinal.size(), 8000u / 2) << "menos de meio segundo de tom";
        // Longe das bordas, onde o filtro ainda sobe e desce.
        std::vector<std::int16_t> meio(sinal.begin() + 800, sinal.end() - 800);
        EXPECT_NEAR(testes::frequencia(meio, 8000), 1000.0, 10.0);
        EXPECT_EQ(testes::blocos_fora_da_frequencia(meio, 8000, 1000.0), 0u);
        EXPECT_NEAR(testes::rms(meio), 0.5 * 32767 / std::sqrt(2.0), 0.1 * 11585);
    }
};

TEST_F(ComPulse, ListaOsDispositivosVirtuaisComOPadraoMarcado) {
    auto entradas = listar_dispositivos(*pulse, Direcao::captura);
    auto saidas = listar_dispositivos(*pulse, Direcao::reproducao);
    auto achar = [](const std::vector<DispositivoAudio>& l, std::string_view nome) -> const DispositivoAudio* {
        for (const auto& d : l)
            if (d.nome == nome) return &d;
        return nullptr;
    };
    ASSERT_NE(achar(entradas, "Microfone_virtual"), nullptr);
    EXPECT_TRUE(achar(entradas, "Microfone_virtual")->padrao);
    ASSERT_NE(achar(saidas, "Alto-falante_virtual"), nullptr);
    EXPECT_TRUE(achar(saidas, "Alto-falante_virtual")->padrao);
    // Monitores não são microfones.
    for (const auto& d : entradas) EXPECT_EQ(d.nome.find("Monitor"), std::string::npos) << d.nome;
}

TEST_F(ComPulse, TomChegaEmQuadrosDe20msA8kHzDeUmMicrofoneA48kHz) {
    conferir_tom(capturar_tom("Microfone_virtual", "mic_virtual", 48000));
}

TEST_F(ComPulse, TomChegaEmQuadrosDe20msA8kHzDeUmMicrofoneA44100Hz) {
    testes::ModuloPulse sink("module-null-sink sink_name=mic44 rate=44100 channels=1");
    testes::ModuloPulse fonte(
        "module-remap-source source_name=microfone44 master=mic44.monitor "
        "source_properties=device.description=Microfone_44k");
    ASSERT_TRUE(sink.ok() && fonte.ok());
    // Um sink ocioso anda em blocos de 2 s; um fluxo preso a ele mantém o ritmo de 20 ms.
    ProcessoFilho ritmo({"pacat", "--playback", "--raw", "--latency-msec=10", "-d", "mic44", "/dev/zero"});
    std::this_thread::sleep_for(300ms);
    conferir_tom(capturar_tom("Microfone_44k", "mic44", 44100));
}

TEST_F(ComPulse, QuadrosTocadosSaemNoAltoFalanteNaTaxaDoDispositivo) {
    auto saida = abrir_saida_audio(*pulse, "Alto-falante_virtual");
    ASSERT_TRUE(saida.ok()) << saida.erro();
    auto estereo = testes::gravar_alto_falante(pasta.caminho, 2, [&] {
        auto tom = testes::gerar_seno(1000, 8000, 0.5, 1000ms);
        // Como a recepção de uma chamada: um quadro a cada 20 ms, com 60 ms de folga na frente
        // para o atraso de agendamento de uma máquina ocupada não virar buraco.
        auto proximo = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < tom.size(); i += 160) {
            EXPECT_TRUE(saida->emissor.enviar(Quadro(tom.begin() + i, tom.begin() + i + 160)));
            if (i >= 2 * 160) {
                proximo += 20ms;
                std::this_thread::sleep_until(proximo);
            }
        }
        std::this_thread::sleep_for(100ms);
    });
    std::vector<std::int16_t> esquerdo, direito;
    for (std::size_t i = 0; i + 1 < estereo.size(); i += 2) {
        esquerdo.push_back(estereo[i]);
        direito.push_back(estereo[i + 1]);
    }
    EXPECT_EQ(esquerdo, direito);
    auto sinal = testes::trecho_com_sinal(esquerdo, 48000, 3000);
    ASSERT_GE(sinal.size(), 48000u * 8 / 10);
    std::vector<std::int16_t> meio(sinal.begin() + 4800, sinal.end() - 4800);
    EXPECT_NEAR(testes::frequencia(meio, 48000), 1000.0, 10.0);
    EXPECT_EQ(testes::blocos_fora_da_frequencia(meio, 48000, 1000.0), 0u);
    EXPECT_NEAR(testes::rms(meio), 11585, 0.1 * 11585);
}

TEST_F(ComPulse, MedidorDoMicrofoneSobeComOTomEZeraAoParar) {
    ASSERT_TRUE(iniciar_teste_microfone(pulse, "Microfone_virtual").ok());
    auto tocando =
        testes::tocar_no_sink(pasta.caminho, "mic_virtual", testes::gerar_seno(1000, 48000, 0.5, 1500ms), 48000);
    std::uint32_t maior = 0;
    auto fim = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < fim && maior == 0) {
        maior = std::max(maior, nivel_microfone());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(maior, 0u);
    parar_teste_microfone();
    EXPECT_EQ(nivel_microfone(), 0u);
    tocando->aguardar(5s);
}

TEST_F(ComPulse, TomDeTesteDe440HzNoAltoFalanteDepoisDe700ms) {
    auto gravado = testes::gravar_alto_falante(pasta.caminho, 1, [&] {
        auto inicio = std::chrono::steady_clock::now();
        auto tocado = tocar_tom_de_teste(*pulse, std::nullopt);
        EXPECT_GE(std::chrono::steady_clock::now() - inicio, 700ms);
        EXPECT_TRUE(tocado.ok()) << tocado.erro();
    });
    auto sinal = testes::trecho_com_sinal(gravado, 48000, 1000);
    ASSERT_GE(sinal.size(), 48000u * 4 / 10);
    EXPECT_NEAR(testes::frequencia(sinal, 48000), 440.0, 5.0);
    std::vector<std::int16_t> meio(sinal.begin() + 960 * 2, sinal.end() - 960 * 3);
    EXPECT_EQ(testes::blocos_fora_da_frequencia(meio, 48000, 440.0), 0u);
    auto [menor, maior] = std::minmax_element(sinal.begin(), sinal.end());
    EXPECT_NEAR(*maior, 9174, 600);
    EXPECT_NEAR(*menor, -9174, 600);
}

/// Como o tique da chamada anda num caso de `ReproducaoNumLacoServido`.
struct RitmoDoTique {
    const char* nome;
    /// Entre dois quadros; o dispositivo toca um a cada 20 ms.
    std::chrono::microseconds periodo;
    /// O dobro dos núcleos do teste em laços ocupados enquanto o tom toca.
    bool carga;
    /// O que a reprodução pode aparar enquanto o tom toca, em ms.
    double aparado_min_ms, aparado_max_ms;
    /// Quadros a mais que a reprodução pode pedir enquanto o tom toca.
    std::size_t recargas_min, recargas_max;
};

void PrintTo(const RitmoDoTique& ritmo, std::ostream* saida) { *saida << ritmo.nome; }

class ReproducaoNumLacoServido : public ComPulse, public ::testing::WithParamInterface<RitmoDoTique> {};

// A reprodução da chamada, sem a rede: a thread do tique (em tempo real, como a da chamada pelo
// RealtimeKit) põe um quadro do tom na fila e abastece o laço servido a cada prazo. Antes do
// tom, um pouco de silêncio no mesmo ritmo deixa a fila do servidor assentar (o que se apara
// ali é silêncio). Só a fila medida acima do alvo apara: o servidor ocupado (com a máquina
// tomada ele pede atrasado) não corta o tom, e a fila que a deriva de um dispositivo mais lento
// que o tique faz crescer volta ao alvo, com cada amostra jogada fora contada. A de um
// dispositivo mais rápido, que desceria até o alto-falante ficar sem som, volta com quadros a
// mais do tom, que a reprodução pede e a thread do tique dá na hora, como a da chamada.
TEST_P(ReproducaoNumLacoServido, SoAFilaAcimaDoAlvoApara) {
    const auto& ritmo = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "a thread do tique precisa de tempo real";
#if defined(__SANITIZE_THREAD__)
    // Instrumentado, o tique atrasa além da fila com a máquina tomada: o aparo que se vê ali é
    // o de buracos de verdade.
    if (ritmo.carga) GTEST_SKIP() << "com a máquina tomada, o tique sob o ThreadSanitizer perde o ritmo";
#endif
    auto laco = pulse->criar_laco();
    ASSERT_TRUE(laco);
    auto saida = abrir_saida_audio(*pulse, "Alto-falante_virtual", atraso_maximo_saida, laco.get());
    ASSERT_TRUE(saida.ok()) << saida.erro();

    // 500 Hz: dez ciclos inteiros por bloco de 20 ms, puro em qualquer fase.
    const auto tom = testes::gerar_seno(500, 8000, 0.5, 2000ms);
    const auto gravado = pasta.caminho / "alto.raw";
    testes::ProcessoFilho gravador({"parecord", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                                    "--latency-msec=20", "-d", "alto_virtual.monitor", gravado.string()});
    std::uint64_t aparadas_antes = 0, aparadas_depois = 0;
    std::size_t recargas = 0;
    std::optional<testes::CargaCpu> carga;
    std::thread tique([&] {
        const sched_param p{.sched_priority = 5};
        ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_RR, &p), 0);
        auto prazo = std::chrono::steady_clock::now();
        // Toca `quadros` quadros, do tom ou de silêncio, um a cada `periodo`; um tique que acorda
        // atrasado toca de uma vez os que venceram, como a grade da chamada.
        auto tocar = [&](std::size_t quadros, std::chrono::microseconds periodo, bool com_tom) {
            for (std::size_t tocados = 0; tocados < quadros;) {
                std::this_thread::sleep_until(prazo);
                const auto agora = std::chrono::steady_clock::now();
                const auto proximo = [&] {
                    Quadro q(160, 0);
                    if (com_tom) std::copy_n(tom.begin() + static_cast<std::ptrdiff_t>(tocados * 160), 160, q.begin());
                    ++tocados;
                    saida->emissor.enviar(std::move(q));
                };
                for (; prazo <= agora && tocados < quadros; prazo += periodo) {
                    proximo();
                    if (!laco->abastecer()) continue;
                    if (com_tom) ++recargas;
                    if (tocados < quadros) proximo();
                    (void)laco->abastecer();
                }
            }
        };
        tocar(30, 20ms, false);
        aparadas_antes = saida->aparadas();
        tocar(tom.size() / 160, ritmo.periodo, true);
        aparadas_depois = saida->aparadas();
        tocar(15, 20ms, false);
    });
    if (ritmo.carga) {
        // Os fork() da carga param a memória do processo por um instante: antes do tom.
        std::this_thread::sleep_for(200ms);
        carga.emplace(2 * testes::nucleos_disponiveis());
    }
    tique.join();
    carga.reset();
    gravador.interromper();

    const double aparado_ms = static_cast<double>(aparadas_depois - aparadas_antes) / 8.0;
    std::printf("[aparo] %.1f ms aparados, %zu quadros a mais\n", aparado_ms, recargas);
    EXPECT_GE(aparado_ms, ritmo.aparado_min_ms);
    EXPECT_LE(aparado_ms, ritmo.aparado_max_ms);
    EXPECT_GE(recargas, ritmo.recargas_min);
    EXPECT_LE(recargas, ritmo.recargas_max);
    const auto no_alto = testes::trecho_com_sinal(testes::ler_s16(gravado), 8000, 3000);
    ASSERT_GE(no_alto.size(), 8000u * 18 / 10) << "menos de 1,8 s do tom no alto-falante virtual";
    // As bordas do trecho são meio bloco de tom e meio de silêncio.
    const auto impuros = teste::blocos_impuros(teste::em_float(no_alto, 160, no_alto.size() - 320), 500);
    // Cada aparo é um salto de fase: até dois blocos. E um buraco só (a falta e o salto na
    // volta): numa máquina dividida, uma parada dela (até uma thread de tempo real perde a CPU
    // para o hipervisor) deixa o dispositivo sem som por um instante, sem aparo nenhum.
    const auto aparos = static_cast<std::size_t>(std::ceil(aparado_ms / 10.0));
    const auto blocos = no_alto.size() / 160;
    std::string onde;
    for (std::size_t i = 0; i < impuros.size() && i < 20; ++i) onde += fmt::format(" {:.2f}", impuros[i] * 0.02);
    EXPECT_LE(impuros.size(), 2 + 2 * aparos)
        << impuros.size() << " de " << blocos << " blocos de 20 ms sem o tom puro (em s:" << onde << "); aparados "
        << aparado_ms << " ms, " << recargas << " quadros a mais";
}

INSTANTIATE_TEST_SUITE_P(
    Ritmos, ReproducaoNumLacoServido,
    ::testing::Values(
        // Um aparo só, pelo buraco de uma parada da máquina que passe da folga; um quadro a mais
        // só, pela fila que uma parada esvaziou.
        RitmoDoTique{"no_ritmo_do_dispositivo", 20ms, false, 0, 10, 0, 1},
        // Com a máquina tomada, uma parada do hipervisor maior pode deixar a fila em pé acima do
        // alvo por janelas inteiras: ela sai de uma vez (até 100 ms), e é o que deve acontecer.
        RitmoDoTique{"maquina_tomada", 20ms, true, 0, 110, 0, 1},
        // 6 % mais rápido que o dispositivo: a fila cresce 120 ms em 2 s e passa da folga em
        // meio segundo, mesmo começando abaixo do alvo; a janela em que ela fica meio quadro além
        // da folga apara o excesso inteiro, e não só meio quadro (que deixaria uns 80 ms em pé).
        RitmoDoTique{"seis_por_cento_mais_rapido", 18800us, false, 50, 120, 0, 1},
        // 2 % mais lento: a fila desce 40 ms em 2 s e volta com quadros de 20 ms a mais.
        RitmoDoTique{"dois_por_cento_mais_lento", 20400us, false, 0, 10, 1, 4}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(SemServidor, SemMicrofoneNemSaidaENaoQuebra) {
    ::setenv("PULSE_SERVER", "unix:/nao/existe/pulse", 1);
    plataforma::AudioPulse pulse("Brivo Tui testes");
    EXPECT_TRUE(listar_dispositivos(pulse, Direcao::captura).empty());
    EXPECT_TRUE(listar_dispositivos(pulse, Direcao::reproducao).empty());
    auto captura = abrir_captura_audio(pulse, std::nullopt);
    ASSERT_FALSE(captura.ok());
    EXPECT_EQ(captura.erro(), "Nenhum microfone disponível.");
    auto saida = abrir_saida_audio(pulse, "Alto-falante_virtual");
    ASSERT_FALSE(saida.ok());
    EXPECT_EQ(saida.erro(), "Nenhuma saída de áudio disponível.");
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace brivo::midia
