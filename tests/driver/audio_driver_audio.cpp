// Os comandos de áudio pelo driver, contra o PulseAudio dos testes.
#include "processo_driver.hpp"

#include "apoio/pasta_temporaria.hpp"
#include "apoio/som_virtual.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace brivo::testes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The driver is declared after pasta because its stderr file lives there; members are destroyed in
// reverse order, so the process is gone before the folder object. The empty map leaves the
// inherited environment unchanged.
struct AudioPeloDriver : ::testing::Test {
    PastaTemporaria pasta;
    std::unique_ptr<ProcessoDriver> driver =
        std::make_unique<ProcessoDriver>(std::vector<std::string>{}, std::map<std::string, std::optional<std::string>>{},
                                         (pasta.caminho / "stderr.txt").string());
};

TEST_F(AudioPeloDriver, DispositivosListaOsVirtuaisComOPadraoMarcado) {
    auto resposta = driver->pedir(1, "tui_dispositivos")["ok"];
    ASSERT_TRUE(resposta.is_array()) << resposta;
    // The answer is a pair of lists: microphones first, outputs second.
    ASSERT_EQ(resposta.size(), 2u);
    // Returns nothing when the name is absent, which keeps "not listed" apart from "listed but not
    // the default".
    auto marcado = [](const json& lista, const std::string& nome) -> std::optional<bool> {
        for (const auto& d : lista) {
            EXPECT_EQ(d.size(), 2u);
            EXPECT_EQ(d.begin().key(), "nome");
            if (d["nome"] == nome) return d["padrao"].get<bool>();
        }
        return std::nullopt;
    };
    EXPECT_EQ(marcado(resposta[0], "Microfone_virtual"), true) << resposta;
    EXPECT_EQ(marcado(resposta[1], "Alto-falante_virtual"), true) << resposta;
    EXPECT_FALSE(marcado(resposta[0], "Alto-falante_virtual").has_value());
}

TEST_F(AudioPeloDriver, MedidorSobeComOTomEVoltaAZeroAoParar) {
    EXPECT_EQ(driver->pedir(1, "audio_teste_nivel")["ok"], 0);
    ASSERT_EQ(driver->pedir(2, "audio_teste_microfone", {{"nome", "Microfone_virtual"}}), (json{{"id", 2}, {"ok", nullptr}}));
    auto tocando = tocar_no_sink(pasta.caminho, "mic_virtual", gerar_seno(1000, 48000, 0.5, 1500ms), 48000);
    int maior = 0;
    auto fim = std::chrono::steady_clock::now() + 3s;
    // Stops at the first level above zero. With 40 ms between requests, 3 s allows about 75 of
    // them, so the ids stay well below the 1000 used afterwards.
    for (int id = 3; std::chrono::steady_clock::now() < fim && maior == 0; ++id) {
        maior = std::max(maior, driver->pedir(id, "audio_teste_nivel")["ok"].get<int>());
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_GT(maior, 0);
    EXPECT_EQ(driver->pedir(1000, "audio_teste_parar")["ok"], nullptr);
    EXPECT_EQ(driver->pedir(1001, "audio_teste_nivel")["ok"], 0);
    tocando->aguardar(5s);
}

TEST_F(AudioPeloDriver, TomDeTesteTocaNoAltoFalanteERespondeDepoisDoTom) {
    // The command runs inside the recording, so the whole tone is caught.
    auto gravado = gravar_alto_falante(pasta.caminho, 1, [&] {
        auto inicio = std::chrono::steady_clock::now();
        EXPECT_EQ(driver->pedir(1, "audio_testar_saida", {{"nome", nullptr}})["ok"], nullptr);
        EXPECT_GE(std::chrono::steady_clock::now() - inicio, 700ms);
    });
    auto sinal = trecho_com_sinal(gravado, 48000, 1000);
    // 48000 * 4 / 10 is 19200 samples, or 400 ms of sound at 48000 Hz, enough to measure the
    // frequency within 5 Hz.
    ASSERT_GE(sinal.size(), 48000u * 4 / 10);
    EXPECT_NEAR(frequencia(sinal, 48000), 440.0, 5.0);
}

}  // namespace
}  // namespace brivo::testes
