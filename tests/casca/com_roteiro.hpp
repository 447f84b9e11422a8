#pragma once
// O aplicativo de roteiro (brivo-tui-roteiro) como processo filho dos testes: o mesmo aplicativo,
// com a página embutida de verdade, e um roteiro de teste (BRIVO_TUI_ROTEIRO) posto em cada
// página, que faz o papel do usuário pela mesma ponte.

#include "apoio_janela.hpp"
#include "servicos_desktop.hpp"

#include "apoio/caminhos.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::testes {

inline const std::string executavel_roteiro = brivo::teste::dir_build() + "/brivo-tui-roteiro";

/// O que todo roteiro tem: a ponte, uma linha no log do aplicativo ("[ui] roteiro: …") e pausa.
inline constexpr std::string_view preludio = R"js(
const brivo = (cmd, args = {}) => window.webkit.messageHandlers.brivo.postMessage({ cmd, args });
const anotar = (m) => brivo("log_registrar", { nivel: "info", mensagem: "roteiro: " + m }).catch(() => {});
const pausa = (ms) => new Promise((r) => setTimeout(r, ms));
)js";

/// O aplicativo de roteiro rodando, com a área de trabalho de teste e o log dele.
class ComRoteiro {
public:
    /// `executavel`: uma cópia do de roteiro (a atualização troca o arquivo); `ambiente`: variáveis a mais.
    explicit ComRoteiro(const std::string& roteiro, const std::string& executavel = executavel_roteiro,
                        std::vector<std::string> ambiente = {}) {
        std::ofstream(pasta_.caminho / "roteiro.js") << preludio << roteiro;
        ambiente.push_back("BRIVO_TUI_ROTEIRO=" + (pasta_.caminho / "roteiro.js").string());
        processo_.emplace(executavel, std::vector<std::string>{}, saida(), std::move(ambiente));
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

}  // namespace brivo::testes
