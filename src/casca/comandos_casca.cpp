// Os comandos da casca que a página chama ("plugin:window|set_size"), na thread principal: a
// tabela (uma linha por comando, que é também a sua permissão) e as funções das linhas. Cada
// comando age sobre a janela que chamou, ou sobre a do argumento "label". O que a casca não faz
// nesta plataforma responde isso, claramente.

#include "app/identidade.hpp"
#include "app/inicio_automatico.hpp"
#include "casca/aplicativo.hpp"
#include "casca/comandos_casca.hpp"
#include "casca/permissoes.hpp"
#include "diagnostico/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

namespace brivo::casca {

namespace {

using nlohmann::ordered_json;
using nucleo::falha;

/// Rótulo de janela: letras, dígitos, "-", "_", "/" e ":", como a página os escreve.
bool rotulo_valido(const std::string& rotulo) {
    // The pattern is compiled once, on first use. regex_match needs the whole string to fit, so an
    // empty label, one of 65 characters, or one with a space or an accented letter is refused.
    static const std::regex forma("[A-Za-z0-9_/:-]{1,64}");
    return std::regex_match(rotulo, forma);
}

// Reads a size in pixels, rounded to the nearest integer: 799.6 gives 800. A missing key, a value
// that is not a number and one out of range all give nullopt, so the caller chooses between
// failing and using a default. The range is tested before rounding, so 0.7 is refused rather than
// becoming 1.
std::optional<int> inteiro_positivo(const ordered_json& objeto, const char* chave) {
    auto achado = objeto.find(chave);
    if (achado == objeto.end() || !achado->is_number()) return std::nullopt;
    const double v = achado->get<double>();
    // Written as a negation so that NaN, which fails both comparisons, is refused too. The upper
    // bound also keeps the conversion to int below within what an int can hold.
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    return int(v + 0.5);
}

// A value of the wrong type counts as missing: with padrao true, both the string "false" and the
// number 0 give true.
bool booleano(const ordered_json& objeto, const char* chave, bool padrao) {
    auto achado = objeto.find(chave);
    return achado != objeto.end() && achado->is_boolean() ? achado->get<bool>() : padrao;
}

// Missing, not a string and empty all come back as the same empty string, so callers test empty()
// and cannot tell the three apart.
std::string texto(const ordered_json& objeto, const char* chave) {
    auto achado = objeto.find(chave);
    return achado != objeto.end() && achado->is_string() ? achado->get<std::string>() : std::string();
}

/// Os argumentos podem vir soltos ou dentro de "options" (como a página os monta).
const ordered_json& opcoes_de(const ordered_json& args) {
    // The result is a reference into args, not a copy, so it must not outlive args. An "options"
    // that is not an object is ignored and the loose arguments are read instead.
    auto achado = args.find("options");
    return achado != args.end() && achado->is_object() ? *achado : args;
}

/// Só páginas do próprio aplicativo: um caminho relativo, sem esquema nem host.
bool endereco_relativo(const std::string& url) {
    // Any colon is enough to refuse, which covers schemes without slashes such as "data:" as well
    // as "host:8080". "index.html?aba=2" passes; "index.html?hora=10:30" does not, because of the
    // colon in the query. The "//" test catches addresses that name a host but leave out the
    // scheme.
    return !url.empty() && url.find("://") == std::string::npos && !url.starts_with("//") &&
           url.find(':') == std::string::npos && url.find('\\') == std::string::npos;
}

}  // namespace

// Lives on the stack of executar_comando_casca for the length of one synchronous call, and apart
// from resposta it holds references and a view. A row that finishes later must copy what it needs,
// as permissao_notificacao does, and must not keep the PedidoCasca itself.
struct PedidoCasca {
    Aplicativo& aplicativo;
    /// A janela que chamou (os eventos do resultado vão a ela).
    JanelaWeb& origem;
    /// A do argumento "label", ou a que chamou.
    JanelaWeb& alvo;
    // Rows that share one function compare this key to learn which command was asked for, so its
    // spelling here must match the table's.
    std::string_view chave;
    const ordered_json& args;
    // Shared so that an asynchronous row can hold the reply after the call has returned.
    std::shared_ptr<RespostaPagina> resposta;

