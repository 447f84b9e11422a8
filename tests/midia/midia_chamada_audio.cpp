// A mídia de uma chamada pelos dispositivos virtuais do PulseAudio dos testes, contra um baresip
// em 127.0.0.1: um tom tocado no microfone virtual chega ao baresip, e o tom dele sai no monitor
// do alto-falante virtual.

#include "midia/midia_chamada.hpp"

#include "apoio/baresip.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "midia/porta_rtp.hpp"
#include "plataforma/audio_pulse.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <future>
#include <thread>

using namespace brivo;
using namespace brivo::midia;
using namespace brivo::teste;
using namespace std::chrono_literals;

TEST(MidiaChamadaAudio, TomDoMicrofoneVirtualChegaAoParEODeleAoAltoFalanteVirtual) {
    asio::io_context ctx;
    auto guarda = asio::make_work_guard(ctx);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ctx.run(); });
    testes::PastaTemporaria pasta;

    escrever_wav(pasta.caminho / "tom440.wav", testes::gerar_seno(440, 8000, 0.5, 30s));
    Baresip baresip(pasta.caminho / "tom440.wav");
    const auto lo = asio::ip::make_address("127.0.0.1");
    auto porta = abrir_porta_rtp(ctx.get_executor(), lo, lo);
    ASSERT_TRUE(porta.ok()) << porta.erro();
    ChamadaSipCrua sip(baresip.porta_sip(), porta->oferta);
    const auto sdp_par = sip.atendida(5s);
    ASSERT_TRUE(sdp_par) << baresip.log();

    auto gravado = pasta.caminho / "alto.raw";
    testes::ProcessoFilho gravador({"parecord", "--raw", "--format=s16le", "--rate=8000",
                                    "--channels=1", "--latency-msec=20", "-d",
                                    "alto_virtual.monitor", gravado.string()});
    std::promise<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> promessa;
    auto tarefa = [&]() -> asio::awaitable<void> {
        auto audio = std::make_shared<plataforma::AudioPulse>("Brivo Tui testes");
        promessa.set_value(co_await iniciar_midia(audio, porta->oferta, std::move(porta->socket),
                                                  "2002", Dispositivos{}, *sdp_par));
    };
    asio::co_spawn(ctx, std::move(tarefa), asio::detached);
    auto iniciada = promessa.get_future().get();
    ASSERT_TRUE(iniciada.ok()) << iniciada.erro();
    auto midia = std::move(*iniciada);

    auto tocando = testes::tocar_no_sink(pasta.caminho, "mic_virtual",
                                         testes::gerar_seno(1000, 8000, 0.5, 3s), 8000);
    EXPECT_TRUE(tocando->aguardar(10s));
    // O alto-falante acompanha o tique: o que a rede trouxe não fica esperando na fila (um
    // servidor com buffer de menos para na falta de dados, e a fila cresce até o limite).
    EXPECT_LT(midia->estatisticas().pendentes_saida, 2 * amostras_por_quadro);
    gravador.interromper();
    sip.desligar();
    std::this_thread::sleep_for(500ms);

    const auto no_alto = testes::trecho_com_sinal(testes::ler_s16(gravado), 8000, 3000);
    ASSERT_GE(no_alto.size(), 8000u) << "menos de 1 s de som no alto-falante virtual";
    // Por blocos de 20 ms: a máquina carregada faz faltas no alto-falante, que espalham a energia
    // de uma medida única; a mediana dos blocos ainda mostra que o tom certo chegou.
    EXPECT_GT(fracao_tipica_em(em_float(no_alto, 800, 8000), 440), 0.8);

    const auto gravacao = baresip.gravacao_recebida();
    ASSERT_TRUE(gravacao) << baresip.log();
    const auto no_par = testes::trecho_com_sinal(ler_amostras(*gravacao), 8000, 3000);
    ASSERT_GE(no_par.size(), 16000u) << "menos de 2 s do nosso tom no baresip";
    EXPECT_GT(fracao_em(em_float(no_par, 800, 8000), 1000), 0.8);

    midia.reset();
    EXPECT_TRUE(aguardar_lacos_de_chamada(10s));
    guarda.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
}

// O servidor de som cai no meio da chamada e não volta: o RTP segue (silêncio, no ritmo do tique)
// e, passado o prazo de espera, o estado da chamada leva o aviso. Com um PulseAudio só do teste,
// morto pelo pid.
TEST(MidiaChamadaAudio, ServidorDeSomQueNaoVoltaDeixaORtpEOAviso) {
    asio::io_context ctx;
    auto guarda = asio::make_work_guard(ctx);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ctx.run(); });
    testes::PastaTemporaria pasta;
    testes::ServidorSomProprio som(pasta.caminho);
    ::setenv("PULSE_SERVER", som.endereco().c_str(), 1);

    escrever_wav(pasta.caminho / "tom440.wav", testes::gerar_seno(440, 8000, 0.5, 30s));
    Baresip baresip(pasta.caminho / "tom440.wav");
    const auto lo = asio::ip::make_address("127.0.0.1");
    auto porta = abrir_porta_rtp(ctx.get_executor(), lo, lo);
    ASSERT_TRUE(porta.ok()) << porta.erro();
    ChamadaSipCrua sip(baresip.porta_sip(), porta->oferta);
    const auto sdp_par = sip.atendida(5s);
    ASSERT_TRUE(sdp_par) << baresip.log();

    std::promise<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> promessa;
    auto tarefa = [&]() -> asio::awaitable<void> {
        auto audio = std::make_shared<plataforma::AudioPulse>("Brivo Tui testes");
        promessa.set_value(co_await iniciar_midia(audio, porta->oferta, std::move(porta->socket), "2002",
                                                  Dispositivos{}, *sdp_par, EsperaServidorSom{3s, 200ms}));
    };
    asio::co_spawn(ctx, std::move(tarefa), asio::detached);
    auto iniciada = promessa.get_future().get();
    ASSERT_TRUE(iniciada.ok()) << iniciada.erro();
    auto midia = std::move(*iniciada);
    const auto ate = [](auto pronto, std::chrono::milliseconds prazo) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        while (!pronto() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(20ms);
        return pronto();
    };
    ASSERT_TRUE(ate([&] { return midia->estatisticas().enviados >= 25; }, 10s)) << "o RTP não começou";

    som.matar();
    // Sem o microfone, o envio segue no ritmo do tique: 1,5 s dariam 75 pacotes; a máquina
    // carregada atrasa tiques, e a metade basta para ver que o fluxo não parou.
    std::this_thread::sleep_for(500ms);
    const auto antes = midia->estatisticas().enviados;
    std::this_thread::sleep_for(1500ms);
    EXPECT_GE(midia->estatisticas().enviados, antes + 35) << "o RTP parou com o servidor de som";
    const auto com_aviso = [&] {
        const auto e = midia->estado_chamada.atual();
        const auto* em = std::get_if<fase_chamada::EmChamada>(&e);
        return em && em->aviso == aviso_sem_audio;
    };
    EXPECT_TRUE(ate(com_aviso, 10s)) << "o estado da chamada não avisou que ficou sem áudio";
    const auto depois = midia->estatisticas().enviados;
    std::this_thread::sleep_for(1s);
    EXPECT_GE(midia->estatisticas().enviados, depois + 25) << "o RTP parou depois do aviso";

    sip.desligar();
    midia.reset();
    EXPECT_TRUE(aguardar_lacos_de_chamada(10s));
    ::unsetenv("PULSE_SERVER");
    guarda.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
}
