/*
 * Exports a tray item object on the D-Bus connection and tracks whether a watcher and a host are
 * there to show it. Setup in criar exports the object, builds the menu, then subscribes to the
 * watcher's signals and name. From then on the GLib main loop drives everything: when the watcher
 * appears, the item registers and asks for a host, and the two asynchronous replies fill the flags
 * that visivel() combines. Hosts pull texts and pixels through ao_ler, and clicks come back
 * through ao_chamar or the menu items to the two Acoes callbacks. The callbacks hold a raw pointer
 * to the object, so the destructor has to detach each of them.
 */
#include "casca/bandeja_sni.hpp"

#include "casca/icone.hpp"
#include "diagnostico/log.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

namespace brivo::casca {

namespace {

constexpr std::string_view alvo = "app_tui_lib::bandeja";
constexpr char caminho_item[] = "/StatusNotifierItem";
constexpr char caminho_menu[] = "/MenuBar";
constexpr char nome_vigia[] = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before they reach
// ao_chamar and ao_ler. A property added here also needs a branch in ao_ler, and the type given
// here must match the variant built there.
constexpr char interface_xml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The XML is parsed on the first call and the node is kept for the life of the process. The
// returned pointer is borrowed from that node, so callers must not unref it.
GDBusInterfaceInfo* interface_item() {
    static GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    return no->interfaces[0];
}

/// O ícone em ARGB32 na ordem de rede, como o protocolo pede.
GVariant* pixmap_icone() {
    const PixelsIcone& rgba = pixels_icone();
    std::string argb(rgba.size(), '\0');
    // Moves alpha from the last byte of each pixel to the first: R, G, B, A = 10, 20, 30, 255
    // becomes 255, 10, 20, 30. Working byte by byte gives network order on any CPU. The buffer
    // length must be a multiple of four, or the last round would index past its end.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        argb[i] = char(rgba[i + 3]);
        argb[i + 1] = char(rgba[i]);
        argb[i + 2] = char(rgba[i + 1]);
        argb[i + 3] = char(rgba[i + 2]);
    }
    // The variant copies the bytes, so argb may die on return. Its floating reference is taken
    // over by the "@ay" in the builder call below.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder lista;
    g_variant_builder_init(&lista, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&lista, "(ii@ay)", lado_icone, lado_icone, bytes);
    return g_variant_builder_end(&lista);
}

// The activation handler receives dados untouched, so whatever it points to must outlive the menu
// item's ability to fire.
DbusmenuMenuitem* item_menu(const char* rotulo, void (*ao_ativar)(DbusmenuMenuitem*, guint, gpointer), gpointer dados) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, rotulo);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(ao_ativar), dados);
    return item;
}

}  // namespace

