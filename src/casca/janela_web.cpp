#include "casca/janela_web.hpp"

#include "casca/permissoes.hpp"
#include "casca/ponte.hpp"
#include "diagnostico/log.hpp"

#include <algorithm>
#include <string>

namespace brivo::casca {

namespace {

constexpr std::string_view alvo = "app_tui_lib::janela";

/// Duas quedas do processo web em menos que isto: a recarga espera `espera_recarga_s`, para uma
/// página que derruba o processo ao carregar não prender a máquina num laço.
constexpr auto intervalo_quedas = std::chrono::seconds(10);
constexpr guint espera_recarga_s = 5;

std::string_view motivo_queda(WebKitWebProcessTerminationReason motivo) {
    switch (motivo) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "caiu";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "passou do limite de memória";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "encerrado pelo aplicativo";
    }
    return "motivo desconhecido";
}

/// Os itens de edição que o menu de contexto mantém num campo de texto ou numa seleção.
bool item_de_edicao(WebKitContextMenuAction acao) {
    switch (acao) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
        default: return false;
    }
}

void desligar_recurso(WebKitSettings* ajustes, std::string_view identificador) {
    WebKitFeatureList* lista = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(lista); ++i) {
        WebKitFeature* recurso = webkit_feature_list_get(lista, i);
        if (identificador == webkit_feature_get_identifier(recurso))
            webkit_settings_set_feature_enabled(ajustes, recurso, FALSE);
    }
    webkit_feature_list_unref(lista);
}

void configurar_visao(WebKitSettings* ajustes) {
    // A página é um formulário: sem composição acelerada ela é desenhada pela CPU, igual. O
    // WebKit ainda abre o EGL, na interface e no processo web, e com ele o Mesa e o LLVM (cerca
    // de 55 MiB residentes); sem EGL o processo web não sobe.
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Escondida na bandeja, a página ainda consulta a chamada que toca a cada 700 ms: o WebKit
    // espaçaria os temporizadores de uma página escondida para 1 s ou mais.
    desligar_recurso(ajustes, "HiddenPageDOMTimerThrottling");
}

/// O fundo da página (a cor --fundo do tema do sistema) desde o primeiro quadro: até a página
/// pintar, a janela mostraria o cinza do GTK e a visão, branco.
void pintar_fundo(GtkWindow* janela, WebKitWebView* visao) {
    gboolean escuro = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &escuro, nullptr);
    const char* cor = escuro ? "#1e1e1e" : "#f4f7f9";
    GdkRGBA rgba;
    gdk_rgba_parse(&rgba, cor);
    webkit_web_view_set_background_color(visao, &rgba);
    GtkCssProvider* estilo = gtk_css_provider_new();
    const std::string regra = std::string("window { background-color: ") + cor + "; }";
    gtk_css_provider_load_from_data(estilo, regra.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(janela)), GTK_STYLE_PROVIDER(estilo),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(estilo);
}

}  // namespace

JanelaWeb::JanelaWeb(GtkApplication* aplicativo, WebKitWebContext* contexto, WebKitWebsitePolicies* politicas,
                     const OpcoesJanela& opcoes, GdkPixbuf* icone, TratadorMensagem tratador,
                     const std::vector<std::string>& scripts_extras)
    : rotulo_(opcoes.rotulo),
      maximizavel_(opcoes.maximizavel),
      largura_minima_(opcoes.largura_minima),
      altura_minima_(opcoes.altura_minima),
      tratador_(std::move(tratador)) {
    janela_ = GTK_WINDOW(gtk_application_window_new(aplicativo));
    // A janela é nossa até o destrutor; o GTK a destruiria ao sair do aplicativo.
    g_object_ref_sink(janela_);
    gtk_window_set_title(janela_, opcoes.titulo.c_str());
    gtk_window_set_decorated(janela_, opcoes.decorada);
    if (auto area = area_util())
        gtk_window_set_default_size(janela_, std::min(opcoes.largura, area->width), std::min(opcoes.altura, area->height));
    else
        gtk_window_set_default_size(janela_, opcoes.largura, opcoes.altura);
    gtk_window_set_resizable(janela_, opcoes.redimensionavel);
    if (icone) gtk_window_set_icon(janela_, icone);
    if (opcoes.centralizar) gtk_window_set_position(janela_, GTK_WIN_POS_CENTER);
    aplicar_minimo();

    conteudo_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(conteudo_, "brivo", nullptr);
    g_signal_connect(conteudo_, "script-message-with-reply-received::brivo", G_CALLBACK(ao_receber), this);
    for (const auto& fonte : scripts_extras) {
        WebKitUserScript* script =
            webkit_user_script_new(fonte.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(conteudo_, script);
        webkit_user_script_unref(script);
    }

    visao_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager",
                                          conteudo_, "website-policies", politicas, nullptr));
    gtk_container_add(GTK_CONTAINER(janela_), GTK_WIDGET(visao_));
    configurar_visao(webkit_web_view_get_settings(visao_));
    pintar_fundo(janela_, visao_);

    g_signal_connect(janela_, "delete-event", G_CALLBACK(ao_fechar), this);
    g_signal_connect(janela_, "configure-event", G_CALLBACK(ao_configurar), this);
    g_signal_connect(janela_, "window-state-event", G_CALLBACK(ao_mudar_estado), this);
    g_signal_connect(visao_, "button-press-event", G_CALLBACK(ao_pressionar), this);
    g_signal_connect(visao_, "decide-policy", G_CALLBACK(ao_decidir), this);
    g_signal_connect(visao_, "create", G_CALLBACK(ao_criar), this);
    g_signal_connect(visao_, "web-process-terminated", G_CALLBACK(ao_terminar_processo), this);
    g_signal_connect(visao_, "context-menu", G_CALLBACK(ao_abrir_menu), this);

    const std::string endereco = std::string(origem_paginas) + "/" + opcoes.url;
    webkit_web_view_load_uri(visao_, endereco.c_str());
    gtk_widget_show(GTK_WIDGET(visao_));
    if (opcoes.visivel) mostrar();
}

