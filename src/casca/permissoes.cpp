#include "casca/permissoes.hpp"

#include <algorithm>
#include <array>

namespace brivo::casca {

namespace {

// A lista fecha o que as páginas podem pedir à casca. image|from_path fica de fora: leria
// qualquer arquivo que a página nomeasse.
constexpr std::array<std::string_view, 129> concedidos = [] {
    std::array<std::string_view, 129> lista{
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
    std::sort(lista.begin(), lista.end());
    return lista;
}();

constexpr std::array<std::string_view, 2> janelas_concedidas{"diagnostico", "main"};

}  // namespace

Origem origem_do_endereco(std::string_view uri) {
    if (!uri.starts_with(origem_paginas)) return Origem::remota;
    std::string_view resto = uri.substr(origem_paginas.size());
    if (resto.empty() || resto.front() == '/' || resto.front() == '?' || resto.front() == '#') return Origem::local;
    // "brivo://app.outro/", "brivo://app:80/", "brivo://appx/"
    return Origem::remota;
}

std::span<const std::string_view> comandos_casca_concedidos() { return concedidos; }

bool comando_casca_permitido(std::string_view chave, std::string_view rotulo, Origem origem) {
    if (origem != Origem::local) return false;
    if (std::find(janelas_concedidas.begin(), janelas_concedidas.end(), rotulo) == janelas_concedidas.end())
        return false;
    return std::binary_search(concedidos.begin(), concedidos.end(), chave);
}

}  // namespace brivo::casca