    // Must not be called once resposta has been moved out, as atualizacao does.
    void responder(app::Resposta r) { resposta->responder(r); }
    // The window state queries below go through this, so they describe the target window, which
    // may differ from the one that called.
    GtkWindow* gtk() const { return alvo.janela(); }
    int escala() const { return gtk_widget_get_scale_factor(GTK_WIDGET(alvo.janela())); }
};

// As funções das linhas. Amiga do Aplicativo: as linhas alcançam as janelas, os links e os
// serviços dele.
struct ComandosCasca {
    // Serves both the rows marked as unsupported and, from executar_comando_casca, a key with no
    // row. The key goes into the message: "menu|popup: não suportado nesta plataforma".
    static void nao_suportado(PedidoCasca& p) {
        p.responder(falha(fmt::format("{}: não suportado nesta plataforma", p.chave)));
    }

    // Janela.
    static void mostrar(PedidoCasca& p) { p.alvo.mostrar(), p.responder(nullptr); }
    // Both window|close and window|hide come here. Unlike its neighbours, it goes through the
    // application instead of acting on the window directly.
    static void esconder(PedidoCasca& p) { p.aplicativo.recolher(p.alvo), p.responder(nullptr); }
    static void desminimizar(PedidoCasca& p) { p.alvo.desminimizar(), p.responder(nullptr); }
    static void minimizar(PedidoCasca& p) { p.alvo.minimizar(), p.responder(nullptr); }
    static void focar(PedidoCasca& p) { p.alvo.focar(), p.responder(nullptr); }
    static void centralizar(PedidoCasca& p) { p.alvo.centralizar(), p.responder(nullptr); }

    static void definir_tamanho(PedidoCasca& p) {
        // Both sides are required: {"width": 1280.4, "height": 720} sets 1280 by 720, while a
        // height of 0 gives nullopt and the request fails with the window untouched.
        auto largura = inteiro_positivo(p.args, "width"), altura = inteiro_positivo(p.args, "height");
        if (!largura || !altura) return p.responder(falha(std::string("set_size precisa de width e height positivos.")));
        p.alvo.definir_tamanho(*largura, *altura), p.responder(nullptr);
    }

    // Three cases: neither key present passes two empty values, which is the way to ask for no
    // minimum; both valid sets them; anything else fails. A key that is present but null counts as
    // present, so {"width": null} fails instead of removing the minimum.
    static void definir_tamanho_minimo(PedidoCasca& p) {
        if (!p.args.contains("width") && !p.args.contains("height"))
            return p.alvo.definir_tamanho_minimo({}, {}), p.responder(nullptr);
        auto largura = inteiro_positivo(p.args, "width"), altura = inteiro_positivo(p.args, "height");
        if (!largura || !altura)
            return p.responder(falha(std::string("set_min_size precisa de width e height positivos.")));
        p.alvo.definir_tamanho_minimo(largura, altura), p.responder(nullptr);
    }

    // Takes no default, unlike booleano: a missing or mistyped value is an error, because guessing
    // would change the window in a way the page did not ask for.
    static void definir_redimensionavel(PedidoCasca& p) {
        auto v = p.args.find("value");
        if (v == p.args.end() || !v->is_boolean())
            return p.responder(falha(std::string("set_resizable precisa de value (booleano).")));
        p.alvo.definir_redimensionavel(v->get<bool>()), p.responder(nullptr);
    }

    static void escala(PedidoCasca& p) { p.responder(ordered_json(p.escala())); }

    static void iniciar_arrasto(PedidoCasca& p) {
        if (!p.alvo.iniciar_arrasto()) return p.responder(falha(std::string("Nenhum clique para arrastar a janela.")));
        p.responder(nullptr);
    }

