// A mídia de uma chamada contra um telefone de verdade (baresip) em 127.0.0.1: o tom do nosso
// microfone chega a ele, o tom dele chega ao nosso alto-falante, os dígitos chegam como eventos
// RFC 4733 que ele reconhece, e um intruso em outro IP não toca.

#include "midia/midia_chamada.hpp"

#include "apoio/baresip.hpp"
#include "apoio/plataforma_audio_falsa.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "midia/porta_rtp.hpp"
#include "midia/rtp_pacote.hpp"
#include "midia/g711.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <future>
#include <thread>

using namespace brivo;
using namespace brivo::midia;
using namespace std::chrono_literals;
using namespace brivo::teste;
namespace fs = std::filesystem;

namespace {

constexpr ConfiguracaoFluxo mono_8k{8000, 1, FormatoAmostra::F32};

}  // namespace

TEST(MidiaChamadaPares, AudioDosDoisLadosDigitosEIntrusoContraBaresip) {
    asio::io_context ctx;
    auto guarda = asio::make_work_guard(ctx);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ctx.run(); });

    const auto dir = teste::diretorio_de_par("midia");
    escrever_wav(dir / "tom440.wav", testes::gerar_seno(440, 8000, 0.5, 30s));
    teste::Baresip baresip(dir / "tom440.wav");

    const auto lo = asio::ip::make_address("127.0.0.1");
    auto porta = abrir_porta_rtp(ctx.get_executor(), lo, lo);
    ASSERT_TRUE(porta.ok()) << porta.erro();
    const asio::ip::udp::endpoint nosso_rtp(lo, porta->socket->local_endpoint().port());
    teste::ChamadaSipCrua sip(baresip.porta_sip(), porta->oferta);
    const auto sdp_par = sip.atendida(5s);
    ASSERT_TRUE(sdp_par) << baresip.log();

    auto plataforma = testes::PlataformaAudioFalsa::com_padroes(mono_8k, mono_8k);
    std::promise<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> promessa;
    auto tarefa = [&]() -> asio::awaitable<void> {
        promessa.set_value(co_await iniciar_midia(plataforma, porta->oferta, porta->socket, "2002",
                                                  Dispositivos{}, *sdp_par));
    };
    asio::co_spawn(ctx, std::move(tarefa), asio::detached);
    auto iniciada = promessa.get_future().get();
    porta->socket.reset();
    ASSERT_TRUE(iniciada.ok()) << iniciada.erro();
    auto midia = std::move(*iniciada);

    // Um intruso em outro IP de loopback manda um tom de 3 kHz bem alto para a nossa porta.
    asio::ip::udp::socket intruso(ctx, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    const auto tom_intruso = testes::gerar_seno(3000, 8000, 0.9, 20ms);
    std::vector<std::uint8_t> carga_intrusa(160);
    codificar_g711(CodecG711::Pcmu, tom_intruso, carga_intrusa);
    EstadoEnvioRtp estado_intruso{.ssrc = 5, .timestamp = 0, .sequencia = 0, .tipo_carga = 0};

    // O "relógio do microfone": um quadro de 1 kHz a cada 20 ms. O alto-falante toca no laço da
    // chamada, a cada tique; o primeiro segundo fica de fora.
    const auto tom_microfone = testes::gerar_seno(1000, 8000, 0.5, 4s);
    auto* alto = plataforma->fluxo(Direcao::reproducao);
    std::vector<float> tocado;
    auto prazo = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        std::vector<float> q(160);
        for (int k = 0; k < 160; ++k) q[k] = tom_microfone[i * 160 + k] / 32767.0f;
        plataforma->capturar(std::span<const float>(q));
        const auto saida = alto->tocado();
        if (i >= 50) tocado.insert(tocado.end(), saida.begin(), saida.end());
        intruso.send_to(asio::buffer(montar_pacote_rtp(estado_intruso, carga_intrusa, 160, false)),
                        nosso_rtp);
        if (i == 100) midia->dtmf.enviar('5'), midia->dtmf.enviar('#');
        prazo += 20ms;
        std::this_thread::sleep_until(prazo);
    }

    const auto e = midia->estatisticas();
    EXPECT_GE(e.de_outra_origem, 190u);
    EXPECT_GT(e.recebidos, 150u);
    // Por blocos de 20 ms: o relógio deste laço e o do tique não andam juntos, e as faltas
    // entre eles quebram a fase de uma medida única.
    EXPECT_GT(fracao_tipica_em(tocado, 440), 0.8) << "o tom do par não chegou ao alto-falante";
    EXPECT_LT(fracao_tipica_em(tocado, 3000), 0.01) << "o intruso tocou";

    sip.desligar();
    std::this_thread::sleep_for(500ms);
    const auto log = baresip.log();
    EXPECT_NE(log.find("received event: '5' (end=1)"), std::string::npos) << log;
    EXPECT_NE(log.find("received event: '#' (end=1)"), std::string::npos) << log;
    const auto gravacao = baresip.gravacao_recebida();
    ASSERT_TRUE(gravacao) << log;
    const auto recebido = ler_amostras(*gravacao);
    ASSERT_GT(recebido.size(), 24000u);
    // Dois segundos do meio, longe do começo.
    EXPECT_GT(fracao_tipica_em(em_float(recebido, 8000, 16000), 1000), 0.8) << "o nosso tom não chegou ao baresip";

    midia.reset();
    EXPECT_TRUE(aguardar_lacos_de_chamada(10s));
    guarda.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
}
