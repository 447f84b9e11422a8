// Uma chamada feita pelo driver até um baresip (pelo kamailio de chamadas) sobrevive ao servidor de
// som que cai e volta no meio dela: o driver usa um PulseAudio só do teste, morto com SIGKILL pelo
// pid e subido de novo. Durante a queda o RTP segue (silêncio: a gravação do baresip continua
// crescendo); depois da volta o tom do microfone virtual chega de novo ao baresip, o tom dele sai
// no alto-falante virtual do servidor novo e a chamada não tem aviso.
#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "sip_pelo_driver.hpp"

#include <fmt/format.h>

namespace brivo::sip {
namespace {

/// O servidor de som sobe antes do driver, que o recebe em PULSE_SERVER.
struct ComSomProprio {
    testes::PastaTemporaria pasta;
    testes::ServidorSomProprio som{pasta.caminho};
};

class ServidorSomPeloDriver : protected ComSomProprio, public SipPeloDriver {
protected:
    ServidorSomPeloDriver() : SipPeloDriver({{"PULSE_SERVER", som.endereco()}}) {}
};

std::uintmax_t tamanho(const std::optional<std::filesystem::path>& arquivo) {
    std::error_code erro;
    return arquivo ? std::filesystem::file_size(*arquivo, erro) : 0;
}

TEST_F(ServidorSomPeloDriver, ChamadaVoltaAoServidorDeSomQueReiniciou) {
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    teste::Kamailio kam(ok);
    teste::escrever_wav(pasta.caminho / "tom440.wav", testes::gerar_seno(440, 8000, 0.5, 60s));
    teste::Baresip baresip(pasta.caminho / "tom440.wav", conta_baresip_7002(kam), 120s);
    ligar_ao_baresip_7002(kam, baresip);
    ASSERT_EQ(pedir("tui_estado_chamada").at("ok").value("fase", ""), "em_chamada") << log();
    const auto gravacao = [&] { return baresip.gravacao_recebida(); };
    for (int i = 0; i < 100 && tamanho(gravacao()) < 16000; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(tamanho(gravacao()), 16000u) << "o baresip não gravou o nosso áudio\n" << baresip.log();

    som.matar();
    ASSERT_TRUE(esperar_log("[audio] o servidor de som caiu", 5s)) << "a queda não foi vista";
    // A gravação do baresip cresce com o que ele decodifica (8000 amostras de 16 bits por segundo
    // de RTP): 2 s de queda dariam 32.000 bytes; a metade basta para ver que o fluxo não parou.
    const auto na_queda = tamanho(gravacao());
    std::this_thread::sleep_for(2s);
    EXPECT_GE(tamanho(gravacao()), na_queda + 16000) << "o RTP parou durante a queda do servidor de som";

    ASSERT_TRUE(som.iniciar()) << "o PulseAudio do teste não voltou";
    ASSERT_TRUE(esperar_log("[audio] microfone e alto-falante reabertos", 15s)) << "a chamada não reabriu o áudio";
    const auto na_volta = tamanho(gravacao());

    const auto gravado = pasta.caminho / "alto.raw";
    testes::ProcessoFilho gravador({"parecord", "-s", som.endereco(), "--raw", "--format=s16le", "--rate=8000",
                                    "--channels=1", "--latency-msec=20", "-d", "alto_virtual.monitor",
                                    gravado.string()});
    auto tocando = testes::tocar_no_sink(pasta.caminho, "mic_virtual", testes::gerar_seno(1000, 8000, 0.5, 3s), 8000,
                                         som.endereco());
    EXPECT_TRUE(tocando->aguardar(10s));
    gravador.interromper();
    const auto estado = pedir("tui_estado_chamada").at("ok");
    EXPECT_EQ(estado.value("fase", ""), "em_chamada") << estado.dump();
    EXPECT_FALSE(estado.contains("aviso")) << estado.dump();
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null()) << log();
    std::this_thread::sleep_for(500ms);

    const auto no_alto = testes::trecho_com_sinal(testes::ler_s16(gravado), 8000, 3000);
    ASSERT_GE(no_alto.size(), 8000u) << "menos de 1 s do tom do baresip no alto-falante do servidor novo\n" << log();
    EXPECT_GT(teste::fracao_tipica_em(teste::em_float(no_alto, 800, 8000), 440), 0.8);
    const auto recebido = teste::ler_amostras(*gravacao());
    const auto depois_da_volta = std::vector<std::int16_t>(
        recebido.begin() + static_cast<std::ptrdiff_t>(std::min<std::uintmax_t>(na_volta / 2, recebido.size())),
        recebido.end());
    const auto no_par = testes::trecho_com_sinal(depois_da_volta, 8000, 3000);
    ASSERT_GE(no_par.size(), 16000u) << "menos de 2 s do nosso tom no baresip depois da volta";
    // Pela mediana dos blocos de 20 ms, como no alto-falante: com a máquina tomada o tom que o
    // pacat põe no microfone virtual chega com faltas, que espalham a energia de uma medida única.
    EXPECT_GT(teste::fracao_tipica_em(teste::em_float(no_par, 800, 8000), 1000), 0.8);
}

}  // namespace
}  // namespace brivo::sip
