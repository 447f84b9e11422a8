// Os comandos de áudio da tela de configurações: a lista de dispositivos e os testes de
// microfone e de alto-falante. Os corpos ficam em midia/; aqui só os argumentos e o pool.
#include "app/areas_comandos.hpp"

#include "midia/dispositivos_audio.hpp"
#include "midia/teste_audio.hpp"
#include "nucleo/runtime.hpp"

#include <fmt/format.h>

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;
using nlohmann::ordered_json;

// Answers the audio commands of the settings screen by handing the chosen device name and the
// shared audio platform to midia. Starting and stopping the microphone test and playing the tone
// go through the runtime's blocking pool, and the coroutine is suspended meanwhile; listing
// devices and reading the level run directly on the dispatching thread. Without an audio platform
// the lists come back empty, while the two tests that open a device fail with a sentence.
ordered_json lista_json(const std::shared_ptr<midia::PlataformaAudio>& audio, midia::Direcao direcao) {
    ordered_json lista = ordered_json::array();
    if (!audio) return lista;
    for (auto& d : midia::listar_dispositivos(*audio, direcao)) {
        ordered_json item;
        item["nome"] = std::move(d.nome);
        item["padrao"] = d.padrao;
        lista.push_back(std::move(item));
    }
    return lista;
}

// The two lists are told apart by position alone: index 0 is capture and index 1 is playback. One
// microphone and no speaker gives [[{"nome":"Mic","padrao":true}],[]], so swapping the two pushes
// would swap their meaning.
Resposta tui_dispositivos(Chamada& chamada) {
    const auto& audio = chamada.servicos().audio;
    ordered_json resposta = ordered_json::array();
    resposta.push_back(lista_json(audio, midia::Direcao::captura));
    resposta.push_back(lista_json(audio, midia::Direcao::reproducao));
    return resposta;
}

asio::awaitable<Resposta> audio_teste_microfone(Chamada& chamada) {
    auto nome = chamada.argumento<std::optional<std::string>>("nome");
    if (!nome) co_return falha(std::move(nome.erro()));
    auto audio = chamada.servicos().audio;
    if (!audio) co_return falha("Nenhum microfone disponível.");
    // The lambda runs on a pool thread, so it owns what it uses: a copy of the shared_ptr and the
    // name, which is an empty optional when the page sent none or null.
    auto iniciar = [audio, nome = std::move(*nome)] { return midia::iniciar_teste_microfone(audio, nome); };
    nucleo::Resultado<void> iniciado;
    try {
        // Failure arrives in two ways: an exception gets the prefix below, while a failed
        // Resultado is answered with its own text. The result is declared outside the try so that
        // it can be tested afterwards.
        iniciado = co_await nucleo::executar_bloqueante(chamada.ambiente().runtime.pool_bloqueio(), std::move(iniciar));
    } catch (const std::exception& e) {
        co_return falha(fmt::format("Não foi possível abrir o microfone: {}", e.what()));
    }
    if (!iniciado) co_return falha(iniciado.erro());
    co_return nullptr;
}

Resposta audio_teste_nivel(Chamada&) { return midia::nivel_microfone(); }

// Stopping is answered with null even when the pool or the stop itself throws, so the page has no
// failure to handle beyond the dispatch.
asio::awaitable<Resposta> audio_teste_parar(Chamada& chamada) {
    auto parar = [] { midia::parar_teste_microfone(); };
    try {
        co_await nucleo::executar_bloqueante(chamada.ambiente().runtime.pool_bloqueio(), std::move(parar));
    } catch (...) {
    }
    co_return nullptr;
}

asio::awaitable<Resposta> audio_testar_saida(Chamada& chamada) {
    auto nome = chamada.argumento<std::optional<std::string>>("nome");
    if (!nome) co_return falha(std::move(nome.erro()));
    auto audio = chamada.servicos().audio;
    if (!audio) co_return falha("Nenhuma saída de áudio disponível.");
    // midia receives a plain reference to the platform; the shared_ptr captured here keeps that
    // object alive until the tone function returns.
    auto tocar = [audio, nome = std::move(*nome)] { return midia::tocar_tom_de_teste(*audio, nome); };
    nucleo::Resultado<void> tocado;
    try {
        tocado = co_await nucleo::executar_bloqueante(chamada.ambiente().runtime.pool_bloqueio(), std::move(tocar));
    } catch (const std::exception& e) {
        co_return falha(fmt::format("Não foi possível abrir o alto-falante: {}", e.what()));
    }
    if (!tocado) co_return falha(tocado.erro());
    co_return nullptr;
}

const std::array<DefinicaoComando, 5> definicoes = {{
    {"tui_dispositivos", tui_dispositivos},
    {"audio_teste_microfone", audio_teste_microfone},
    {"audio_teste_nivel", audio_teste_nivel},
    {"audio_teste_parar", audio_teste_parar},
    {"audio_testar_saida", audio_testar_saida},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_audio() { return definicoes; }

}  // namespace brivo::app
