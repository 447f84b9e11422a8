#pragma once
// Uma janela do aplicativo com a sua visão web. Cada visão tem o seu gerenciador de conteúdo e
// nele o seu tratador de mensagens "brivo": a casca sabe de que janela veio uma mensagem pela
// visão que a recebeu, nunca pelo conteúdo da mensagem. Fechar faz o que o aplicativo definir
// (esconder, por padrão); a navegação fica presa à origem das páginas do aplicativo; o processo
// web que cai é trocado por outro com a página carregada de novo; o menu de contexto só mostra
// os itens de edição, e só onde há texto a editar ou selecionado. Vive na thread principal, e a
// janela GTK com ela.

#include "casca/contexto.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivo::casca {

/// Uma mensagem da página: a janela que a recebeu, o valor (já fora da página) e a resposta.
using TratadorMensagem = std::function<void(class JanelaWeb&, JSCValue*, WebKitScriptMessageReply*)>;

class JanelaWeb {
public:
    JanelaWeb(GtkApplication* aplicativo, WebKitWebContext* contexto, WebKitWebsitePolicies* politicas,
              const OpcoesJanela& opcoes, GdkPixbuf* icone, TratadorMensagem tratador,
              const std::vector<std::string>& scripts_extras = {});
    ~JanelaWeb();
    JanelaWeb(const JanelaWeb&) = delete;
    JanelaWeb& operator=(const JanelaWeb&) = delete;

    const std::string& rotulo() const { return rotulo_; }
    GtkWindow* janela() const { return janela_; }
    WebKitWebView* visao() const { return visao_; }

    void mostrar();
    void esconder();
    void desminimizar();
    void focar();
    void minimizar();
    /// No meio da área útil do monitor onde a janela está.
    void centralizar();
    /// Tamanhos em pixels lógicos, limitados à área útil do monitor da janela.
    void definir_tamanho(int largura, int altura);
    void definir_tamanho_minimo(std::optional<int> largura, std::optional<int> altura);
    /// O que um pedido de fechamento (o × do gerenciador de janelas) faz; sem isto, esconde.
    void ao_pedir_fechamento(std::function<void(JanelaWeb&)> acao) { ao_fechar_ = std::move(acao); }
    void definir_redimensionavel(bool sim);
    /// Começa a arrastar a janela com o último clique recebido pela visão; false sem clique.
    bool iniciar_arrasto();

    void emitir(std::string_view nome, const nlohmann::ordered_json& carga);

private:
    static gboolean ao_fechar(GtkWidget*, GdkEvent*, gpointer);
    static gboolean ao_pressionar(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean ao_configurar(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean ao_mudar_estado(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* ao_criar(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean ao_receber(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static void ao_terminar_processo(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean ao_abrir_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

    void aplicar_minimo();
    /// A área útil (sem painéis) do monitor da janela, ou do primeiro; vazia sem monitor.
    std::optional<GdkRectangle> area_util() const;

    std::string rotulo_;
    bool maximizavel_;
    std::optional<int> largura_minima_, altura_minima_;
    GtkWindow* janela_ = nullptr;
    WebKitUserContentManager* conteudo_ = nullptr;
    WebKitWebView* visao_ = nullptr;
    TratadorMensagem tratador_;
    std::function<void(JanelaWeb&)> ao_fechar_;
    /// A recarga adiada depois de quedas seguidas do processo web (0: nenhuma pendente).
    guint recarga_adiada_ = 0;
    std::optional<std::chrono::steady_clock::time_point> ultima_queda_;
    /// O último botão apertado na visão: gtk_window_begin_move_drag precisa dele.
    struct Clique {
        int botao;
        int x_raiz, y_raiz;
        guint32 momento;
    };
    std::optional<Clique> ultimo_clique_;
    int ultima_largura_ = 0, ultima_altura_ = 0;
};

}  // namespace brivo::casca