// The object is allocated first because its address is handed to GDBus and to the menu handlers as
// user data; moving the unique_ptr later does not change that address. An early return destroys
// the half-built object, whose zero ids and null menu tell the destructor what to skip.
nucleo::Resultado<std::unique_ptr<BandejaSni>> BandejaSni::criar(GDBusConnection* conexao, Acoes acoes) {
    auto bandeja = std::make_unique<BandejaSni>(conexao, std::move(acoes));
    // The null third entry is the property setter: each property in the XML is read-only.
    static const GDBusInterfaceVTable tabela{ao_chamar, ao_ler, nullptr, {}};
    GError* erro = nullptr;
    bandeja->registro_ = g_dbus_connection_register_object(conexao, caminho_item, interface_item(), &tabela,
                                                           bandeja.get(), nullptr, &erro);
    if (!bandeja->registro_) {
        std::string texto = erro ? erro->message : "falha ao exportar o ícone da bandeja";
        g_clear_error(&erro);
        return nucleo::falha(std::move(texto));
    }

    bandeja->menu_ = dbusmenu_server_new(caminho_menu);
    DbusmenuMenuitem* raiz = dbusmenu_menuitem_new();
    dbusmenu_menuitem_child_append(
        raiz, item_menu("Abrir o Brivo Tui",
                        [](DbusmenuMenuitem*, guint, gpointer d) { static_cast<BandejaSni*>(d)->acoes_.abrir(); },
                        bandeja.get()));
    DbusmenuMenuitem* separador = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(separador, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    dbusmenu_menuitem_child_append(raiz, separador);
    dbusmenu_menuitem_child_append(
        raiz, item_menu("Sair", [](DbusmenuMenuitem*, guint, gpointer d) { static_cast<BandejaSni*>(d)->acoes_.sair(); },
                        bandeja.get()));
    // The server takes its own reference to the root, so the local one is released right after.
    dbusmenu_server_set_root(bandeja->menu_, raiz);
    g_object_unref(raiz);

    // Os sinais do vigia de qualquer remetente: cada um só faz ler de novo a propriedade do dono do nome.
    bandeja->sinais_vigia_ = g_dbus_connection_signal_subscribe(
        conexao, nullptr, nome_vigia, nullptr, "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        ao_sinal_vigia, bandeja.get(), nullptr);
    // Watching comes last: the object is already exported when the watcher learns of it and reads
    // its properties, and host signals are already subscribed. GDBus reports the current state of
    // the name as well as later changes, so a watcher that was running before this program is
    // handled the same way.
    bandeja->vigia_ = g_bus_watch_name_on_connection(conexao, nome_vigia, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     ao_aparecer_vigia, ao_sumir_vigia, bandeja.get(), nullptr);
    return bandeja;
}

BandejaSni::BandejaSni(GDBusConnection* conexao, Acoes acoes)
    : conexao_(G_DBUS_CONNECTION(g_object_ref(conexao))), acoes_(std::move(acoes)) {}

BandejaSni::~BandejaSni() {
    // Pending calls finish with G_IO_ERROR_CANCELLED, possibly after this object is gone; their
    // handlers test for that before using the pointer. The connection is released last because
    // unsubscribing and unregistering still need it.
    g_cancellable_cancel(cancelar_);
    g_object_unref(cancelar_);
    if (sinais_vigia_) g_dbus_connection_signal_unsubscribe(conexao_, sinais_vigia_);
    if (vigia_) g_bus_unwatch_name(vigia_);
    if (registro_) g_dbus_connection_unregister_object(conexao_, registro_);
    if (menu_) g_object_unref(menu_);
    g_object_unref(conexao_);
}

// The signal carries no text: it tells hosts to read ToolTip again, and ao_ler then returns the
// new dica_. Storing therefore comes before emitting. The result is a success even when nobody is
// listening.
nucleo::Resultado<void> BandejaSni::definir_dica(std::string_view texto) {
    dica_ = std::string(texto);
    g_dbus_connection_emit_signal(conexao_, nullptr, caminho_item, "org.kde.StatusNotifierItem", "NewToolTip",
                                  nullptr, nullptr);
    return {};
}

void BandejaSni::registrar_no_vigia() {
    // Only the unique bus name is sent; watchers then look for the item at the conventional path,
    // which is why caminho_item must keep its value. The call waits at most 5000 ms.
    g_dbus_connection_call(conexao_, nome_vigia, "/StatusNotifierWatcher", nome_vigia, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(conexao_)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, cancelar_,
                           [](GObject* fonte, GAsyncResult* r, gpointer dados) {
                               GError* erro = nullptr;
                               GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fonte), r, &erro);
                               if (v) g_variant_unref(v);
                               // This test must precede any use of dados, which may point to a
                               // destroyed object after a cancellation. Other errors, such as a
                               // timeout, arrive while the object is alive.
                               if (erro && g_error_matches(erro, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                                   g_error_free(erro);
                                   return;
                               }
                               auto* eu = static_cast<BandejaSni*>(dados);
                               eu->item_registrado_ = erro == nullptr;
                               if (erro) {
                                   LOG_WARN(alvo, "[diagnostico] a bandeja não se registrou: {}", erro->message);
                                   g_error_free(erro);
                               }
                           },
                           this);
}

void BandejaSni::ler_hospedeiro() {
    g_dbus_connection_call(
        conexao_, nome_vigia, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", nome_vigia, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancelar_,
        [](GObject* fonte, GAsyncResult* r, gpointer dados) {
            GError* erro = nullptr;
            GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fonte), r, &erro);
            if (erro && g_error_matches(erro, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(erro);
                return;
            }
            // Um vigia que não responde a propriedade conta como sem hospedeiro: a janela minimiza,
            // o que nunca a deixa fora de alcance.
            bool presente = false;
            if (v) {
                GVariant* valor = nullptr;
                // Unpacking "(v)" yields a new reference to the inner value, so both valor and v
                // are released below.
                g_variant_get(v, "(v)", &valor);
                // The type is checked first because g_variant_get_boolean requires a boolean, and
                // the property's content is chosen by another process.
                presente = g_variant_is_of_type(valor, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(valor);
                g_variant_unref(valor);
                g_variant_unref(v);
            }
            if (erro) g_error_free(erro);
            static_cast<BandejaSni*>(dados)->definir_hospedeiro(presente);
        },
        this);
}

void BandejaSni::definir_hospedeiro(bool presente) {
    // Repeated answers are dropped, except the first "absent": hospedeiro_ starts false, so
    // without the second condition that first answer would look unchanged and log nothing.
    // Sequence absent, absent, present, absent logs a warning, nothing, an info line and a warning
    // again.
    if (presente == hospedeiro_ && (presente || avisou_sem_hospedeiro_)) return;
    hospedeiro_ = presente;
    if (presente) {
        avisou_sem_hospedeiro_ = false;
        LOG_INFO(alvo, "[diagnostico] a área de notificação da sessão mostra o ícone da bandeja");
    } else {
        avisou_sem_hospedeiro_ = true;
        LOG_WARN(alvo, "[diagnostico] nenhuma área de notificação mostra o ícone da bandeja: fechar a janela a minimiza");
    }
}

void BandejaSni::ao_sinal_vigia(GDBusConnection*, const char*, const char*, const char*, const char* sinal, GVariant*,
                                gpointer dados) {
    const std::string_view nome = sinal;
    // Host signals trigger a fresh read instead of setting the flag directly, since one host
    // leaving does not mean that none remains. Other watcher signals are ignored.
    if (nome == "StatusNotifierHostRegistered" || nome == "StatusNotifierHostUnregistered")
        static_cast<BandejaSni*>(dados)->ler_hospedeiro();
}

// Runs each time the name gains an owner, so the item registers again with a restarted watcher.
// The two calls are independent, and visivel() stays false until both have answered favourably.
void BandejaSni::ao_aparecer_vigia(GDBusConnection*, const char*, const char*, gpointer dados) {
    auto* eu = static_cast<BandejaSni*>(dados);
    eu->tem_vigia_ = true;
    eu->registrar_no_vigia();
    eu->ler_hospedeiro();
}

// Also runs at startup when nobody owns the name. The three flags fall together so that visivel()
// cannot rely on answers from a watcher that has left; the log line is limited to one per object.
void BandejaSni::ao_sumir_vigia(GDBusConnection*, const char*, gpointer dados) {
    auto* eu = static_cast<BandejaSni*>(dados);
    eu->tem_vigia_ = false;
    eu->item_registrado_ = false;
    eu->hospedeiro_ = false;
    if (eu->avisou_sem_vigia_) return;
    eu->avisou_sem_vigia_ = true;
    LOG_WARN(alvo, "[diagnostico] nenhum StatusNotifierWatcher na sessão: o ícone da bandeja não aparece; "
                   "a janela abre pelo lançador ou por um link brivotui:");
}

void BandejaSni::ao_chamar(GDBusConnection*, const char*, const char*, const char*, const char* metodo, GVariant*,
                           GDBusMethodInvocation* invocacao, gpointer dados) {
    auto* eu = static_cast<BandejaSni*>(dados);
    // A resposta sai antes da ação: "Sair" pode encerrar o processo.
    g_dbus_method_invocation_return_value(invocacao, nullptr);
    // The coordinates are ignored. The empty reply above fits every method, as none declares an
    // output argument.
    if (std::string_view(metodo) == "Activate") eu->acoes_.abrir();
    // ContextMenu: o hospedeiro abre o menu pelo dbusmenu; SecondaryActivate e Scroll não fazem nada.
}

// Each branch returns a new floating variant, which GDBus takes over. Values are built at the
// moment of the read, so a host sees the current dica_.
GVariant* BandejaSni::ao_ler(GDBusConnection*, const char*, const char*, const char*, const char* nome, GError**,
                             gpointer dados) {
    auto* eu = static_cast<BandejaSni*>(dados);
    const std::string_view p = nome;
    if (p == "Category") return g_variant_new_string("Communications");
    // The string is read up to its terminating zero, so id_icone_bandeja must stay backed by a
    // zero-terminated literal.
    if (p == "Id") return g_variant_new_string(app::id_icone_bandeja.data());
    if (p == "Title") return g_variant_new_string("Brivo Tui");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName" || p == "AttentionIconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmap_icone();
    // False tells hosts that the item has a primary action, so a left click should send Activate
    // instead of opening the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Must be the same path given to dbusmenu_server_new, or hosts would look for the menu where
    // nothing is exported.
    if (p == "Menu") return g_variant_new_object_path(caminho_menu);
    if (p == "ToolTip") {
        GVariantBuilder vazio;
        g_variant_builder_init(&vazio, G_VARIANT_TYPE("a(iiay)"));
        // The four slots are icon name, pixmap list, title and description; the text goes in the
        // title. g_variant_new consumes the builder, so it needs no end or clear call.
        return g_variant_new("(sa(iiay)ss)", "", &vazio, eu->dica_.c_str(), "");
    }
    return nullptr;
}

}  // namespace brivo::casca
