#pragma once
// O aplicativo com janela: um GtkApplication (app.brivoorvento.tui) de instância única pelo
// D-Bus, com as janelas web, a ponte, a bandeja e as notificações. Tudo aqui roda na thread
// principal, no laço do GTK; os comandos do núcleo vão ao runtime pelo despachante e a
// resposta volta a este laço.

#include "app/partida.hpp"
#include "casca/contexto.hpp"
#include "casca/janela_web.hpp"
#include "casca/ponte.hpp"
#include "nucleo/json_estrito.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivo::plataforma {
class Atualizador;
}

namespace brivo::casca {

class BandejaSni;
struct ComandosCasca;

class Aplicativo {
public:
    Aplicativo(app::Partida& partida, ContextoAplicacao contexto);
    ~Aplicativo();
    Aplicativo(const Aplicativo&) = delete;
    Aplicativo& operator=(const Aplicativo&) = delete;

    /// Roda o laço até o aplicativo sair; devolve o código de saída. Numa segunda instância,
    /// entrega os argumentos à primeira e volta logo.
    int executar(int argc, char** argv);

private:
    /// As funções da tabela dos comandos da casca alcançam as janelas, os links e os serviços.
    friend struct ComandosCasca;

    static void ao_iniciar(GApplication*, gpointer);
    static void ao_ativar(GApplication*, gpointer);
    static void ao_abrir(GApplication*, GFile**, gint, const char*, gpointer);
    static void ao_perder_nome(GApplication*, gpointer);
    static gint ao_opcoes_locais(GApplication*, GVariantDict*, gpointer);
    static void servir_pagina(WebKitURISchemeRequest*, gpointer);
    static void ao_mudar_cores(GSettings*, const char*, gpointer);

    /// O que o "startup" do GApplication faz na instância principal: contexto web, janela
    /// principal, bandeja, Ctrl+Q.
    nucleo::Resultado<void> configurar();
    JanelaWeb* janela(std::string_view rotulo);
    nucleo::Resultado<JanelaWeb*> criar_janela(const OpcoesJanela& opcoes);
    void mostrar_janela_principal();
    /// Fechar ou esconder uma janela: esconde; a principal, sem um ícone da bandeja que a traga
    /// de volta, minimiza.
    void recolher(JanelaWeb& janela);
    /// Sair: desliga a chamada em curso (o BYE com prazo curto) e então sai com `codigo`.
    void encerrar(int codigo);

    void tratar_mensagem(JanelaWeb& janela, JSCValue* valor, WebKitScriptMessageReply* resposta);
    /// Um comando "plugin|comando" já permitido, na thread principal, pela linha da tabela
    /// (comandos_casca.hpp).
    void executar_comando_casca(JanelaWeb& origem, std::string_view chave, const nucleo::json::Valor& args,
                                std::shared_ptr<RespostaPagina> resposta);
    /// updater|check, updater|download_and_install e process|restart.
    void executar_comando_atualizacao(JanelaWeb& origem, std::string_view chave, const nlohmann::ordered_json& args,
                                      std::shared_ptr<RespostaPagina> resposta);
    /// O atualizador com o endereço e a chave compilados; vazio (com a linha no log) se a chave
    /// não se lê.
    void criar_atualizador();
    /// O executável gravado na partida, de novo, com --gapplication-replace: a instância nova
    /// toma o nome no D-Bus e esta sai. Roda depois de a chamada em curso ser desligada.
    void iniciar_substituto();
    void notificar(const std::string& titulo, const std::string& corpo);
    /// Segue a preferência de cores do desktop (color-scheme do GNOME), quando ela existe: o
    /// WebKit passa a responder prefers-color-scheme por ela, e as páginas recebem "tema-sistema".
    void seguir_esquema_de_cores();
    void aplicar_esquema_de_cores(bool avisar_paginas);

    app::Partida& partida_;
    ContextoAplicacao contexto_;
    GtkApplication* gtk_ = nullptr;
    WebKitWebContext* contexto_web_ = nullptr;
    WebKitWebsitePolicies* politicas_ = nullptr;
    GdkPixbuf* icone_ = nullptr;
    GSettings* interface_desktop_ = nullptr;
    std::map<std::string, std::unique_ptr<JanelaWeb>, std::less<>> janelas_;
    std::unique_ptr<BandejaSni> bandeja_;
    /// As URLs brivotui: recebidas por último (deep-link|get_current).
    std::vector<std::string> links_atuais_;
    /// Os argumentos desta execução: numa segunda instância que não chega à primeira, os links
    /// que se perderiam vão ao log.
    std::vector<std::string> argumentos_;
    /// O executável desta execução, lido de /proc/self/exe na partida (depois de uma
    /// atualização, /proc/self/exe aponta para o arquivo velho, apagado). O atualizador o
    /// substitui e o reinício o executa.
    std::filesystem::path executavel_;
    std::shared_ptr<plataforma::Atualizador> atualizador_;
    /// Quem entrega trabalho ao laço principal depois (eventos do download) segura um fraco:
    /// o Aplicativo destruído não é tocado.
    std::shared_ptr<Aplicativo*> vivo_ = std::make_shared<Aplicativo*>(this);
    bool reiniciar_ = false;
    bool encerrando_ = false;
    int codigo_saida_ = 0;
};

}  // namespace brivo::casca
