// O toque como a página o toca, no aplicativo inteiro sob o Xvfb (brivo-tui-roteiro): um WAV
// tocado de uma URL blob: sai no alto-falante virtual. Grava o alto-falante: corre sozinho, como
// os testes de áudio (um fluxo de outro teste no mesmo sink picaria a gravação).

#include "com_roteiro.hpp"

#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace brivo::testes {
namespace {

// O toque como a página o toca: um WAV feito Blob e tocado de uma URL blob: (do esquema do
// aplicativo o áudio não toca), sem clique, com a janela escondida na bandeja, sai no
// alto-falante virtual. O WAV (800 Hz, 0,8 s, 8 kHz mono) é feito pelo roteiro: os toques da
// página são das telas, e os testes delas os tocam.
TEST(RoteiroJanela, ToqueDeUmBlobSaiNoAltoFalante) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    ComRoteiro app(R"js(
function wav800() {
  const taxa = 8000, n = 6400, dados = new DataView(new ArrayBuffer(44 + 2 * n));
  const texto = (pos, t) => { for (let i = 0; i < t.length; i++) dados.setUint8(pos + i, t.charCodeAt(i)); };
  texto(0, "RIFF"); dados.setUint32(4, 36 + 2 * n, true); texto(8, "WAVEfmt ");
  dados.setUint32(16, 16, true); dados.setUint16(20, 1, true); dados.setUint16(22, 1, true);
  dados.setUint32(24, taxa, true); dados.setUint32(28, 2 * taxa, true); dados.setUint16(32, 2, true);
  dados.setUint16(34, 16, true); texto(36, "data"); dados.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) dados.setInt16(44 + 2 * i, Math.round(16000 * Math.sin(2 * Math.PI * 800 * i / taxa)), true);
  return new Blob([dados.buffer], { type: "audio/wav" });
}
if (window.top === window) (async () => {
  try {
    const url = URL.createObjectURL(wav800());
    await anotar("toque pronto");
    // O teste esconde a janela: é aí que o toque toca.
    for (let i = 0; i < 300 && (await brivo("plugin:window|is_visible")); i++) await pausa(50);
    const audio = new Audio(url);
    const acabou = new Promise((r) => { audio.onended = r; });
    await audio.play();
    await acabou;
    anotar("toque tocado de " + url.slice(0, 5));
  } catch (e) { anotar("o toque falhou: " + e.name + " " + e.message); }
})();
)js");
    std::optional<Window> janela;
    ASSERT_TRUE(esperar([&] { return (janela = tela.janela("Brivo Tui")) && tela.visivel(*janela); }, 30s));
    ASSERT_TRUE(app.no_log("[ui] roteiro: toque pronto", 30s)) << app.log();
    PastaTemporaria pasta;
    auto gravado = gravar_alto_falante(pasta.caminho, 2, [&] {
        tela.pedir_fechamento(*janela);
        EXPECT_TRUE(app.no_log("[ui] roteiro: toque tocado de blob:", 10s)) << app.log();
    });
    // Estéreo intercalado: o canal esquerdo.
    std::vector<std::int16_t> esquerdo;
    for (std::size_t i = 0; i < gravado.size(); i += 2) esquerdo.push_back(gravado[i]);
    auto sinal = trecho_com_sinal(esquerdo, 48000, 1000);
    ASSERT_GE(sinal.size(), 48000u * 6 / 10) << app.log();
    EXPECT_NEAR(frequencia(sinal, 48000), 800.0, 8.0);
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

}  // namespace
}  // namespace brivo::testes
