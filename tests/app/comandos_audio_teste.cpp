// Os comandos de áudio pelo despachante, com a plataforma de áudio falsa nos serviços.
#include "app/despachante.hpp"
#include "nucleo/runtime.hpp"

#include "apoio/plataforma_audio_falsa.hpp"

#include <gtest/gtest.h>

#include <future>

namespace brivo::app {
namespace {

using midia::Direcao;

// The test and the ambiente share the same fake platform, so a test can change the device lists
// between two commands and see the effect in the next answer.
struct ComAudioFalso : ::testing::Test {
    nucleo::Runtime runtime{1, 1};
    std::shared_ptr<testes::PlataformaAudioFalsa> audio = testes::PlataformaAudioFalsa::com_padroes();
    Ambiente ambiente{runtime, nullptr, {.audio = audio}};

    // Turns the callback into a plain return value: the Resolvedor fulfils the promise and the
    // test thread waits on its future. `args` must be valid JSON, since the parsed value is
    // dereferenced at once.
    std::string invocar(std::string nome, const char* args = "{}") {
        auto valor = nucleo::json::ler(args);
        std::promise<Resposta> promessa;
        auto futuro = promessa.get_future();
        despachar_comando_ipc(ambiente, Invocacao{std::move(nome), std::move(*valor)},
                              Resolvedor([&](Resposta r) { promessa.set_value(std::move(r)); }));
        // The limit turns a command that never answers into a failed comparison instead of a test
        // that hangs.
        if (futuro.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "sem resposta";
        auto r = futuro.get();
        return r.ok() ? r.valor().dump() : "erro: " + r.erro();
    }
};

TEST_F(ComAudioFalso, DispositivosSemMicrofoneAindaListaAsSaidas) {
    EXPECT_EQ(invocar("tui_dispositivos"),
              R"([[{"nome":"Microfone interno","padrao":true}],[{"nome":"Alto-falantes","padrao":true}]])");
    // Index 0 is the capture side: clearing it empties the first list of the answer and leaves the
    // second.
    audio->lista[0].clear();
    audio->padrao[0] = std::nullopt;
    EXPECT_EQ(invocar("tui_dispositivos"), R"([[],[{"nome":"Alto-falantes","padrao":true}]])");
    // A blank name selects no device and there is no default left, hence the error. Reading the
    // level and stopping still work with no microphone test running.
    EXPECT_EQ(invocar("audio_teste_microfone", R"({"nome":"  "})"), "erro: Nenhum microfone disponível.");
    EXPECT_EQ(invocar("audio_teste_nivel"), "0");
    EXPECT_EQ(invocar("audio_teste_parar"), "null");
    EXPECT_EQ(invocar("audio_teste_nivel"), "0");
}

TEST_F(ComAudioFalso, TesteDoMicrofoneAbreOEscolhidoOuOPadrao) {
    audio->lista[0].push_back(testes::DispositivoFalso({"usb", "USB"}));
    EXPECT_EQ(invocar("audio_teste_microfone", R"({"nome":"USB"})"), "null");
    EXPECT_EQ(audio->ultimo_aberto(Direcao::captura), "usb");
    // An unknown name falls back to the default, whose id is "mic". The USB test was not stopped
    // first, so one live device below means that opening the second released the first.
    EXPECT_EQ(invocar("audio_teste_microfone", R"({"nome":"Inexistente"})"), "null");
    EXPECT_EQ(audio->ultimo_aberto(Direcao::captura), "mic");
    EXPECT_EQ(audio->vivos(), 1u);
    EXPECT_EQ(invocar("audio_teste_parar"), "null");
    EXPECT_EQ(audio->vivos(), 0u);
}

TEST(ComandosAudio, SemPlataformaDeAudio) {
    nucleo::Runtime runtime{1, 1};
    // No services are passed, so there is no audio platform: the command answers with two empty
    // lists, not with an error.
    Ambiente ambiente{runtime, nullptr};
    std::promise<Resposta> promessa;
    auto futuro = promessa.get_future();
    despachar_comando_ipc(ambiente, Invocacao{"tui_dispositivos", nucleo::json::Valor(nucleo::json::Valor::Objeto{})},
                          Resolvedor([&](Resposta r) { promessa.set_value(std::move(r)); }));
    EXPECT_EQ(futuro.get().valor().dump(), "[[],[]]");
}

}  // namespace
}  // namespace brivo::app
