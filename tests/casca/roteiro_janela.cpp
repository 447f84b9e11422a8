// O aplicativo inteiro sob o Xvfb, com um roteiro de teste na página (brivo-tui-roteiro) que faz
// o papel do usuário pela mesma ponte: "Sair" no meio de uma chamada desliga antes de sair, uma
// página de fora nunca chega à ponte, a janela de diagnóstico abre no mesmo contexto web,
// milhares de chamadas com recargas no meio não deixam resposta pendente nem memória crescendo, e
// o diálogo de atualização contra um servidor https de loopback: "Tudo em dia", a verificação sem
// rede que só vai ao log, um pacote bom instalado com o progresso na tela e o reinício pela
// instância nova, um adulterado recusado com o erro na tela, "Sair" no meio de um download parado
// (sem temporário ao lado do executável) e a chamada que toca durante um download parado, que
// fica por cima do diálogo e é atendida por um clique de verdade do ponteiro (xdotool).
// O toque no alto-falante está em toque_audio.cpp (corre sozinho, como os testes de áudio).

#include "com_roteiro.hpp"
#include "pagina_entrada.hpp"

#include "apoio/baresip.hpp"
#include "apoio/caminhos.hpp"
#include "apoio/chave_minisign.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/kamailio_processo.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/sinal_audio.hpp"
#include "../plataforma/pacote_teste.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivo::testes {
namespace {

/// Um servidor HTTP de loopback que anota o caminho de cada pedido e responde uma página curta.
class ServidorHttp {
public:
    ServidorHttp() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            ADD_FAILURE() << "servidor HTTP: " << std::strerror(errno);
        porta_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { servir(); });
    }
    ~ServidorHttp() {
        parar_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t porta() const { return porta_; }
    std::vector<std::string> caminhos() {
        std::lock_guard t(m_);
        return caminhos_;
    }

private:
    void servir() {
        while (!parar_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pedido;
            char bloco[2048];
            for (int i = 0; i < 20 && pedido.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0) continue;
                const ssize_t lidos = ::read(c, bloco, sizeof bloco);
                if (lidos <= 0) break;
                pedido.append(bloco, std::size_t(lidos));
            }
            const auto espaco = pedido.find(' ');
            const auto fim = pedido.find(' ', espaco + 1);
            if (espaco != std::string::npos && fim != std::string::npos) {
                std::lock_guard t(m_);
                caminhos_.push_back(pedido.substr(espaco + 1, fim - espaco - 1));
            }
            const std::string corpo = "<!doctype html><title>fora</title><p>uma página de fora</p>";
            const std::string resposta = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                corpo.size(), corpo);
            [[maybe_unused]] auto escritos = ::write(c, resposta.data(), resposta.size());
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> parar_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> caminhos_;
};

/// A memória residente (VmRSS) de um processo, em KiB.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.starts_with("VmRSS:")) return std::stol(linha.substr(6));
    return -1;
}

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
    // O processo só saiu depois do BYE (a sessão fechada pela outra ponta); o baresip escreve a
    // linha no log quando lhe dá a vez, talvez depois da resposta que já mandou.
    EXPECT_TRUE(esperar(
        [&] {
            return baresip.log().find("sip:7001@pbx.test: session closed: Connection reset by peer") !=
                   std::string::npos;
        },
        5s))
        << baresip.log();
    const std::string log = app.log();
    const auto bye = log.find("[sip >] BYE da chamada de saída");
    const auto encerrada = log.find("[chamada] encerrada pelo atendente");
    EXPECT_NE(bye, std::string::npos) << log;
    EXPECT_NE(encerrada, std::string::npos) << log;
    EXPECT_GT(bye, log.find("encerrando o aplicativo")) << log;
}

/// O pid do dono de um nome no barramento de sessão; -1 sem dono.
pid_t dono_do_nome(GDBusConnection* bus, const char* nome) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", nome), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return -1;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return pid_t(pid);
}