    static void titulo(PedidoCasca& p) {
        // GTK returns null for a window that never had a title, and building a JSON string from a
        // null pointer is not valid, hence the empty string.
        const char* titulo = gtk_window_get_title(p.gtk());
        p.responder(ordered_json(titulo ? titulo : ""));
    }
    // GTK's gboolean is an int; without the conversion to bool the page would receive 1 or 0
    // instead of true or false. The same holds for the three queries after this one.
    static void visivel(PedidoCasca& p) { p.responder(ordered_json(bool(gtk_widget_get_visible(GTK_WIDGET(p.gtk()))))); }
    static void focada(PedidoCasca& p) { p.responder(ordered_json(bool(gtk_window_is_active(p.gtk())))); }
    static void redimensionavel(PedidoCasca& p) { p.responder(ordered_json(bool(gtk_window_get_resizable(p.gtk())))); }
    static void decorada(PedidoCasca& p) { p.responder(ordered_json(bool(gtk_window_get_decorated(p.gtk())))); }

    static void minimizada(PedidoCasca& p) {
        // The GdkWindow does not exist until the widget is realized. In that state the answer is
        // false, and the null test must come before the state is read.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(p.gtk()));
        p.responder(ordered_json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)));
    }

    // Serves both inner_size and outer_size, which therefore give equal numbers. GTK measures in
    // logical pixels, so the result is multiplied by the scale: 800 by 600 at scale 2 is answered
    // as 1600 by 1200.
    static void tamanho(PedidoCasca& p) {
        int largura = 0, altura = 0;
        gtk_window_get_size(p.gtk(), &largura, &altura);
        const int escala = p.escala();
        p.responder(ordered_json{{"width", largura * escala}, {"height", altura * escala}});
    }

    static void janelas(PedidoCasca& p) {
        // Created explicitly as an array, since a default JSON value is null and would stay null
        // if nothing were added.
        ordered_json rotulos = ordered_json::array();
        for (const auto& [rotulo, _] : p.aplicativo.janelas_) rotulos.push_back(rotulo);
        p.responder(std::move(rotulos));
    }

    // Visões web.
    static void visoes(PedidoCasca& p) {
        // Each window is reported as having one view that carries the window's own label, so both
        // fields hold the same text.
        ordered_json visoes = ordered_json::array();
        for (const auto& [rotulo, _] : p.aplicativo.janelas_)
            visoes.push_back({{"label", rotulo}, {"windowLabel", rotulo}});
        p.responder(std::move(visoes));
    }

    // Works in two stages. A bad label or address is refused in the reply itself; after that the
    // reply is null and the outcome travels as a "created" or "error" event to the calling window.
    // A page must therefore listen for the events, since a null reply does not mean that the
    // window exists.
    static void criar_janela(PedidoCasca& p) {
        const ordered_json& o = opcoes_de(p.args);
        OpcoesJanela opcoes;
        opcoes.rotulo = texto(o, "label");
        opcoes.url = texto(o, "url");
        // Filled in before the address check, so the default passes through the same test as an
        // address sent by the page.
        if (opcoes.url.empty()) opcoes.url = "index.html";
        if (!rotulo_valido(opcoes.rotulo)) return p.responder(falha(std::string("Rótulo de janela inválido.")));
        if (!endereco_relativo(opcoes.url))
            return p.responder(falha(std::string("A janela só abre páginas do próprio aplicativo.")));
        // Pedir de novo uma janela que já existe traz a que está aberta para a frente.
        if (JanelaWeb* existente = p.aplicativo.janela(opcoes.rotulo)) {
            // The window is made visible and restored before it is given focus. The remaining
            // options, such as title and size, are not read on this path, so the open window keeps
            // its own.
            existente->mostrar();
            existente->desminimizar();
            existente->focar();
            // Same order as for a new window, reply and then event, so the page can handle both
            // cases with the same code.
            p.responder(nullptr);
            p.origem.emitir("created", {{"janela", opcoes.rotulo}});
            return;
        }
        opcoes.titulo = texto(o, "title");
        // Out of range falls back just as missing does: a width of 0 gives 800. The minimum sizes
        // below have no default and stay empty instead.
        opcoes.largura = inteiro_positivo(o, "width").value_or(800);
        opcoes.altura = inteiro_positivo(o, "height").value_or(600);
        opcoes.largura_minima = inteiro_positivo(o, "minWidth");
        opcoes.altura_minima = inteiro_positivo(o, "minHeight");
        opcoes.centralizar = booleano(o, "center", false);
        opcoes.redimensionavel = booleano(o, "resizable", true);
        opcoes.maximizavel = booleano(o, "maximizable", true);
        opcoes.decorada = booleano(o, "decorations", true);
        opcoes.visivel = booleano(o, "visible", true);
        // opcoes is passed without being moved because its label is needed again for the event.
        auto criada = p.aplicativo.criar_janela(opcoes);
        p.responder(nullptr);
        // O resultado chega como evento à página que pediu, depois da resposta.
        if (criada) p.origem.emitir("created", {{"janela", opcoes.rotulo}});
        else p.origem.emitir("error", {{"janela", opcoes.rotulo}, {"erro", criada.erro()}});
    }

    // Aplicativo e links.
    static void versao(PedidoCasca& p) { p.responder(ordered_json(app::versao_aplicativo)); }
    static void nome(PedidoCasca& p) { p.responder(ordered_json(app::nome_aplicativo)); }
    static void identificador(PedidoCasca& p) { p.responder(ordered_json(app::identificador_aplicativo)); }
    static void varias_janelas(PedidoCasca& p) { p.responder(ordered_json(true)); }

    // These are function calls, not the header macros, so they give the versions of the libraries
    // loaded at run time, which may differ from those used to build.
    static void versao_da_casca(PedidoCasca& p) {
        p.responder(ordered_json(fmt::format("GTK {}.{}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(),
                                             gtk_get_minor_version(), gtk_get_micro_version(),
                                             webkit_get_major_version(), webkit_get_minor_version(),
                                             webkit_get_micro_version())));
    }

    static void link_atual(PedidoCasca& p) {
        // With no links the answer is null, not an empty array, so the page can tell the two
        // states apart with a simple test.
        if (p.aplicativo.links_atuais_.empty()) return p.responder(nullptr);
        p.responder(ordered_json(p.aplicativo.links_atuais_));
    }

    // Notificações: permitidas quando há um servidor de notificações na sessão.
    // is_permission_granted responde um booleano; as outras, "granted" ou "denied".
    static void permissao_notificacao(PedidoCasca& p) {
        // Decides the shape of the answer and is fixed here because the key may no longer be
        // readable when the bus replies.
        const bool booleano = p.chave == "notification|is_permission_granted";
        // Null when the application has no connection to the session bus. No server can be reached
        // then, so the answer is given at once as not permitted.
        GDBusConnection* conexao = g_application_get_dbus_connection(G_APPLICATION(p.aplicativo.gtk_));
        if (!conexao) return p.responder(booleano ? ordered_json(false) : ordered_json("denied"));
        // What the callback needs after this function has returned. It goes on the heap because
        // the PedidoCasca it is copied from will be gone by then; the shared pointer keeps the
        // reply alive meanwhile.
        struct Pedido {
            std::shared_ptr<RespostaPagina> resposta;
            bool booleano;
        };
        // Asks the bus whether the notification name has an owner, without blocking the main
        // thread, and gives up after 2000 ms. request_permission runs this same query: it reads
        // the current state and shows no prompt to the user.
        g_dbus_connection_call(
            conexao, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr,
            [](GObject* fonte, GAsyncResult* r, gpointer d) {
                // Takes back ownership of the object allocated for this call, so it is released
                // when the callback ends, whatever the result.
                std::unique_ptr<Pedido> pedido(static_cast<Pedido*>(d));
                // The error is discarded. On failure or timeout the result is null, tem_dono stays
                // FALSE and the page receives false or "denied", so a reply is sent in this case
                // too.
                GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fonte), r, nullptr);
                gboolean tem_dono = FALSE;
                if (v) {
                    g_variant_get(v, "(b)", &tem_dono);
                    g_variant_unref(v);
                }
                pedido->resposta->responder(pedido->booleano ? ordered_json(bool(tem_dono))
                                                             : ordered_json(tem_dono ? "granted" : "denied"));
            },
            new Pedido{p.resposta, booleano});
    }

    static void notificar(PedidoCasca& p) {
        const ordered_json& o = opcoes_de(p.args);
        // The title is required and the body is not: a missing body is passed on as empty text.
        const std::string titulo = texto(o, "title");
        if (titulo.empty()) return p.responder(falha(std::string("A notificação precisa de um título.")));
        p.aplicativo.notificar(titulo, texto(o, "body"));
        p.responder(nullptr);
    }

    // Início automático: enable, disable e is_enabled.
    static void inicio_automatico(PedidoCasca& p) {
        // The service is optional and may be null, so the test must come before any of the three
        // commands uses it.
        app::InicioAutomatico* inicio = p.aplicativo.partida_.ambiente->servicos.inicio_automatico;
        if (!inicio) return p.responder(falha(std::string("O início automático não está disponível.")));
        if (p.chave == "autostart|is_enabled") {
            // Two layers: the outer value says whether the query worked, the inner one is the
            // answer. A false inner value is a normal reply, not a failure.
            auto habilitado = inicio->habilitado();
            return habilitado ? p.responder(ordered_json(*habilitado)) : p.responder(falha(habilitado.erro()));
        }
        // Everything other than enable is treated as disable at this point, so a new autostart row
        // sent to this function needs its own branch above.
        auto feito = p.chave == "autostart|enable" ? inicio->habilitar() : inicio->desabilitar();
        feito ? p.responder(nullptr) : p.responder(falha(feito.erro()));
    }

    // Atualização e reinício (comandos_atualizacao.cpp).
    static void atualizacao(PedidoCasca& p) {
        // Hands over the reply, so nothing here may answer afterwards. The calling window is
        // passed rather than the target, so a "label" argument does not change which window is
        // served.
        p.aplicativo.executar_comando_atualizacao(p.origem, p.chave, p.args, std::move(p.resposta));
    }

    // Processo.
    static void sair(PedidoCasca& p) {
        int codigo = 0;
        // Only an integer changes the exit code: 3 exits with 3, while "3", 1.5 or a missing code
        // leave it at 0.
        if (auto c = p.args.find("code"); c != p.args.end() && c->is_number_integer()) codigo = c->get<int>();
        // Must come before encerrar, because the page might otherwise never get its reply once
        // shutdown starts.
        p.responder(nullptr);
        p.aplicativo.encerrar(codigo);
    }

    // image|from_path fica de fora da tabela: leria qualquer arquivo que a página nomeasse.
    static std::vector<DefinicaoComandoCasca> linhas() {
        // Shorthand for the unsupported rows. The order of the rows below is free, since
        // tabela_comandos_casca sorts them. The names must be literals or otherwise outlive the
        // program's use of the table, because a row keeps a view and not a copy.
        constexpr auto nao = nao_suportado;
        return {
            // janela
            {"window|activity_name", nao}, {"window|available_monitors", nao},
            {"window|center", centralizar}, {"window|close", esconder},
            {"window|current_monitor", nao}, {"window|cursor_position", nao},
            {"window|get_all_windows", janelas}, {"window|hide", esconder},
            {"window|inner_position", nao}, {"window|inner_size", tamanho},
            {"window|internal_toggle_maximize", nao}, {"window|is_always_on_top", nao},
            {"window|is_closable", nao}, {"window|is_decorated", decorada},
            {"window|is_enabled", nao}, {"window|is_focused", focada},
            {"window|is_fullscreen", nao}, {"window|is_maximizable", nao},
            {"window|is_maximized", nao}, {"window|is_minimizable", nao},
            {"window|is_minimized", minimizada}, {"window|is_resizable", redimensionavel},
            {"window|is_visible", visivel}, {"window|minimize", minimizar},
            {"window|monitor_from_point", nao}, {"window|outer_position", nao},
            {"window|outer_size", tamanho}, {"window|primary_monitor", nao},
            {"window|scale_factor", escala}, {"window|scene_identifier", nao},
            {"window|set_focus", focar}, {"window|set_min_size", definir_tamanho_minimo},
            {"window|set_resizable", definir_redimensionavel}, {"window|set_size", definir_tamanho},
            {"window|show", mostrar}, {"window|start_dragging", iniciar_arrasto},
            {"window|theme", nao}, {"window|title", titulo},
            {"window|unminimize", desminimizar},
            // visão web
            {"webview|create_webview_window", criar_janela}, {"webview|get_all_webviews", visoes},
            {"webview|internal_toggle_devtools", nao}, {"webview|webview_position", nao},
            {"webview|webview_size", nao},
            // aplicativo
            {"app|bundle_type", nao}, {"app|identifier", identificador}, {"app|name", nome},
            {"app|register_listener", nao}, {"app|remove_listener", nao},
            {"app|supports_multiple_windows", varias_janelas}, {"app|version", versao},
            {"app|shell_version", versao_da_casca},
            // eventos
            {"event|emit", nao}, {"event|emit_to", nao}, {"event|listen", nao}, {"event|unlisten", nao},
            // menu
            {"menu|append", nao}, {"menu|create_default", nao}, {"menu|get", nao}, {"menu|insert", nao},
            {"menu|is_checked", nao}, {"menu|is_enabled", nao}, {"menu|items", nao}, {"menu|new", nao},
            {"menu|popup", nao}, {"menu|prepend", nao}, {"menu|remove", nao}, {"menu|remove_at", nao},
            {"menu|set_accelerator", nao}, {"menu|set_as_app_menu", nao}, {"menu|set_as_help_menu_for_nsapp", nao},
            {"menu|set_as_window_menu", nao}, {"menu|set_as_windows_menu_for_nsapp", nao},
            {"menu|set_checked", nao}, {"menu|set_enabled", nao}, {"menu|set_icon", nao}, {"menu|set_text", nao},
            {"menu|text", nao},
            // bandeja (a casca tem a sua; a página só muda o texto, pelo núcleo)
            {"tray|get_by_id", nao}, {"tray|new", nao}, {"tray|remove_by_id", nao}, {"tray|set_icon", nao},
            {"tray|set_icon_as_template", nao}, {"tray|set_icon_with_as_template", nao}, {"tray|set_menu", nao},
            {"tray|set_show_menu_on_left_click", nao}, {"tray|set_temp_dir_path", nao}, {"tray|set_title", nao},
            {"tray|set_tooltip", nao}, {"tray|set_visible", nao},
            // imagens
            {"image|from_bytes", nao}, {"image|new", nao}, {"image|rgba", nao}, {"image|size", nao},
            // caminhos
            {"path|basename", nao}, {"path|dirname", nao}, {"path|extname", nao}, {"path|is_absolute", nao},
            {"path|join", nao}, {"path|normalize", nao}, {"path|resolve", nao}, {"path|resolve_directory", nao},
            // recursos
            {"resources|close", nao},
            // notificações
            {"notification|batch", nao}, {"notification|cancel", nao},
            {"notification|check_permissions", permissao_notificacao}, {"notification|create_channel", nao},
            {"notification|delete_channel", nao}, {"notification|get_active", nao},
            {"notification|get_pending", nao}, {"notification|is_permission_granted", permissao_notificacao},
            {"notification|list_channels", nao}, {"notification|notify", notificar},
            {"notification|permission_state", permissao_notificacao}, {"notification|register_action_types", nao},
            {"notification|register_listener", nao}, {"notification|remove_active", nao},
            {"notification|request_permission", permissao_notificacao}, {"notification|show", notificar},
            // atualizador e processo
            {"updater|check", atualizacao}, {"updater|download", nao},
            {"updater|download_and_install", atualizacao}, {"updater|install", nao},
            {"process|exit", sair}, {"process|restart", atualizacao},
            // início automático e links
            {"autostart|disable", inicio_automatico}, {"autostart|enable", inicio_automatico},
            {"autostart|is_enabled", inicio_automatico},
            {"deep-link|get_current", link_atual},
        };
    }
};