JanelaWeb::~JanelaWeb() {
    if (recarga_adiada_) g_source_remove(recarga_adiada_);
    g_signal_handlers_disconnect_by_data(conteudo_, this);
    g_signal_handlers_disconnect_by_data(visao_, this);
    g_signal_handlers_disconnect_by_data(janela_, this);
    gtk_widget_destroy(GTK_WIDGET(janela_));
    g_object_unref(janela_);
    g_object_unref(conteudo_);
}

void JanelaWeb::mostrar() { gtk_widget_show(GTK_WIDGET(janela_)); }
void JanelaWeb::esconder() { gtk_widget_hide(GTK_WIDGET(janela_)); }
void JanelaWeb::desminimizar() { gtk_window_deiconify(janela_); }
void JanelaWeb::minimizar() { gtk_window_iconify(janela_); }
void JanelaWeb::focar() { gtk_window_present(janela_); }

std::optional<GdkRectangle> JanelaWeb::area_util() const {
    GdkDisplay* tela = gtk_widget_get_display(GTK_WIDGET(janela_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(janela_));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(tela, gdk) : gdk_display_get_primary_monitor(tela);
    if (!monitor) monitor = gdk_display_get_monitor(tela, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return area;
}

void JanelaWeb::centralizar() {
    auto area = area_util();
    if (!area) return;
    int largura = 0, altura = 0;
    gtk_window_get_size(janela_, &largura, &altura);
    gtk_window_move(janela_, area->x + (area->width - largura) / 2, area->y + (area->height - altura) / 2);
}

void JanelaWeb::definir_tamanho(int largura, int altura) {
    // A página pede em pixels lógicos o que quiser: uma janela maior que a tela não serve a
    // ninguém, e uma gigante derrubava o processo da página ao desenhar.
    if (auto area = area_util()) {
        largura = std::min(largura, area->width);
        altura = std::min(altura, area->height);
    }
    gtk_window_set_default_size(janela_, largura, altura);
    gtk_window_resize(janela_, largura, altura);
}

void JanelaWeb::definir_tamanho_minimo(std::optional<int> largura, std::optional<int> altura) {
    largura_minima_ = largura;
    altura_minima_ = altura;
    aplicar_minimo();
}

void JanelaWeb::aplicar_minimo() {
    GdkGeometry geometria{};
    geometria.min_width = largura_minima_.value_or(1);
    geometria.min_height = altura_minima_.value_or(1);
    if (auto area = area_util()) {
        geometria.min_width = std::min(geometria.min_width, area->width);
        geometria.min_height = std::min(geometria.min_height, area->height);
    }
    gtk_window_set_geometry_hints(janela_, nullptr, &geometria, GDK_HINT_MIN_SIZE);
}

void JanelaWeb::definir_redimensionavel(bool sim) { gtk_window_set_resizable(janela_, sim); }

bool JanelaWeb::iniciar_arrasto() {
    if (!ultimo_clique_) return false;
    gtk_window_begin_move_drag(janela_, ultimo_clique_->botao, ultimo_clique_->x_raiz, ultimo_clique_->y_raiz,
                               ultimo_clique_->momento);
    return true;
}

void JanelaWeb::emitir(std::string_view nome, const nlohmann::ordered_json& carga) { emitir_evento(visao_, nome, carga); }

gboolean JanelaWeb::ao_fechar(GtkWidget*, GdkEvent*, gpointer dados) {
    // Nenhuma janela fecha pelo usuário: o aplicativo continua na bandeja (ou minimizado).
    auto* eu = static_cast<JanelaWeb*>(dados);
    if (eu->ao_fechar_) eu->ao_fechar_(*eu);
    else eu->esconder();
    return TRUE;
}

gboolean JanelaWeb::ao_pressionar(GtkWidget*, GdkEventButton* evento, gpointer dados) {
    if (evento->type == GDK_BUTTON_PRESS)
        static_cast<JanelaWeb*>(dados)->ultimo_clique_ =
            Clique{int(evento->button), int(evento->x_root), int(evento->y_root), evento->time};
    return FALSE;
}

gboolean JanelaWeb::ao_configurar(GtkWidget*, GdkEventConfigure* evento, gpointer dados) {
    auto* eu = static_cast<JanelaWeb*>(dados);
    if (evento->width != eu->ultima_largura_ || evento->height != eu->ultima_altura_) {
        eu->ultima_largura_ = evento->width;
        eu->ultima_altura_ = evento->height;
        // Em pixels físicos, como a página espera (ela divide pelo fator de escala).
        const int escala = gtk_widget_get_scale_factor(GTK_WIDGET(eu->janela_));
        eu->emitir("resized", {{"janela", eu->rotulo_}, {"largura", evento->width * escala},
                               {"altura", evento->height * escala}});
    }
    return FALSE;
}

gboolean JanelaWeb::ao_mudar_estado(GtkWidget*, GdkEventWindowState* evento, gpointer dados) {
    auto* eu = static_cast<JanelaWeb*>(dados);
    // O GTK 3 não tem janela não maximizável: um pedido do gerenciador de janelas é desfeito.
    if (!eu->maximizavel_ && (evento->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) &&
        (evento->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
        gtk_window_unmaximize(eu->janela_);
    return FALSE;
}

gboolean JanelaWeb::ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                               gpointer) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decisao);
        return TRUE;
    }
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* acao =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    // A página só navega dentro do aplicativo: uma página de fora nunca chega a ter a ponte.
    if (!uri || origem_do_endereco(uri) != Origem::local) {
        webkit_policy_decision_ignore(decisao);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* JanelaWeb::ao_criar(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // window.open não abre nada: as janelas são criadas pela casca (create_webview_window).
    return nullptr;
}

void JanelaWeb::ao_terminar_processo(WebKitWebView*, WebKitWebProcessTerminationReason motivo, gpointer dados) {
    auto* eu = static_cast<JanelaWeb*>(dados);
    // Sem processo a janela mostraria o último quadro, parada: nem a chamada que toca nem o
    // relógio da chamada andariam. A página carregada de novo acha o estado do núcleo pelas
    // próprias consultas (a chamada em curso, a que toca, o ramal conectado).
    if (motivo == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        LOG_INFO(alvo, "[diagnostico] o processo da página da janela {} foi encerrado pelo aplicativo", eu->rotulo_);
        return;
    }
    const auto agora = std::chrono::steady_clock::now();
    const bool seguidas = eu->ultima_queda_ && agora - *eu->ultima_queda_ < intervalo_quedas;
    eu->ultima_queda_ = agora;
    if (!seguidas) {
        LOG_WARN(alvo, "[diagnostico] o processo da página da janela {} terminou ({}); carregando a página de novo",
                 eu->rotulo_, motivo_queda(motivo));
        webkit_web_view_reload(eu->visao_);
        return;
    }
    LOG_WARN(alvo, "[diagnostico] o processo da página da janela {} terminou de novo ({}); carregando a página de novo em {} s",
             eu->rotulo_, motivo_queda(motivo), espera_recarga_s);
    if (eu->recarga_adiada_) return;
    eu->recarga_adiada_ = g_timeout_add_seconds(
        espera_recarga_s,
        [](gpointer d) -> gboolean {
            auto* janela = static_cast<JanelaWeb*>(d);
            janela->recarga_adiada_ = 0;
            webkit_web_view_reload(janela->visao_);
            return G_SOURCE_REMOVE;
        },
        eu);
}

gboolean JanelaWeb::ao_abrir_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* alvo_clique,
                                  gpointer) {
    // O menu do navegador (Voltar, Avançar, Parar, Recarregar) não é de um aplicativo: só copiar,
    // recortar, colar e selecionar tudo, num campo de texto ou sobre o texto selecionado.
    if (!webkit_hit_test_result_context_is_editable(alvo_clique) &&
        !webkit_hit_test_result_context_is_selection(alvo_clique))
        return TRUE;
    GList* itens = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = itens; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (!item_de_edicao(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
    }
    g_list_free(itens);
    return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean JanelaWeb::ao_receber(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* resposta,
                               gpointer dados) {
    auto* eu = static_cast<JanelaWeb*>(dados);
    eu->tratador_(*eu, valor, resposta);
    return TRUE;
}

}  // namespace brivo::casca