// A atualização pela ponte e o reinício no meio de uma chamada: os comandos do atualizador
// respondem (o build de testes não tem endereço de atualização; "download" não é suportado), e
// process|restart desliga a chamada (o BYE sai) antes de a instância nova, o mesmo executável
// com --gapplication-replace, tomar o nome no D-Bus; a velha sai com 0. O marcador entre as
// duas instâncias é o início automático (um arquivo gravado antes de o comando responder).
TEST(RoteiroJanela, ReiniciarDesligaAChamadaEPassaALugarAInstanciaNova) {
    teste::OpcoesKamailio opcoes;
    opcoes.chamadas = true;
    teste::Kamailio kam(opcoes);
    const auto dir = teste::diretorio_de_par("baresip-reiniciar");
    teste::escrever_wav(dir / "silencio.wav", std::vector<std::int16_t>(8000 * 30, 0));
    teste::Baresip baresip(
        dir / "silencio.wav",
        fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass=segredo-de-teste;regint=300;answermode=auto", kam.porta()));
    ASSERT_TRUE(esperar([&] { return baresip.log().find("200 OK") != std::string::npos; }, 10s)) << baresip.log();

    ComRoteiro app(fmt::format(R"js(
const resposta = (p) => p.then((v) => "ok " + JSON.stringify(v), (e) => "erro " + e.message);
if (window.top === window) (async () => {{
  try {{
    if (await brivo("plugin:autostart|is_enabled")) {{
      await brivo("plugin:autostart|disable");
      return anotar("instância nova de pé");
    }}
    anotar("download: " + await resposta(brivo("plugin:updater|download")));
    anotar("check: " + await resposta(brivo("plugin:updater|check")));
    anotar("instalar sem oferta: " + await resposta(brivo("plugin:updater|download_and_install", {{ id: 7 }})));
    await brivo("sip_conectar", {{ conta: {{ servidor: "127.0.0.1", porta: {}, usuario: "7001",
      senha: "segredo-de-teste", dominio: "pbx.test", expira: 300, transporte: "udp", auth_usuario: null }} }});
    for (let i = 0; i < 100 && (await brivo("sip_estado")).estado !== "registrado"; i++) await pausa(100);
    await brivo("tui_discar", {{ numero: "7002" }});
    for (let i = 0; i < 100; i++) {{
      if ((await brivo("tui_estado_chamada")).fase === "em_chamada") {{
        await brivo("plugin:autostart|enable");
        anotar("em chamada, reiniciando");
        return brivo("plugin:process|restart");
      }}
      await pausa(100);
    }}
    anotar("a chamada não foi atendida");
  }} catch (e) {{ anotar("falhou: " + e.message); }}
}})();
)js",
                               kam.porta()));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: em chamada, reiniciando", 30s)) << app.log();
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
    ASSERT_TRUE(app.no_log("[ui] roteiro: instância nova de pé", 30s)) << app.log();
    const pid_t nova = dono_do_nome(app.bus(), "app.brivoorvento.tui");
    ASSERT_GT(nova, 0);

    const std::string log = app.log();
    EXPECT_NE(log.find("[ui] roteiro: download: erro updater|download: não suportado nesta plataforma"),
              std::string::npos) << log;
    // Sem endereço de atualização compilado (o build de testes não tem um), a resposta diz isso, sem
    // culpar a rede, e a partida diz uma vez no log.
    EXPECT_NE(log.find("[ui] roteiro: check: erro As atualizações não estão configuradas nesta versão do Brivo Tui."),
              std::string::npos) << log;
    EXPECT_NE(log.find("[atualizacao] as atualizações não estão configuradas nesta versão"), std::string::npos) << log;
    EXPECT_EQ(log.find("falha ao verificar"), std::string::npos) << log;
    EXPECT_NE(log.find("[ui] roteiro: instalar sem oferta: erro As atualizações não estão configuradas nesta versão do "
                       "Brivo Tui."),
              std::string::npos) << log;
    const auto bye = log.find("[sip >] BYE da chamada de saída");
    const auto reiniciando = log.find("[atualizacao] reiniciando por ");
    EXPECT_NE(bye, std::string::npos) << log;
    EXPECT_NE(reiniciando, std::string::npos) << log;
    EXPECT_LT(bye, reiniciando) << log;
    EXPECT_NE(baresip.log().find("session closed"), std::string::npos) << baresip.log();

    // A instância nova não é filha do teste: para por SIGTERM e some do barramento.
    ::kill(nova, SIGTERM);
    EXPECT_TRUE(esperar([&] { return ::kill(nova, 0) != 0; }, 10s)) << app.log();
}

// O diálogo de atualização contra o atualizador de verdade. O executável de roteiro lê o
// endereço do manifesto e a AC do servidor de loopback do ambiente (o do aplicativo não lê); a
// chave que confere os pacotes é a compilada, o par descartável que o CMake fez no build.
constexpr const char* caminho_manifesto = "/tui-updates/latest.json";
constexpr const char* caminho_pacote = "/tui-updates/brivo-tui-0.1.13.gz";

/// O que os roteiros do diálogo usam: esperar um elemento e achar um botão pelo texto.
constexpr std::string_view apoio_dialogo = R"js(
const achar = async (f, vezes = 400) => {
  for (let i = 0; i < vezes; i++) { const r = f(); if (r) return r; await pausa(50); }
  return null;
};
const botao = (texto) => [...document.querySelectorAll(".sf-atz__botao")].find((b) => b.textContent === texto);
)js";

/// As variáveis que apontam o executável de roteiro para `endereco`, com a AC `pem` gravada em `pasta`.
std::vector<std::string> ambiente_atualizacao(const std::filesystem::path& pasta, const std::string& endereco,
                                              const std::string& pem) {
    const auto ac = pasta / "ac.pem";
    teste::gravar_conteudo(ac, pem);
    return {"BRIVO_TUI_ROTEIRO_ATUALIZACAO=" + endereco, "BRIVO_TUI_ROTEIRO_ATUALIZACAO_AC=" + ac.string()};
}

/// A chave de teste com que o build assinou (copiada para `pasta`/chaves), ou nenhuma quando o
/// build foi configurado com uma chave de distribuição.
std::optional<teste::ChaveMinisign> chave_de_teste_do_build(const std::filesystem::path& pasta) {
    const std::filesystem::path chaves_do_build = brivo::teste::dir_build() + "/atualizacao-teste";
    if (!std::filesystem::exists(chaves_do_build / "chave.key")) return std::nullopt;
    std::filesystem::create_directories(pasta / "chaves");
    for (const char* nome : {"chave.pub", "chave.key"})
        std::filesystem::copy_file(chaves_do_build / nome, pasta / "chaves" / nome);
    return teste::ChaveMinisign::existente(pasta / "chaves");
}

std::string manifesto(const std::string& versao, const std::string& url, std::size_t tamanho, const std::string& minisig) {
    return nlohmann::json{{"versao", versao},
                          {"notas", "Pacote dos testes da janela."},
                          {"data", "2026-12-01T12:00:00Z"},
                          {"pacote", {{"url", url}, {"tamanho", tamanho}, {"assinatura", teste::base64(minisig)}}}}
        .dump();
}