std::span<const DefinicaoComandoCasca> tabela_comandos_casca() {
    // Built on the first call and kept until the program ends, so the returned span and the row
    // pointers taken from it stay valid. Initialization of a local static is also guarded against
    // two threads arriving together.
    static const std::vector<DefinicaoComandoCasca> tabela = [] {
        auto t = ComandosCasca::linhas();
        // The binary search in encontrar_comando_casca depends on this order, and so does the
        // duplicate check below: sorting puts equal names side by side, so comparing neighbours is
        // enough.
        std::sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.nome < b.nome; });
        // Dois corpos com o mesmo nome fariam um deles nunca rodar: erro de montagem.
        for (std::size_t i = 1; i < t.size(); ++i)
            if (t[i - 1].nome == t[i].nome) {
                // A string_view need not end in a null character, so the length is passed
                // explicitly, as the int that "%.*s" requires.
                std::fprintf(stderr, "comando da casca registrado duas vezes: %.*s\n", int(t[i].nome.size()),
                             t[i].nome.data());
                // Stops the process on the first use of the table, whichever command was asked
                // for, so a repeated name shows up at once and not when that command is called.
                std::abort();
            }
        return t;
    }();
    return tabela;
}

const DefinicaoComandoCasca* encontrar_comando_casca(std::string_view chave) {
    const auto tabela = tabela_comandos_casca();
    // Finds the first name that is not less than the key, which may be a different command. The
    // equality test is what confirms a match: "window|foo" lands on "window|get_all_windows" and
    // gives null.
    auto achado = std::lower_bound(tabela.begin(), tabela.end(), chave,
                                   [](const DefinicaoComandoCasca& d, std::string_view c) { return d.nome < c; });
    return achado != tabela.end() && achado->nome == chave ? &*achado : nullptr;
}

