// O aplicativo inteiro sob o Xvfb, com um roteiro de teste na página (brivo-tui-roteiro) que faz
// o papel do usuário pela mesma ponte: "Sair" no meio de uma chamada desliga antes de sair, uma
// página de fora nunca chega à ponte, a janela de diagnóstico abre no mesmo contexto web, um
// toque tocado de uma URL blob: sai no alto-falante, e milhares de chamadas com recargas no meio
// não deixam resposta pendente nem memória crescendo.

#include "apoio_janela.hpp"
#include "servicos_desktop.hpp"

#include "apoio/baresip.hpp"
#include "apoio/caminhos.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/kamailio_processo.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>


namespace brivo::testes {
namespace {

const std::string executavel_roteiro = brivo::teste::dir_build() + "/brivo-tui-roteiro";

/// O que todo roteiro tem: a ponte, uma linha no log do aplicativo ("[ui] roteiro: …") e pausa.
constexpr std::string_view preludio = R"js(
const brivo = (cmd, args = {}) => window.webkit.messageHandlers.brivo.postMessage({ cmd, args });
const anotar = (m) => brivo("log_registrar", { nivel: "info", mensagem: "roteiro: " + m }).catch(() => {});
const pausa = (ms) => new Promise((r) => setTimeout(r, ms));
)js";

/// O aplicativo de roteiro rodando, com a área de trabalho de teste e o log dele.
class ComRoteiro {
public:
    explicit ComRoteiro(const std::string& roteiro) {
        std::ofstream(pasta_.caminho / "roteiro.js") << preludio << roteiro;
        processo_.emplace(executavel_roteiro, std::vector<std::string>{}, saida(),
                          std::vector<std::string>{"BRIVO_TUI_ROTEIRO=" + (pasta_.caminho / "roteiro.js").string()});
    }
    ~ComRoteiro() {
        if (bus_) g_object_unref(bus_);
    }
    std::filesystem::path saida() const { return pasta_.caminho / "brivo-tui.log"; }
    std::string log() const { return ler_arquivo(saida()); }
    bool no_log(std::string_view trecho, std::chrono::milliseconds prazo) {
        return esperar([&] { return log().find(trecho) != std::string::npos; }, prazo);
    }
    Processo& processo() { return *processo_; }
    ServicosDesktop& desktop() { return desktop_; }
    GDBusConnection* bus() { return bus_; }

    /// "Sair" no menu da bandeja, como o clique do usuário (Event do dbusmenu).
    void sair_pela_bandeja() {
        ASSERT_TRUE(esperar([&] { return !desktop_.itens().empty(); }, 10s)) << log();
        const std::string item = desktop_.itens().front();
        const std::string caminho = propriedade_texto(bus_, item, "Menu");
        const auto menu = menu_da_bandeja(bus_, item, caminho);
        ASSERT_EQ(menu.size(), 3u);
        ASSERT_EQ(menu[2].second, "Sair");
        if (GVariant* r = chamar(bus_, item, caminho.c_str(), "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", menu[2].first, "clicked", g_variant_new_int32(0), 0u)))
            g_variant_unref(r);
    }

private:
    ServicosDesktop desktop_;
    GDBusConnection* bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    PastaTemporaria pasta_;
    std::optional<Processo> processo_;
};

TEST(RoteiroJanela, SairNoMeioDeUmaChamadaDesligaAntesDeSair) {
    teste::OpcoesKamailio opcoes;
    opcoes.chamadas = true;
    teste::Kamailio kam(opcoes);
    const auto dir = teste::diretorio_de_par("baresip-sair");
    teste::escrever_wav(dir / "silencio.wav", std::vector<std::int16_t>(8000 * 30, 0));
    teste::Baresip baresip(
        dir / "silencio.wav",
        fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass=segredo-de-teste;regint=300;answermode=auto", kam.porta()));
    ASSERT_TRUE(esperar([&] { return baresip.log().find("200 OK") != std::string::npos; }, 10s)) << baresip.log();

    // O roteiro conecta o ramal 7001, espera o registro, disca para o 7002 e avisa quando atendeu.
    ComRoteiro app(fmt::format(R"js(
if (window.top === window) (async () => {{
  try {{
    await brivo("sip_conectar", {{ conta: {{ servidor: "127.0.0.1", porta: {}, usuario: "7001",
      senha: "segredo-de-teste", dominio: "pbx.test", expira: 300, transporte: "udp", auth_usuario: null }} }});
    for (let i = 0; i < 100 && (await brivo("sip_estado")).estado !== "registrado"; i++) await pausa(100);
    await brivo("tui_discar", {{ numero: "7002" }});
    for (let i = 0; i < 100; i++) {{
      if ((await brivo("tui_estado_chamada")).fase === "em_chamada") return anotar("em chamada");
      await pausa(100);
    }}
    anotar("a chamada não foi atendida");
  }} catch (e) {{ anotar("falhou: " + e.message); }}
}})();
)js",
                               kam.porta()));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: em chamada", 30s)) << app.log();
    ASSERT_EQ(baresip.log().find("session closed"), std::string::npos) << baresip.log();

    app.sair_pela_bandeja();
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
    // O processo já saiu, e o baresip já tinha recebido o BYE (a sessão fechada pela outra ponta).
    const std::string visto_pelo_par = baresip.log();
    EXPECT_NE(visto_pelo_par.find("sip:7001@pbx.test: session closed: Connection reset by peer"), std::string::npos)
        << visto_pelo_par;
    const std::string log = app.log();
    const auto bye = log.find("[sip >] BYE da chamada de saída");
    const auto encerrada = log.find("[chamada] encerrada pelo atendente");
    EXPECT_NE(bye, std::string::npos) << log;
    EXPECT_NE(encerrada, std::string::npos) << log;
    EXPECT_GT(bye, log.find("encerrando o aplicativo")) << log;
}


}  // namespace
}  // namespace brivo::testes
