// Uma chamada feita pelo driver sem janela até um baresip (pelo kamailio de chamadas), com o
// áudio nos dispositivos virtuais do PulseAudio dos testes: o tom tocado no microfone virtual
// chega ao baresip e o tom dele sai no monitor do alto-falante virtual.
#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "sip_pelo_driver.hpp"

#include <fmt/format.h>

namespace brivo::sip {
namespace {

TEST_F(SipPeloDriver, AudioDosDoisLadosNumaChamadaFeita) {
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    teste::Kamailio kam(ok);
    testes::PastaTemporaria pasta;
    teste::escrever_wav(pasta.caminho / "tom440.wav", testes::gerar_seno(440, 8000, 0.5, 30s));
    teste::Baresip baresip(pasta.caminho / "tom440.wav", conta_baresip_7002(kam));
    ligar_ao_baresip_7002(kam, baresip);

    const auto gravado = pasta.caminho / "alto.raw";
    testes::ProcessoFilho gravador({"parecord", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                                    "--latency-msec=20", "-d", "alto_virtual.monitor", gravado.string()});
    auto tocando = testes::tocar_no_sink(pasta.caminho, "mic_virtual", testes::gerar_seno(1000, 8000, 0.5, 3s), 8000);
    EXPECT_TRUE(tocando->aguardar(10s));
    gravador.interromper();
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null()) << log();
    std::this_thread::sleep_for(500ms);

    const auto no_alto = testes::trecho_com_sinal(testes::ler_s16(gravado), 8000, 3000);
    ASSERT_GE(no_alto.size(), 8000u) << "menos de 1 s de som no alto-falante virtual\n" << log();
    // Por blocos de 20 ms: a máquina carregada (a suíte inteira em paralelo) faz faltas no
    // alto-falante, que espalham a energia de uma medida única; a mediana dos blocos ainda
    // mostra que o tom do par chegou.
    EXPECT_GT(teste::fracao_tipica_em(teste::em_float(no_alto, 800, 8000), 440), 0.8);
    const auto gravacao = baresip.gravacao_recebida();
    ASSERT_TRUE(gravacao) << baresip.log();
    const auto no_par = testes::trecho_com_sinal(teste::ler_amostras(*gravacao), 8000, 3000);
    ASSERT_GE(no_par.size(), 16000u) << "menos de 2 s do nosso tom no baresip";
    EXPECT_GT(teste::fracao_em(teste::em_float(no_par, 800, 8000), 1000), 0.8);
}

}  // namespace
}  // namespace brivo::sip
