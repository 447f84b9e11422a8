#pragma once
// O que os testes da página no aplicativo inteiro têm em comum: uma casa própria (HOME e as
// pastas XDG numa pasta temporária: o armazenamento da página começa vazio e sobrevive a um
// reinício), os pares de uma conta de verdade (o painel falso com "joana" no ramal 7001 de um
// kamailio de chamadas e o baresip 7002, o telefone do outro lado) e o roteiro que entra pelo
// formulário de login da página, como o usuário.

#include "com_roteiro.hpp"

#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/kamailio_processo.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brivo::testes {

/// HOME e as pastas XDG do aplicativo numa pasta do teste; o ambiente volta ao sair. Os filhos
/// herdam o ambiente do teste (o Processo acrescenta variáveis depois dele, e a primeira vale).
class CasaDoTeste {
public:
    CasaDoTeste() {
        for (const auto& [nome, sub] : std::map<std::string, std::string>{{"HOME", ""},
                                                                          {"XDG_CONFIG_HOME", ".config"},
                                                                          {"XDG_DATA_HOME", ".local/share"},
                                                                          {"XDG_CACHE_HOME", ".cache"},
                                                                          {"XDG_STATE_HOME", ".local/state"}}) {
            const char* antes = std::getenv(nome.c_str());
            antigos_.emplace_back(nome, antes ? std::optional<std::string>(antes) : std::nullopt);
            const auto pasta = sub.empty() ? casa_.caminho : casa_.caminho / sub;
            std::filesystem::create_directories(pasta);
            ::setenv(nome.c_str(), pasta.c_str(), 1);
        }
    }
    ~CasaDoTeste() {
        for (const auto& [nome, valor] : antigos_) {
            if (valor) ::setenv(nome.c_str(), valor->c_str(), 1);
            else ::unsetenv(nome.c_str());
        }
    }
    CasaDoTeste(const CasaDoTeste&) = delete;
    CasaDoTeste& operator=(const CasaDoTeste&) = delete;

private:
    PastaTemporaria casa_;
    std::vector<std::pair<std::string, std::optional<std::string>>> antigos_;
};

/// O painel falso com "joana"/"s3nha" no ramal 7001 do kamailio, e o baresip 7002 registrado.
struct ParesDaConta {
    /// `vida`: quanto o baresip vive (depois ele sai e desliga a chamada em curso).
    explicit ParesDaConta(std::chrono::seconds vida = std::chrono::seconds(60))
        : kam([] {
              teste::OpcoesKamailio opcoes;
              opcoes.chamadas = true;
              return opcoes;
          }()) {
        auto perfil = teste::PainelFalso::perfil_padrao();
        perfil["conexao"] = {{"servidor", "127.0.0.1"},
                             {"porta", kam.porta()},
                             {"sipDominio", kam.opcoes().realm},
                             {"registroExpiraSeg", 300},
                             {"transporte", "udp"}};
        perfil["ramal"]["numero"] = "7001";
        perfil["ramal"]["usuario"] = "7001";
        perfil["ramal"]["senha"] = kam.opcoes().senha;
        perfil["usuario"]["avatarUrl"] = nullptr;
        painel.definir_perfil("joana", perfil);
        const auto dir = teste::diretorio_de_par("baresip-pagina");
        // O baresip desliga quando o arquivo que ele manda acaba: 30 s de silêncio, ou o quanto ele
        // vive, quando vive mais que o padrão.
        const auto segundos = vida > std::chrono::seconds(60) ? vida.count() : 30;
        teste::escrever_wav(dir / "silencio.wav", std::vector<std::int16_t>(8000 * static_cast<std::size_t>(segundos), 0));
        baresip.emplace(dir / "silencio.wav",
                        fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass={};regint=300;answermode=manual", kam.porta(),
                                    kam.opcoes().senha),
                        vida);
    }
    /// O baresip liga para o ramal da página.
    void ligar_para_o_ramal() {
        baresip->comando("dial", fmt::format("sip:7001@127.0.0.1:{}", kam.porta()));
    }

    teste::PainelFalso painel;
    teste::Kamailio kam;
    std::optional<teste::Baresip> baresip;
};

/// O começo de cada roteiro: espera (`ate`), o formulário de login preenchido com eventos de
/// entrada e "Entrar" clicado, até o cabeçalho mostrar o ramal disponível. O endereço do painel
/// não tem campo na tela: vem do formulário guardado (a página recarrega uma vez para lê-lo).
/// `entrar(base)` resolve com o texto do cabeçalho, ou null quando a página recarregou.
inline std::string roteiro_de_entrada() {
    return R"js(
const ate = async (f, ms = 20000) => {
  for (let i = 0; i < ms / 50; i++) { const r = f(); if (r) return r; await pausa(50); }
  return f();
};
const preencher = (seletor, valor) => {
  const campo = document.querySelector(seletor);
  campo.focus();
  campo.value = valor;
  campo.dispatchEvent(new Event("input", { bubbles: true }));
};
const entrar = async (base) => {
  const guardado = JSON.parse(localStorage.getItem("brivo-tui.painel") || "{}");
  if (guardado.base_url !== base) {
    localStorage.setItem("brivo-tui.painel", JSON.stringify({ base_url: base, usuario: "", senha: "", tenant: "" }));
    location.reload();
    return null;
  }
  const tela = await ate(() => document.querySelector(".tela-login, .sf-topo"));
  if (tela?.matches(".tela-login")) {
    preencher("input[autocomplete=username]", "joana");
    preencher("input[autocomplete=current-password]", "s3nha");
    [...document.querySelectorAll("button.login-submit")].find((b) => b.textContent.trim() === "Entrar").click();
  }
  const registro = await ate(() => {
    const r = document.querySelector(".sf-registro");
    return r && r.textContent.includes("· disponível") ? r : null;
  }, 40000);
  if (!registro) throw new Error("sem o ramal disponível: " + document.body.innerText.slice(0, 400));
  return registro.textContent;
};
)js";
}

}  // namespace brivo::testes
