#include "casca/permissoes.hpp"

#include "casca/comandos_casca.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brivo::casca {
namespace {

TEST(Permissoes, OrigemDoEndereco) {
    struct Caso {
        std::string_view uri;
        Origem esperada;
    };
    const Caso casos[] = {
        {"brivo://app/index.html", Origem::local},
        {"brivo://app/index.html?janela=diagnostico", Origem::local},
        {"brivo://app", Origem::local},
        {"brivo://app#x", Origem::local},
        {"brivo://app.outro/index.html", Origem::remota},
        {"brivo://appx/", Origem::remota},
        {"brivo://app:8080/", Origem::remota},
        {"brivo://outro/app/", Origem::remota},
        {"http://app/", Origem::remota},
        {"https://brivo://app/", Origem::remota},
        {"about:blank", Origem::remota},
        {"", Origem::remota},
    };
    for (const auto& caso : casos) EXPECT_EQ(origem_do_endereco(caso.uri), caso.esperada) << caso.uri;
}

TEST(Permissoes, AsDaTabelaSaoAsDeAntes) {
    const std::set<std::string_view> lista_de_antes{
        // janela (39)
        "window|activity_name", "window|available_monitors", "window|center", "window|close",
        "window|current_monitor", "window|cursor_position", "window|get_all_windows", "window|hide",
        "window|inner_position", "window|inner_size", "window|internal_toggle_maximize",
        "window|is_always_on_top", "window|is_closable", "window|is_decorated", "window|is_enabled",
        "window|is_focused", "window|is_fullscreen", "window|is_maximizable", "window|is_maximized",
        "window|is_minimizable", "window|is_minimized", "window|is_resizable", "window|is_visible",
        "window|minimize", "window|monitor_from_point", "window|outer_position", "window|outer_size",
        "window|primary_monitor", "window|scale_factor", "window|scene_identifier", "window|set_focus",
        "window|set_min_size", "window|set_resizable", "window|set_size", "window|show",
        "window|start_dragging", "window|theme", "window|title", "window|unminimize",
        // visão web (5)
        "webview|create_webview_window", "webview|get_all_webviews", "webview|internal_toggle_devtools",
        "webview|webview_position", "webview|webview_size",
        // aplicativo (8)
        "app|bundle_type", "app|identifier", "app|name", "app|register_listener", "app|remove_listener",
        "app|supports_multiple_windows", "app|version", "app|shell_version",
        // eventos (4)
        "event|emit", "event|emit_to", "event|listen", "event|unlisten",
        // menu (22)
        "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled",
        "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at",
        "menu|set_accelerator", "menu|set_as_app_menu", "menu|set_as_help_menu_for_nsapp",
        "menu|set_as_window_menu", "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled",
        "menu|set_icon", "menu|set_text", "menu|text",
        // bandeja (12)
        "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
        "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_show_menu_on_left_click",
        "tray|set_temp_dir_path", "tray|set_title", "tray|set_tooltip", "tray|set_visible",
        // imagens (4)
        "image|from_bytes", "image|new", "image|rgba", "image|size",
        // caminhos (8)
        "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
        "path|resolve", "path|resolve_directory",
        // recursos (1)
        "resources|close",
        // notificações (16)
        "notification|batch", "notification|cancel", "notification|check_permissions",
        "notification|create_channel", "notification|delete_channel", "notification|get_active",
        "notification|get_pending", "notification|is_permission_granted", "notification|list_channels",
        "notification|notify", "notification|permission_state", "notification|register_action_types",
        "notification|register_listener", "notification|remove_active", "notification|request_permission",
        "notification|show",
        // atualizador (4), processo (2), início automático (3), links (1)
        "updater|check", "updater|download", "updater|download_and_install", "updater|install",
        "process|exit", "process|restart",
        "autostart|disable", "autostart|enable", "autostart|is_enabled",
        "deep-link|get_current",
    };
    std::set<std::string_view> da_tabela;
    for (const auto& definicao : tabela_comandos_casca()) da_tabela.insert(definicao.nome);
    EXPECT_EQ(da_tabela, lista_de_antes);
}

TEST(Permissoes, CadaComandoPorJanelaEOrigem) {
    std::vector<std::string_view> concedidos;
    for (const auto& definicao : tabela_comandos_casca()) concedidos.push_back(definicao.nome);

    const std::string_view negados[] = {
        "window|set_always_on_top", "window|set_decorations", "window|set_fullscreen", "window|maximize",
        "window|set_position",      "window|set_max_size",    "image|from_path",       "webview|set_webview_zoom",
        "deep-link|register",       "shell|open",             "window|show ",          "Window|show",
        "",
    };
    for (auto rotulo : {"main", "diagnostico", "outra", "Main", ""}) {
        const bool janela_do_aplicativo = std::string_view(rotulo) == "main" || std::string_view(rotulo) == "diagnostico";
        for (auto origem : {Origem::local, Origem::remota}) {
            const bool esperado = janela_do_aplicativo && origem == Origem::local;
            for (auto chave : concedidos)
                EXPECT_EQ(comando_casca_permitido(chave, rotulo, origem), esperado) << chave << " em " << rotulo;
            for (auto chave : negados) EXPECT_FALSE(comando_casca_permitido(chave, rotulo, origem)) << chave;
        }
    }
    for (auto chave : {"window|set_size", "webview|create_webview_window", "notification|notify", "process|restart",
                       "updater|download_and_install", "deep-link|get_current", "app|version"})
        EXPECT_TRUE(comando_casca_permitido(chave, "main", Origem::local)) << chave;

    EXPECT_TRUE(comando_nucleo_permitido(Origem::local));
    EXPECT_FALSE(comando_nucleo_permitido(Origem::remota));
}

}  // namespace
}  // namespace brivo::casca
