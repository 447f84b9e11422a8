// Os comandos da casca que a página chama ("plugin:window|set_size"), já permitidos pela tabela
// de permissões, na thread principal. Cada um age sobre a janela que chamou, ou sobre a do
// argumento "label". O que a casca não faz nesta plataforma responde isso, claramente.

#include "app/identidade.hpp"
#include "app/inicio_automatico.hpp"
#include "casca/aplicativo.hpp"
#include "casca/permissoes.hpp"
#include "diagnostico/log.hpp"

#include <fmt/format.h>

#include <regex>

namespace brivo::casca {

namespace {

using nlohmann::ordered_json;
using nucleo::falha;

/// Rótulo de janela: letras, dígitos, "-", "_", "/" e ":", como a página os escreve.
bool rotulo_valido(const std::string& rotulo) {
    static const std::regex forma("[A-Za-z0-9_/:-]{1,64}");
    return std::regex_match(rotulo, forma);
}

std::optional<int> inteiro_positivo(const ordered_json& objeto, const char* chave) {
    auto achado = objeto.find(chave);
    if (achado == objeto.end() || !achado->is_number()) return std::nullopt;
    const double v = achado->get<double>();
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    return int(v + 0.5);
}

bool booleano(const ordered_json& objeto, const char* chave, bool padrao) {
    auto achado = objeto.find(chave);
    return achado != objeto.end() && achado->is_boolean() ? achado->get<bool>() : padrao;
}

std::string texto(const ordered_json& objeto, const char* chave) {
    auto achado = objeto.find(chave);
    return achado != objeto.end() && achado->is_string() ? achado->get<std::string>() : std::string();
}

/// Os argumentos podem vir soltos ou dentro de "options" (como a página os monta).
const ordered_json& opcoes_de(const ordered_json& args) {
    auto achado = args.find("options");
    return achado != args.end() && achado->is_object() ? *achado : args;
}

/// Só páginas do próprio aplicativo: um caminho relativo, sem esquema nem host.
bool endereco_relativo(const std::string& url) {
    return !url.empty() && url.find("://") == std::string::npos && !url.starts_with("//") &&
           url.find(':') == std::string::npos && url.find('\\') == std::string::npos;
}

}  // namespace

void Aplicativo::executar_comando_casca(JanelaWeb& origem, std::string_view chave, const nucleo::json::Valor& valor,
                                        std::shared_ptr<RespostaPagina> resposta) {
    const ordered_json args = nucleo::json::para_json(valor);
    auto responder = [&](app::Resposta r) { resposta->responder(r); };
    const auto nao_suportado = [&] { responder(falha(fmt::format("{}: não suportado nesta plataforma", chave))); };

    JanelaWeb* janela_alvo = &origem;
    if (auto rotulo = args.find("label"); rotulo != args.end() && !rotulo->is_null()) {
        if (!rotulo->is_string()) return responder(falha(std::string("O rótulo da janela deve ser um texto.")));
        janela_alvo = janela(rotulo->get<std::string>());
        if (!janela_alvo)
            return responder(falha(fmt::format("Nenhuma janela com o rótulo {}.", rotulo->get<std::string>())));
    }
    JanelaWeb& alvo = *janela_alvo;
    GtkWindow* gtk = alvo.janela();
    const int escala = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));

    // Janela.
    if (chave == "window|show") return alvo.mostrar(), responder(nullptr);
    if (chave == "window|hide" || chave == "window|close") return recolher(alvo), responder(nullptr);
    if (chave == "window|unminimize") return alvo.desminimizar(), responder(nullptr);
    if (chave == "window|minimize") return alvo.minimizar(), responder(nullptr);
    if (chave == "window|set_focus") return alvo.focar(), responder(nullptr);
    if (chave == "window|center") return alvo.centralizar(), responder(nullptr);
    if (chave == "window|set_size") {
        auto largura = inteiro_positivo(args, "width"), altura = inteiro_positivo(args, "height");
        if (!largura || !altura) return responder(falha(std::string("set_size precisa de width e height positivos.")));
        return alvo.definir_tamanho(*largura, *altura), responder(nullptr);
    }
    if (chave == "window|set_min_size") {
        if (!args.contains("width") && !args.contains("height")) return alvo.definir_tamanho_minimo({}, {}), responder(nullptr);
        auto largura = inteiro_positivo(args, "width"), altura = inteiro_positivo(args, "height");
        if (!largura || !altura)
            return responder(falha(std::string("set_min_size precisa de width e height positivos.")));
        return alvo.definir_tamanho_minimo(largura, altura), responder(nullptr);
    }
    if (chave == "window|set_resizable") {
        auto v = args.find("value");
        if (v == args.end() || !v->is_boolean()) return responder(falha(std::string("set_resizable precisa de value (booleano).")));
        return alvo.definir_redimensionavel(v->get<bool>()), responder(nullptr);
    }
    if (chave == "window|scale_factor") return responder(ordered_json(escala));
    if (chave == "window|start_dragging") {
        if (!alvo.iniciar_arrasto()) return responder(falha(std::string("Nenhum clique para arrastar a janela.")));
        return responder(nullptr);
    }
    if (chave == "window|title") return responder(ordered_json(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""));
    if (chave == "window|is_visible") return responder(ordered_json(bool(gtk_widget_get_visible(GTK_WIDGET(gtk)))));
    if (chave == "window|is_focused") return responder(ordered_json(bool(gtk_window_is_active(gtk))));
    if (chave == "window|is_resizable") return responder(ordered_json(bool(gtk_window_get_resizable(gtk))));
    if (chave == "window|is_decorated") return responder(ordered_json(bool(gtk_window_get_decorated(gtk))));
    if (chave == "window|is_minimized") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
        return responder(ordered_json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)));
    }
    if (chave == "window|inner_size" || chave == "window|outer_size") {
        int largura = 0, altura = 0;
        gtk_window_get_size(gtk, &largura, &altura);
        return responder(ordered_json{{"width", largura * escala}, {"height", altura * escala}});
    }
    if (chave == "window|get_all_windows") {
        ordered_json rotulos = ordered_json::array();
        for (const auto& [rotulo, _] : janelas_) rotulos.push_back(rotulo);
        return responder(std::move(rotulos));
    }

    // Visões web.
    if (chave == "webview|get_all_webviews") {
        ordered_json visoes = ordered_json::array();
        for (const auto& [rotulo, _] : janelas_) visoes.push_back({{"label", rotulo}, {"windowLabel", rotulo}});
        return responder(std::move(visoes));
    }
    if (chave == "webview|create_webview_window") {
        const ordered_json& o = opcoes_de(args);
        OpcoesJanela opcoes;
        opcoes.rotulo = texto(o, "label");
        opcoes.url = texto(o, "url");
        if (opcoes.url.empty()) opcoes.url = "index.html";
        if (!rotulo_valido(opcoes.rotulo)) return responder(falha(std::string("Rótulo de janela inválido.")));
        if (!endereco_relativo(opcoes.url))
            return responder(falha(std::string("A janela só abre páginas do próprio aplicativo.")));
        // Pedir de novo uma janela que já existe traz a que está aberta para a frente.
        if (JanelaWeb* existente = janela(opcoes.rotulo)) {
            existente->mostrar();
            existente->desminimizar();
            existente->focar();
            responder(nullptr);
            origem.emitir("created", {{"janela", opcoes.rotulo}});
            return;
        }
        opcoes.titulo = texto(o, "title");
        opcoes.largura = inteiro_positivo(o, "width").value_or(800);
        opcoes.altura = inteiro_positivo(o, "height").value_or(600);
        opcoes.largura_minima = inteiro_positivo(o, "minWidth");
        opcoes.altura_minima = inteiro_positivo(o, "minHeight");
        opcoes.centralizar = booleano(o, "center", false);
        opcoes.redimensionavel = booleano(o, "resizable", true);
        opcoes.maximizavel = booleano(o, "maximizable", true);
        opcoes.decorada = booleano(o, "decorations", true);
        opcoes.visivel = booleano(o, "visible", true);
        auto criada = criar_janela(opcoes);
        responder(nullptr);
        // O resultado chega como evento à página que pediu, depois da resposta.
        if (criada) origem.emitir("created", {{"janela", opcoes.rotulo}});
        else origem.emitir("error", {{"janela", opcoes.rotulo}, {"erro", criada.erro()}});
        return;
    }

    // Aplicativo e links.
    if (chave == "app|version") return responder(ordered_json(app::versao_aplicativo));
    if (chave == "app|name") return responder(ordered_json(app::nome_aplicativo));
    if (chave == "app|identifier") return responder(ordered_json(app::identificador_aplicativo));
    if (chave == "app|supports_multiple_windows") return responder(ordered_json(true));
    if (chave == "app|shell_version")
        return responder(ordered_json(fmt::format("GTK {}.{}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(),
                                                  gtk_get_minor_version(), gtk_get_micro_version(),
                                                  webkit_get_major_version(), webkit_get_minor_version(),
                                                  webkit_get_micro_version())));
    if (chave == "deep-link|get_current") {
        if (links_atuais_.empty()) return responder(nullptr);
        return responder(ordered_json(links_atuais_));
    }

    // Notificações: permitidas quando há um servidor de notificações na sessão.
    if (chave == "notification|is_permission_granted" || chave == "notification|request_permission" ||
        chave == "notification|permission_state" || chave == "notification|check_permissions") {
        GDBusConnection* conexao = g_application_get_dbus_connection(G_APPLICATION(gtk_));
        if (!conexao) return responder(chave == "notification|is_permission_granted" ? ordered_json(false) : ordered_json("denied"));
        struct Pedido {
            std::shared_ptr<RespostaPagina> resposta;
            bool booleano;
        };
        g_dbus_connection_call(
            conexao, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr,
            [](GObject* fonte, GAsyncResult* r, gpointer d) {
                std::unique_ptr<Pedido> pedido(static_cast<Pedido*>(d));
                GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fonte), r, nullptr);
                gboolean tem_dono = FALSE;
                if (v) {
                    g_variant_get(v, "(b)", &tem_dono);
                    g_variant_unref(v);
                }
                pedido->resposta->responder(pedido->booleano ? ordered_json(bool(tem_dono))
                                                             : ordered_json(tem_dono ? "granted" : "denied"));
            },
            new Pedido{resposta, chave == "notification|is_permission_granted"});
        return;
    }
    if (chave == "notification|notify" || chave == "notification|show") {
        const ordered_json& o = opcoes_de(args);
        const std::string titulo = texto(o, "title");
        if (titulo.empty()) return responder(falha(std::string("A notificação precisa de um título.")));
        notificar(titulo, texto(o, "body"));
        return responder(nullptr);
    }

    // Início automático.
    if (chave == "autostart|enable" || chave == "autostart|disable" || chave == "autostart|is_enabled") {
        app::InicioAutomatico* inicio = partida_.ambiente->servicos.inicio_automatico;
        if (!inicio) return responder(falha(std::string("O início automático não está disponível.")));
        if (chave == "autostart|is_enabled") {
            auto habilitado = inicio->habilitado();
            return habilitado ? responder(ordered_json(*habilitado)) : responder(falha(habilitado.erro()));
        }
        auto feito = chave == "autostart|enable" ? inicio->habilitar() : inicio->desabilitar();
        return feito ? responder(nullptr) : responder(falha(feito.erro()));
    }

    // Atualização e reinício.
    if (chave == "updater|check" || chave == "updater|download_and_install" || chave == "process|restart")
        return executar_comando_atualizacao(origem, chave, args, std::move(resposta));

    // Processo.
    if (chave == "process|exit") {
        int codigo = 0;
        if (auto c = args.find("code"); c != args.end() && c->is_number_integer()) codigo = c->get<int>();
        responder(nullptr);
        return encerrar(codigo);
    }

    nao_suportado();
}

}  // namespace brivo::casca