// Nada mais novo no servidor: a verificação da partida não mostra nada; o pedido dos Ajustes (o
// evento da página) mostra "Tudo em dia".
TEST(RoteiroJanela, AtualizacaoTudoEmDiaPeloServidorDeVerdade) {
    teste::PainelFalso servidor{teste::PainelFalso::Opcoes{.https = true}};
    servidor.roteirizar("GET", caminho_manifesto,
                        teste::RespostaRoteirizada::json(200, manifesto("0.1.12", servidor.base_url() + caminho_pacote, 10, "x")), -1);
    PastaTemporaria pasta;
    ComRoteiro app(std::string(apoio_dialogo) + R"js(
if (window.top === window) (async () => {
  await achar(() => document.getElementById("root")?.childElementCount > 0);
  await pausa(1500);
  anotar("depois da partida: " + (document.querySelector(".sf-atz") ? "diálogo" : "nada"));
  // Uma verificação em voo descarta o pedido: sem caixa em 2 s, pede de novo.
  let titulo = null;
  for (let i = 0; i < 10 && !titulo; i++) {
    window.dispatchEvent(new Event("brivo-tui:verificar-atualizacao"));
    titulo = await achar(() => document.querySelector(".sf-atz__topo h2"), 40);
  }
  if (!titulo) return anotar("sem caixa: " + document.body.innerText);
  await pausa(100);
  anotar("caixa: " + titulo.textContent + " | " + document.querySelector(".sf-atz__corpo").textContent);
  botao("Entendi").click();
  await pausa(1000);
  anotar("depois de Entendi: " + (document.querySelector(".sf-atz") ? "diálogo" : "nada"));
})();
)js",
                   executavel_roteiro,
                   ambiente_atualizacao(pasta.caminho, servidor.base_url() + caminho_manifesto, servidor.certificado_pem()));
    ASSERT_TRUE(app.no_log("[ui] roteiro: depois de Entendi: nada", 30s)) << app.log();
    const std::string log = app.log();
    EXPECT_NE(log.find("[ui] roteiro: depois da partida: nada"), std::string::npos) << log;
    EXPECT_NE(log.find("[ui] roteiro: caixa: Tudo em dia | Você já está na versão mais recente."), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[atualizacao] falha"), std::string::npos) << log;
    EXPECT_GE(servidor.recebidas("GET", caminho_manifesto).size(), 2u);
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// Sem servidor (a porta recusa): a verificação silenciosa da partida só deixa a linha no log.
TEST(RoteiroJanela, AtualizacaoSemRedeSoVaiAoLog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    ::close(fd);  // ninguém escuta nesta porta
    PastaTemporaria pasta;
    ComRoteiro app(std::string(apoio_dialogo) + R"js(
if (window.top === window) (async () => {
  await achar(() => document.getElementById("root")?.childElementCount > 0);
  await pausa(3000);
  anotar("depois da partida: " + (document.querySelector(".sf-atz") ? "diálogo" : "nada"));
})();
)js",
                   executavel_roteiro,
                   ambiente_atualizacao(pasta.caminho, fmt::format("https://127.0.0.1:{}{}", ntohs(a.sin_port), caminho_manifesto),
                                        ""));
    ASSERT_TRUE(app.no_log("[ui] roteiro: depois da partida: ", 30s)) << app.log();
    const std::string log = app.log();
    EXPECT_NE(log.find("[ui] roteiro: depois da partida: nada"), std::string::npos) << log;
    const std::string linha =
        "[ui] [atualizacao] falha ao verificar: Não foi possível conectar ao servidor de atualizações. Verifique a rede.";
    const auto primeira = log.find(linha);
    EXPECT_NE(primeira, std::string::npos) << log;
    EXPECT_EQ(log.find(linha, primeira + 1), std::string::npos) << "uma verificação só na partida\n" << log;
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// Um pacote bom: a oferta na partida, "Atualizar agora", 25 % na tela com um quarto do pacote
// recebido (o servidor segura o resto), o executável trocado só depois de conferido, "Reiniciar
// agora" e a instância nova, do arquivo novo, no lugar da velha pelo D-Bus.
TEST(RoteiroJanela, AtualizacaoInstalaOPacoteEReiniciaNaInstanciaNova) {
    PastaTemporaria pasta;
    auto chave_do_build = chave_de_teste_do_build(pasta.caminho);
    if (!chave_do_build)
        GTEST_SKIP() << "build configurado com uma chave de distribuição: sem a chave secreta de teste";
    const auto& chave = *chave_do_build;

    // A cópia do executável de roteiro que a atualização troca; a versão nova é ele com uma marca
    // no fim (um ELF com bytes a mais roda igual).
    const auto copia = pasta.caminho / "bin" / "brivo-tui";
    std::filesystem::create_directories(copia.parent_path());
    const std::string velho = teste::conteudo_do_arquivo(executavel_roteiro);
    ASSERT_FALSE(velho.empty());
    teste::gravar_conteudo(copia, velho);
    ::chmod(copia.c_str(), 0755);
    const std::string novo = velho + "\n#brivo-tui 0.1.13 dos testes da janela\n";
    const std::string pacote = plataforma::teste_pacote::gzip(novo);

    teste::PainelFalso servidor{teste::PainelFalso::Opcoes{.https = true}};
    servidor.roteirizar("GET", caminho_manifesto,
                        teste::RespostaRoteirizada::json(200, manifesto("0.1.13", servidor.base_url() + caminho_pacote, pacote.size(),
                                                          chave.assinar(pacote, "versao:0.1.13"))),
                        -1);
    auto meio = std::make_shared<teste::Comporta>();
    teste::RespostaRoteirizada resposta_pacote;
    resposta_pacote.corpo = pacote;
    resposta_pacote.pausa_no_corpo = meio;
    resposta_pacote.bytes_antes_da_pausa = pacote.size() / 4;
    servidor.roteirizar("GET", caminho_pacote, std::move(resposta_pacote));

    ComRoteiro app(std::string(apoio_dialogo) + R"js(
if (window.top === window) (async () => {
  try {
    if (await brivo("plugin:autostart|is_enabled")) {
      await brivo("plugin:autostart|disable");
      return anotar("instância nova de pé");
    }
    const atualizar = await achar(() => botao("Atualizar agora"));
    if (!atualizar) return anotar("sem oferta: " + document.body.innerText);
    anotar("oferta: " + document.querySelector(".sf-atz__versao").textContent);
    atualizar.click();
    const quarto = await achar(() => document.querySelector(".sf-atz__progresso")?.textContent === "Baixando\u2026 25%");
    anotar(quarto ? "na tela: Baixando\u2026 25%" : "sem 25%: " + document.body.innerText);
    const reiniciar = await achar(() => botao("Reiniciar agora"), 1200);
    if (!reiniciar) return anotar("não instalou: " + document.body.innerText);
    anotar("pronta: " + document.querySelector(".sf-atz__corpo").textContent);
    await brivo("plugin:autostart|enable");
    reiniciar.click();
  } catch (e) { anotar("falhou: " + e.message); }
})();
)js",
                   copia.string(),
                   ambiente_atualizacao(pasta.caminho, servidor.base_url() + caminho_manifesto, servidor.certificado_pem()));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: oferta: Nova versão 0.1.13 · você tem 0.1.12", 30s)) << app.log();
    ASSERT_TRUE(meio->esperar_chegadas(1)) << app.log();
    ASSERT_TRUE(app.no_log("[ui] roteiro: na tela: Baixando… 25%", 20s)) << app.log();
    EXPECT_TRUE(teste::conteudo_do_arquivo(copia) == velho) << "o executável mudou antes do pacote inteiro";
    meio->soltar();

    ASSERT_TRUE(app.no_log("[ui] roteiro: pronta: ", 60s)) << app.log();
    EXPECT_TRUE(teste::conteudo_do_arquivo(copia) == novo) << "o executável não é o do pacote";
    EXPECT_EQ(app.processo().aguardar(15s), 0) << app.log();
    ASSERT_TRUE(app.no_log("[ui] roteiro: instância nova de pé", 30s)) << app.log();
    const pid_t nova = dono_do_nome(app.bus(), "app.brivoorvento.tui");
    ASSERT_GT(nova, 0);
    std::error_code erro;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(nova) + "/exe", erro), copia);

    const std::string log = app.log();
    EXPECT_NE(log.find("[ui] roteiro: pronta: Nova versão 0.1.13 · você tem 0.1.12Atualização instalada. Reinicie "
                       "para concluir a ligação em curso, se houver, será encerrada."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[atualizacao] reiniciando por " + copia.string()), std::string::npos) << log;
    EXPECT_EQ(log.find("[atualizacao] falha"), std::string::npos) << log;
    EXPECT_EQ(servidor.recebidas("GET", caminho_pacote).size(), 1u);

    ::kill(nova, SIGTERM);
    EXPECT_TRUE(esperar([&] { return ::kill(nova, 0) != 0; }, 10s)) << app.log();
}

// Um pacote sem tamanho anunciado (chunked) e adulterado: a barra cheia e indeterminada com
// "Baixando atualização…" enquanto o servidor segura o resto, depois a caixa de erro com o motivo
// do atualizador e a linha no log; o executável fica byte a byte como estava, sem temporário ao lado
// (nem o de dois dias atrás, de uma instalação morta no meio, que a partida apaga).
TEST(RoteiroJanela, AtualizacaoSemTamanhoEAdulteradaMostraOErro) {
    PastaTemporaria pasta;
    auto chave_do_build = chave_de_teste_do_build(pasta.caminho);
    if (!chave_do_build)
        GTEST_SKIP() << "build configurado com uma chave de distribuição: sem a chave secreta de teste";
    const auto& chave = *chave_do_build;

    const auto copia = pasta.caminho / "bin" / "brivo-tui";
    std::filesystem::create_directories(copia.parent_path());
    const std::string velho = teste::conteudo_do_arquivo(executavel_roteiro);
    teste::gravar_conteudo(copia, velho);
    ::chmod(copia.c_str(), 0755);
    const auto abandonado = copia.parent_path() / ".brivo-tui.novo-Ab12Cd";
    teste::gravar_conteudo(abandonado, velho);
    const timespec anteontem[2] = {{::time(nullptr) - 48 * 3600, 0}, {::time(nullptr) - 48 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, abandonado.c_str(), anteontem, 0), 0);
    const std::string pacote = plataforma::teste_pacote::gzip(plataforma::teste_pacote::executavel_falso("0.1.13", 256 * 1024));
    std::string adulterado = pacote;
    adulterado.back() = char(adulterado.back() ^ 1);

    teste::PainelFalso servidor{teste::PainelFalso::Opcoes{.https = true}};
    servidor.roteirizar("GET", caminho_manifesto,
                        teste::RespostaRoteirizada::json(200, manifesto("0.1.13", servidor.base_url() + caminho_pacote, pacote.size(),
                                                                        chave.assinar(pacote, "versao:0.1.13"))),
                        -1);
    auto meio = std::make_shared<teste::Comporta>();
    teste::RespostaRoteirizada resposta_pacote;
    resposta_pacote.corpo = adulterado;
    resposta_pacote.sem_content_length = true;
    resposta_pacote.pausa_no_corpo = meio;
    resposta_pacote.bytes_antes_da_pausa = pacote.size() / 4;
    servidor.roteirizar("GET", caminho_pacote, std::move(resposta_pacote));

    ComRoteiro app(std::string(apoio_dialogo) + R"js(
if (window.top === window) (async () => {
  try {
    const atualizar = await achar(() => botao("Atualizar agora"));
    if (!atualizar) return anotar("sem oferta: " + document.body.innerText);
    atualizar.click();
    const barra = await achar(() => document.querySelector(".sf-atz__preenchimento[data-indeterminado=sim]"));
    anotar(barra ? "na tela: barra indeterminada, " + document.querySelector(".sf-atz__progresso").textContent
                 : "sem barra indeterminada: " + document.body.innerText);
    const erro = await achar(() => document.querySelector(".sf-atz__erro"), 1200);
    if (!erro) return anotar("sem erro: " + document.body.innerText);
    anotar("erro: " + erro.textContent + " | " + document.querySelector(".sf-atz__motivo").textContent + " | " +
      [...document.querySelectorAll(".sf-atz__botao")].map((b) => b.textContent).join(", "));
  } catch (e) { anotar("falhou: " + e.message); }
})();
)js",
                   copia.string(),
                   ambiente_atualizacao(pasta.caminho, servidor.base_url() + caminho_manifesto, servidor.certificado_pem()));
    ASSERT_TRUE(meio->esperar_chegadas(1)) << app.log();
    ASSERT_TRUE(app.no_log("[ui] roteiro: na tela: barra indeterminada, Baixando atualização…", 20s)) << app.log();
    meio->soltar();
    ASSERT_TRUE(app.no_log("[ui] roteiro: erro: ", 30s)) << app.log();
    EXPECT_TRUE(app.no_log("[atualizacao] removido o temporário de uma instalação interrompida: " + abandonado.string(), 10s))
        << app.log();
    const std::string motivo =
        "[atualizacao] falha ao instalar 0.1.13: A assinatura do pacote de atualização não confere; nada foi instalado.";
    const std::string log = app.log();
    EXPECT_NE(log.find("[ui] roteiro: erro: Não foi possível instalar a atualização. | " + motivo +
                       " | Fechar, Tentar novamente"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ui] " + motivo), std::string::npos) << log;
    EXPECT_TRUE(teste::conteudo_do_arquivo(copia) == velho) << "o executável mudou";
    std::vector<std::string> na_pasta;
    for (const auto& e : std::filesystem::directory_iterator(copia.parent_path()))
        na_pasta.push_back(e.path().filename().string());
    EXPECT_EQ(na_pasta, std::vector<std::string>{"brivo-tui"});
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

/// O pacote da 0.1.13 assinado com a chave do build, num servidor https que manda os cabeçalhos
/// (com o tamanho inteiro) e metade do corpo, e cala: o download fica parado.
struct ServidorDeAtualizacaoParado {
    explicit ServidorDeAtualizacaoParado(const teste::ChaveMinisign& chave) {
        const std::string pacote =
            plataforma::teste_pacote::gzip(plataforma::teste_pacote::executavel_falso("0.1.13", 256 * 1024));
        servidor.roteirizar("GET", caminho_manifesto,
                            teste::RespostaRoteirizada::json(200, manifesto("0.1.13", servidor.base_url() + caminho_pacote,
                                                                            pacote.size(), chave.assinar(pacote, "versao:0.1.13"))),
                            -1);
        teste::RespostaRoteirizada parado;
        parado.corpo = pacote;
        parado.travar_apos_cabecalhos = true;
        servidor.roteirizar("GET", caminho_pacote, std::move(parado), -1);
    }
    teste::PainelFalso servidor{teste::PainelFalso::Opcoes{.https = true}};
};

/// Uma cópia do executável de roteiro em `pasta`/bin (a pasta onde o atualizador reserva o temporário).
std::filesystem::path copiar_executavel_de_roteiro(const std::filesystem::path& pasta) {
    const auto copia = pasta / "bin" / "brivo-tui";
    std::filesystem::create_directories(copia.parent_path());
    teste::gravar_conteudo(copia, teste::conteudo_do_arquivo(executavel_roteiro));
    ::chmod(copia.c_str(), 0755);
    return copia;
}

std::vector<std::string> nomes_na_pasta(const std::filesystem::path& pasta) {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

// "Sair" no meio de um download parado: o aplicativo sai logo, com 0, o download cancelado (a
// tarefa dele é das tarefas de comando, que o encerramento cancela e espera) e nenhum temporário
// ao lado do executável; antes ficava um ".brivo-tui.novo-*" de 0 byte, e a transferência seguia
// no motor HTTP depois do fim do runtime.
TEST(RoteiroJanela, SairNoMeioDoDownloadCancelaENaoDeixaTemporario) {
    PastaTemporaria pasta;
    auto chave = chave_de_teste_do_build(pasta.caminho);
    if (!chave) GTEST_SKIP() << "build configurado com uma chave de distribuição: sem a chave secreta de teste";
    ServidorDeAtualizacaoParado parado(*chave);
    const auto copia = copiar_executavel_de_roteiro(pasta.caminho);
    ComRoteiro app(std::string(apoio_dialogo) + R"js(
if (window.top === window) (async () => {
  const atualizar = await achar(() => botao("Atualizar agora"));
  if (!atualizar) return anotar("sem oferta: " + document.body.innerText);
  atualizar.click();
  const baixando = await achar(() => document.querySelector(".sf-atz__progresso"));
  anotar(baixando ? "baixando: " + baixando.textContent : "sem progresso: " + document.body.innerText);
})();
)js",
                   copia.string(),
                   ambiente_atualizacao(pasta.caminho, parado.servidor.base_url() + caminho_manifesto,
                                        parado.servidor.certificado_pem()));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: baixando: ", 30s)) << app.log();
    ASSERT_TRUE(esperar([&] { return !parado.servidor.recebidas("GET", caminho_pacote).empty(); }, 10s)) << app.log();
    EXPECT_EQ(nomes_na_pasta(copia.parent_path()).size(), 2u) << "o temporário do download em curso";

    app.sair_pela_bandeja();
    EXPECT_EQ(app.processo().aguardar(15s), 0) << app.log();
    const std::string log = app.log();
    EXPECT_NE(log.find("[atualizacao] download interrompido pelo encerramento"), std::string::npos) << log;
    EXPECT_EQ(log.find("tarefas de comando ainda rodando no encerramento"), std::string::npos) << log;
    EXPECT_EQ(nomes_na_pasta(copia.parent_path()), std::vector<std::string>{"brivo-tui"});
}

// Um download parado não cobre uma chamada: enquanto o diálogo baixa, o baresip liga; a tela da
// chamada recebida fica por cima (o diálogo some), um clique de verdade do ponteiro em "Atender"
// atende, e depois da chamada o diálogo volta, com a falha do download parado (a velocidade
// mínima, encurtada só no executável de roteiro) em português.
TEST(RoteiroJanela, DownloadParadoNaoCobreAChamadaQueToca) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    CasaDoTeste casa;
    ParesDaConta pares;
    PastaTemporaria pasta;
    auto chave = chave_de_teste_do_build(pasta.caminho);
    if (!chave) GTEST_SKIP() << "build configurado com uma chave de distribuição: sem a chave secreta de teste";
    ServidorDeAtualizacaoParado parado(*chave);
    const auto copia = copiar_executavel_de_roteiro(pasta.caminho);
    auto ambiente = ambiente_atualizacao(pasta.caminho, parado.servidor.base_url() + caminho_manifesto,
                                         parado.servidor.certificado_pem());
    ambiente.push_back("BRIVO_TUI_ROTEIRO_ATUALIZACAO_PARADA=8");
    ComRoteiro app(roteiro_de_entrada() + std::string(apoio_dialogo) + fmt::format(R"js(
if (window.top === window) (async () => {{
  try {{
    // Onde o ponteiro cai de verdade, para o log do teste.
    document.addEventListener("pointerdown", (e) => anotar("ponteiro em " + e.clientX + "," + e.clientY + ": " +
      (e.target.closest("button")?.getAttribute("aria-label") ?? e.target.className)), true);
    if ((await entrar("{}")) === null) return;
    const atualizar = await achar(() => botao("Atualizar agora"));
    if (!atualizar) return anotar("sem oferta: " + document.body.innerText);
    atualizar.click();
    if (!(await achar(() => document.querySelector(".sf-atz__progresso")))) return anotar("sem progresso");
    anotar("baixando");
    const atender = await ate(() => document.querySelector(".sf-atender"), 30000);
    if (!atender) return anotar("a chamada não tocou: " + document.body.innerText.slice(0, 300));
    await pausa(300);
    const r = atender.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const no_ponto = document.elementFromPoint(x, y)?.closest("button");
    anotar("tocando; diálogo " + (document.querySelector(".sf-atz") ? "na tela" : "escondido") +
      "; no ponto de Atender: " + (no_ponto?.getAttribute("aria-label") ?? "outra coisa"));
    anotar("clique em " + x + " " + y + " .");
    const emChamada = await ate(() => document.querySelector(".sf-chamada__duracao"), 30000);
    if (!emChamada) return anotar("não atendeu: " + document.body.innerText.slice(0, 300));
    anotar("em chamada; diálogo " + (document.querySelector(".sf-atz") ? "na tela" : "escondido"));
    const erro = await ate(() => !document.querySelector(".sf-chamada__duracao") && document.querySelector(".sf-atz__erro"), 90000);
    if (!erro) return anotar("o diálogo não voltou: " + document.body.innerText.slice(0, 300));
    anotar("depois da chamada: " + erro.textContent + " | " + document.querySelector(".sf-atz__motivo").textContent);
  }} catch (e) {{ anotar("falhou: " + e.message); }}
}})();
)js",
                                                                                            pares.painel.base_url()),
                   copia.string(), std::move(ambiente));
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: baixando", 90s)) << app.log();
    ASSERT_TRUE(esperar([&] { return !parado.servidor.recebidas("GET", caminho_pacote).empty(); }, 10s)) << app.log();
    pares.ligar_para_o_ramal();
    ASSERT_TRUE(app.no_log("[ui] roteiro: clique em ", 30s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: tocando; diálogo escondido; no ponto de Atender: Atender"), std::string::npos)
        << app.log();

    // O clique do ponteiro no centro de "Atender", na tela (a página ocupa a janela sem decoração).
    const std::string log_clique = app.log();
    const auto inicio = log_clique.find("[ui] roteiro: clique em ") + std::string("[ui] roteiro: clique em ").size();
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(log_clique.c_str() + inicio, "%d %d", &x, &y), 2) << log_clique;
    const auto janela = tela.janela("Brivo Tui");
    ASSERT_TRUE(janela);
    const auto g = tela.geometria(*janela);
    const std::string clique = fmt::format("xdotool mousemove --sync {} {} click 1", g.x + x, g.y + y);
    ASSERT_EQ(std::system(clique.c_str()), 0) << clique;

    ASSERT_TRUE(app.no_log("[ui] roteiro: em chamada; ", 30s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: em chamada; diálogo escondido"), std::string::npos) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: ponteiro em "), std::string::npos) << app.log();
    pares.baresip->comando("hangup");
    ASSERT_TRUE(app.no_log("[ui] roteiro: depois da chamada: ", 90s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: depois da chamada: Não foi possível instalar a atualização. | "
                             "[atualizacao] falha ao instalar 0.1.13: O download da atualização parou de avançar. "
                             "Verifique a conexão e tente de novo."),
              std::string::npos)
        << app.log();
    EXPECT_EQ(nomes_na_pasta(copia.parent_path()), std::vector<std::string>{"brivo-tui"});
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// Uma página de fora nunca chega à ponte: a política de conteúdo não deixa a página carregar uma
// moldura de outra origem, window.open não abre nada e a navegação para fora é recusada. O
// servidor de loopback prova de fora que nenhum pedido chegou; se alguma página de fora
// carregasse, o roteiro (posto em todas as molduras) tentaria a ponte e contaria ao servidor.
TEST(RoteiroJanela, PaginaDeOutraOrigemNaoChegaAPonte) {
    ServidorHttp servidor;
    ComRoteiro app(fmt::format(R"js(
const fora = "http://127.0.0.1:{}";
if (location.protocol === "brivo:") {{
  if (window.top === window) (async () => {{
    const moldura = document.createElement("iframe");
    moldura.src = fora + "/moldura";
    document.body.appendChild(moldura);
    await pausa(800);
    const janela = window.open(fora + "/janela");
    await anotar("window.open deu " + (janela ? "uma janela" : "nada"));
    location.href = fora + "/navegacao";
    await pausa(1500);
    anotar("ainda em " + location.href);
  }})();
}} else {{
  const relatar = (t) => {{ new Image().src = fora + "/resultado?" + encodeURIComponent(t); }};
  const ponte = window.webkit?.messageHandlers?.brivo;
  if (!ponte) relatar("sem ponte");
  else ponte.postMessage({{ cmd: "tui_pendente", args: {{}} }}).then(
    (v) => relatar("aceito " + JSON.stringify(v)), (e) => relatar("recusado " + e.message));
}}
)js",
                               servidor.porta()));
    ASSERT_TRUE(app.no_log("[ui] roteiro: ainda em ", 30s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: window.open deu nada"), std::string::npos) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: ainda em brivo://app/index.html"), std::string::npos) << app.log();
    EXPECT_TRUE(servidor.caminhos().empty()) << servidor.caminhos().front();
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// A janela de diagnóstico: create_webview_window abre uma segunda visão, decorada, 1080 x 720,
// no mesmo contexto web (o armazenamento local escrito numa janela é lido na outra); a página
// recebe "created"; a página de diagnóstico mostra as linhas do log ao vivo (a do roteiro da
// janela principal); o pedido de fechamento esconde a janela e um segundo pedido traz a existente
// de volta em vez de criar outra. A página segura o segundo pedido um instante depois de ver a
// janela escondida: sem isso a janela voltava antes de o teste ver o X desmapeado (ele olha a
// cada 50 ms) e o teste falhava numa rodada em quatro.
TEST(RoteiroJanela, JanelaDeDiagnosticoNoMesmoContexto) {
    Tela tela;
    ASSERT_TRUE(tela.aberta());
    const std::string marca = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ComRoteiro app(fmt::format(R"js(
(async () => {{
  const titulo = await brivo("plugin:window|title");
  if (titulo === "Brivo Tui") {{
    const eventos = [];
    const anterior = window.brivoEvento;
    window.brivoEvento = (nome, carga) => {{
      if (nome === "created" || nome === "error") eventos.push(nome + " " + JSON.stringify(carga));
      if (anterior) anterior(nome, carga);
    }};
    localStorage.setItem("roteiro-marca", "{}");
    const opcoes = {{ label: "diagnostico", url: "index.html?janela=diagnostico",
      title: "Brivo Tui | Diagnóstico da linha", width: 1080, height: 720, minWidth: 760, minHeight: 520,
      center: true, resizable: true, maximizable: true, decorations: true }};
    await brivo("plugin:webview|create_webview_window", {{ options: opcoes }});
    for (let i = 0; i < 50 && eventos.length < 1; i++) await pausa(100);
    await anotar("primeiro pedido: " + eventos.join("; "));
    // O teste fecha (esconde) a janela; o segundo pedido a traz de volta.
    for (let i = 0; i < 300 && (await brivo("plugin:window|is_visible", {{ label: "diagnostico" }})); i++) await pausa(100);
    await anotar("escondida");
    await pausa(1500);
    await brivo("plugin:webview|create_webview_window", {{ options: opcoes }});
    for (let i = 0; i < 50 && eventos.length < 2; i++) await pausa(100);
    const visoes = await brivo("plugin:webview|get_all_webviews");
    anotar("segundo pedido: " + eventos[1] + "; visões " + visoes.map((v) => v.label).join(","));
  }} else if (titulo === "Brivo Tui | Diagnóstico da linha") {{
    anotar("o diagnóstico lê " + localStorage.getItem("roteiro-marca"));
    const naLista = () => [...document.querySelectorAll(".sf-log__linha .sf-log__mensagem")]
      .some((m) => m.textContent.startsWith("[ui] roteiro: primeiro pedido: created"));
    for (let i = 0; i < 100 && !naLista(); i++) await pausa(100);
    anotar(naLista() ? "o diagnóstico mostra a linha da janela principal" : "a linha não chegou à lista");
  }}
}})();
)js",
                               marca));
    ASSERT_TRUE(app.no_log("[ui] roteiro: primeiro pedido: ", 30s)) << app.log();
    EXPECT_NE(app.log().find("[ui] roteiro: primeiro pedido: created {\"janela\":\"diagnostico\"}"), std::string::npos)
        << app.log();
    std::optional<Window> diagnostico;
    ASSERT_TRUE(esperar([&] { return (diagnostico = tela.janela("Brivo Tui | Diagnóstico da linha")) &&
                                     tela.visivel(*diagnostico); }, 10s));
    const auto g = tela.geometria(*diagnostico);
    EXPECT_EQ(g.largura, 1080);
    EXPECT_EQ(g.altura, 720);
    EXPECT_NE(tela.decoracoes(*diagnostico), std::optional<long>(0));
    EXPECT_TRUE(app.no_log("[ui] roteiro: o diagnóstico lê " + marca, 10s)) << app.log();
    EXPECT_TRUE(app.no_log("[ui] roteiro: o diagnóstico mostra a linha da janela principal", 15s)) << app.log();

    tela.pedir_fechamento(*diagnostico);
    ASSERT_TRUE(app.no_log("[ui] roteiro: escondida", 10s)) << app.log();
    // Dentro do instante em que a página segura o segundo pedido.
    EXPECT_TRUE(esperar([&] { return !tela.visivel(*diagnostico); }, 1s));
    ASSERT_TRUE(app.no_log("[ui] roteiro: segundo pedido: ", 15s)) << app.log();
    EXPECT_NE(app.log().find("segundo pedido: created {\"janela\":\"diagnostico\"}; visões diagnostico,main"),
              std::string::npos)
        << app.log();
    EXPECT_TRUE(esperar([&] { return tela.visivel(*diagnostico); }, 5s));
    EXPECT_EQ(tela.janela("Brivo Tui | Diagnóstico da linha"), diagnostico);
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// A notificação leva texto de fora (o nome de exibição de quem liga): a casca mostra um título de
// uma linha, sem controle nem troca de direção, cortado, e o corpo também limpo, seja o que for
// que a página mande.
TEST(RoteiroJanela, NotificacaoComTextoDeForaLimpoECortado) {
    ComRoteiro app(R"js(
if (window.top === window) (async () => {
  const nome = "\u202Eanaj\u202C\n" + "x".repeat(15000);
  await brivo("plugin:notification|notify", { title: "Nova chamada de " + nome, body: "Cliente \u2022 7002\u0007\u2066" });
  anotar("notificou");
})();
)js");
    ASSERT_TRUE(app.desktop().pronto());
    ASSERT_TRUE(app.no_log("[ui] roteiro: notificou", 30s)) << app.log();
    ASSERT_TRUE(esperar([&] { return !app.desktop().notificacoes().empty(); }, 10s)) << app.log();
    const auto [titulo, corpo] = app.desktop().notificacoes().front();
    // 100 caracteres: "Nova chamada de anaj " (21), 78 "x" e as reticências.
    EXPECT_EQ(titulo, "Nova chamada de anaj " + std::string(78, 'x') + "\u2026");
    EXPECT_EQ(corpo, "Cliente \u2022 7002");
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
}

// 10.000 chamadas pela ponte (metade ao núcleo, metade à casca), em cinco rodadas, cada uma
// terminada por uma recarga com 50 chamadas ao núcleo ainda sem resposta. No fim nenhuma
// resposta fica pendente (a casca conta as vivas e diz quantas ao sair) e a memória do processo
// da interface não cresce mais que 8 MiB entre a primeira rodada e a última: medido, uns 3 MiB
// (o alocador se acomodando); 1 KiB retido por chamada nas 8.000 já passaria do limite.
TEST(RoteiroJanela, DezMilChamadasERecargasNaoDeixamPendencia) {
    ComRoteiro app(R"js(
if (window.top === window) (async () => {
  await pausa(200);
  const rodada = Number(sessionStorage.getItem("rodada") || 0);
  if (rodada >= 5) {
    // Os temporizadores da página parados, nada dela fica em voo.
    for (let i = 1; i < 1000; i++) clearInterval(i);
    await pausa(1000);
    await anotar("fim");
    return;
  }
  sessionStorage.setItem("rodada", String(rodada + 1));
  for (let lote = 0; lote < 20; lote++) {
    const pedidos = [];
    for (let i = 0; i < 100; i++) pedidos.push(brivo(i % 2 ? "tui_pendente" : "plugin:app|version"));
    await Promise.all(pedidos);
  }
  await anotar("rodada " + (rodada + 1));
  for (let i = 0; i < 50; i++) brivo("tui_pendente").catch(() => {});
  location.reload();
})();
)js");
    ASSERT_TRUE(app.no_log("[ui] roteiro: rodada 1", 30s)) << app.log();
    const long antes = rss_kib(app.processo().pid());
    ASSERT_TRUE(app.no_log("[ui] roteiro: fim", 60s)) << app.log();
    const long depois = rss_kib(app.processo().pid());
    std::this_thread::sleep_for(300ms);  // a resposta do último log_registrar
    ::kill(app.processo().pid(), SIGTERM);
    EXPECT_EQ(app.processo().aguardar(10s), 0) << app.log();
    EXPECT_NE(app.log().find("encerrando o aplicativo · 0 respostas pendentes à página"), std::string::npos)
        << app.log();
    std::cerr << "VmRSS da interface: " << antes << " KiB depois da 1ª rodada, " << depois << " KiB no fim\n";
    EXPECT_LT(depois - antes, 8 * 1024);
}

}  // namespace
}  // namespace brivo::testes