// Entry point for a page's command: converts the arguments, settles the target window, then runs
// the row for the key. Each path either replies or hands the reply on, so a new early return must
// also answer, or the page is left waiting.
void Aplicativo::executar_comando_casca(JanelaWeb& origem, std::string_view chave, const nucleo::json::Valor& valor,
                                        std::shared_ptr<RespostaPagina> resposta) {
    // The converted copy must stay in this scope until the row returns, since PedidoCasca and
    // opcoes_de refer to it.
    const ordered_json args = nucleo::json::para_json(valor);
    JanelaWeb* alvo = &origem;
    // A missing or null label means the calling window. One of another type, or one that names no
    // window, ends the request here with an error, before any row runs, instead of falling back to
    // the caller and acting on the wrong window.
    if (auto rotulo = args.find("label"); rotulo != args.end() && !rotulo->is_null()) {
        if (!rotulo->is_string()) return resposta->responder(falha(std::string("O rótulo da janela deve ser um texto.")));
        alvo = janela(rotulo->get<std::string>());
        if (!alvo)
            return resposta->responder(
                falha(fmt::format("Nenhuma janela com o rótulo {}.", rotulo->get<std::string>())));
    }
    // From here on the reply belongs to pedido; the local resposta has been moved from and must
    // not be used. The values follow the order in which the fields are declared, so reordering the
    // struct means reordering this line.
    PedidoCasca pedido{*this, origem, *alvo, chave, args, std::move(resposta)};
    // A null result is not an error at this point: the call below puts nao_suportado in its place,
    // so a key without a row still gets an answer.
    const DefinicaoComandoCasca* definicao = encontrar_comando_casca(chave);
    (definicao ? definicao->executar : ComandosCasca::nao_suportado)(pedido);
}

}  // namespace brivo::casca
