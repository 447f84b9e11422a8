/*
 * Stands in for the desktop side of a session bus so tests can see what an application sends to
 * it. The constructor starts a thread that runs rodar, which connects, exports two objects, claims
 * the bus names and reports the outcome through a promise. GDBus then delivers calls on that
 * thread to ao_chamar and property reads to ao_ler, while test threads read the recorded data
 * through itens and notificacoes. The two vectors are shared under m_, and the atomics carry the
 * tray state and the live connection. Check pronto before relying on the services.
 */
#pragma once
// O que a área de trabalho oferece ao aplicativo, dono de nomes no D-Bus de sessão privado do
// teste: um StatusNotifierWatcher que anota os ícones que se registram e um servidor de
// notificações que anota cada Notify. Roda num laço GLib próprio, numa thread; o destrutor
// solta os nomes e junta a thread.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brivo::testes {

class ServicosDesktop {
public:
    /// Como a sessão mostra ícones: um vigia com uma área de notificação registrada (KDE, GNOME
    /// com a extensão), um vigia sem nenhuma, ou nenhum vigia (GNOME puro).
    enum class Bandeja { com_hospedeiro, sem_hospedeiro, sem_vigia };

    // Blocks until rodar reports or ten seconds pass. The mode splits into two flags:
    // sem_hospedeiro gives vigia_ true and hospedeiro_ false, while sem_vigia makes both false.
    explicit ServicosDesktop(Bandeja bandeja = Bandeja::com_hospedeiro)
        : vigia_(bandeja != Bandeja::sem_vigia), hospedeiro_(bandeja == Bandeja::com_hospedeiro) {
        std::promise<bool> pronto;
        auto futuro = pronto.get_future();
        thread_ = std::thread([this, &pronto] { rodar(pronto); });
        pronto_ = futuro.wait_for(std::chrono::seconds(10)) == std::future_status::ready && futuro.get();
    }
    ~ServicosDesktop() {
        if (contexto_) {
            // The quit is queued on the loop's own context rather than called directly. A direct
            // g_main_loop_quit arriving before g_main_loop_run would be lost, whereas a queued
            // source waits until the loop dispatches it. If startup failed, no loop runs and the
            // thread ends by itself.
            g_main_context_invoke(
                contexto_, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                laco_);
        }
        // The callbacks hold a raw this, so the thread must end before the members are destroyed.
        if (thread_.joinable()) thread_.join();
    }

    // False when there was no bus address or connection, an object could not be registered, or a
    // requested name was not obtained.
    bool pronto() const { return pronto_; }

    /// Uma área de notificação que aparece ou some, com o sinal do vigia.
    void definir_hospedeiro(bool presente) {
        // Stored before the signal goes out, so a client that reacts by reading
        // IsStatusNotifierHostRegistered already gets the new value.
        hospedeiro_ = presente;
        if (conexao_)
            g_dbus_connection_emit_signal(conexao_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          presente ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                          nullptr, nullptr);
    }

    // Returns a copy taken under the lock, in order of registration; a service that registers
    // twice appears twice.
    std::vector<std::string> itens() {
        std::lock_guard t(m_);
        return itens_;
    }
    std::vector<std::pair<std::string, std::string>> notificacoes() {
        std::lock_guard t(m_);
        return notificacoes_;
    }

private:
    // Interface order matters: rodar picks them by index, 0 for the watcher and 1 for
    // notifications. GDBus also checks incoming arguments against these signatures, so ao_chamar
    // can unpack them without testing types.
    static constexpr char xml_[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

    // Serves both objects and tells calls apart by method name alone, so names must stay distinct
    // across the two interfaces.
    static void ao_chamar(GDBusConnection*, const char* remetente, const char*, const char*, const char* metodo,
                          GVariant* parametros, GDBusMethodInvocation* invocacao, gpointer dados) {
        auto* eu = static_cast<ServicosDesktop*>(dados);
        const std::string m = metodo;
        if (m == "RegisterStatusNotifierItem") {
            const char* servico = nullptr;
            // The & borrows the string from parametros; the vector keeps its own copy. For
            // example, "/StatusNotifierItem" sent by ":1.42" is recorded as ":1.42", while
            // "org.example.Item" is kept as given.
            g_variant_get(parametros, "(&s)", &servico);
            std::lock_guard t(eu->m_);
            // Um caminho no lugar do nome vale pelo remetente (como o vigia do KDE faz).
            eu->itens_.push_back(servico[0] == '/' ? remetente : servico);
            g_dbus_method_invocation_return_value(invocacao, nullptr);
        } else if (m == "RegisterStatusNotifierHost" || m == "CloseNotification") {
            g_dbus_method_invocation_return_value(invocacao, nullptr);
        } else if (m == "Notify") {
            const char *titulo = nullptr, *corpo = nullptr;
            // Children count from zero, so 3 and 4 are the fourth and fifth arguments of Notify.
            g_variant_get_child(parametros, 3, "&s", &titulo);
            g_variant_get_child(parametros, 4, "&s", &corpo);
            std::lock_guard t(eu->m_);
            // The reply id is the size after this append: the first notification gets 1, the
            // second 2, never 0.
            eu->notificacoes_.emplace_back(titulo, corpo);
            g_dbus_method_invocation_return_value(invocacao, g_variant_new("(u)", guint(eu->notificacoes_.size())));
        } else if (m == "GetCapabilities") {
            const char* capacidades[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocacao, g_variant_new("(^as)", capacidades));
        } else {
            // Only GetServerInformation gets here, since GDBus rejects methods the XML does not
            // declare.
            g_dbus_method_invocation_return_value(invocacao, g_variant_new("(ssss)", "teste", "brivo", "1", "1.2"));
        }
    }

    static GVariant* ao_ler(GDBusConnection*, const char*, const char*, const char*, const char* nome, GError**,
                            gpointer dados) {
        auto* eu = static_cast<ServicosDesktop*>(dados);
        const std::string p = nome;
        if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(eu->hospedeiro_.load());
        if (p == "ProtocolVersion") return g_variant_new_int32(0);
        GVariantBuilder lista;
        // The explicit type lets an empty list still build a valid "as" value.
        g_variant_builder_init(&lista, G_VARIANT_TYPE("as"));
        std::lock_guard t(eu->m_);
        for (const auto& i : eu->itens_) g_variant_builder_add(&lista, "s", i.c_str());
        return g_variant_builder_end(&lista);
    }

    void rodar(std::promise<bool>& pronto) {
        contexto_ = g_main_context_new();
        // Must come before the objects are registered: GDBus dispatches their calls on the context
        // that is thread-default at registration.
        g_main_context_push_thread_default(contexto_);
        laco_ = g_main_loop_new(contexto_, FALSE);
        // Uma conexão só dos serviços, à parte da compartilhada do processo.
        char* endereco = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* conexao =
            endereco ? g_dbus_connection_new_for_address_sync(
                           endereco,
                           GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                           nullptr, nullptr, nullptr)
                     : nullptr;
        g_free(endereco);
        GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(xml_, nullptr);
        // No setter is needed because every declared property is read-only.
        static const GDBusInterfaceVTable tabela{ao_chamar, ao_ler, nullptr, {}};
        bool ok = conexao && no;
        if (ok) {
            // Objects are exported before the names are requested, so a client that sees a name
            // appear finds its object already there.
            ok = g_dbus_connection_register_object(conexao, "/StatusNotifierWatcher", no->interfaces[0], &tabela, this,
                                                   nullptr, nullptr) &&
                 g_dbus_connection_register_object(conexao, "/org/freedesktop/Notifications", no->interfaces[1],
                                                   &tabela, this, nullptr, nullptr);
        }
        for (const char* nome : {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"}) {
            if (!ok) break;
            // Without a watcher the object stays exported but its name goes unclaimed; the
            // notifications name is still requested.
            if (!vigia_ && std::string_view(nome) == "org.kde.StatusNotifierWatcher") continue;
            GVariant* r = g_dbus_connection_call_sync(conexao, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", nome, 4u /* DO_NOT_QUEUE */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      nullptr);
            // Stays 0 if the call fails, which then counts as a refusal.
            guint resultado = 0;
            if (r) {
                g_variant_get(r, "(u)", &resultado);
                g_variant_unref(r);
            }
            // With DO_NOT_QUEUE, a name held by another connection yields 3 instead of a place in
            // the queue, so startup fails and the loop is skipped.
            ok = resultado == 1;  // PRIMARY_OWNER
        }
        // Published before the promise is fulfilled, so definir_hospedeiro can emit as soon as the
        // constructor returns successfully.
        conexao_ = ok ? conexao : nullptr;
        // The promise lives on the constructor's stack, so nothing after this line may use it.
        pronto.set_value(ok);
        if (ok) g_main_loop_run(laco_);
        conexao_ = nullptr;
        if (no) g_dbus_node_info_unref(no);
        if (conexao) {
            // The bus releases a client's names when it disconnects, which frees them for a later
            // instance.
            g_dbus_connection_close_sync(conexao, nullptr, nullptr);
            g_object_unref(conexao);
        }
        g_main_context_pop_thread_default(contexto_);
    }

    std::thread thread_;
    GMainContext* contexto_ = nullptr;
    GMainLoop* laco_ = nullptr;
    bool pronto_ = false;
    // Fixed at construction, so the service thread reads it without a lock; hospedeiro_ can change
    // while calls are served and is atomic.
    const bool vigia_;
    std::atomic<bool> hospedeiro_;
    std::atomic<GDBusConnection*> conexao_{nullptr};
    // Guards itens_ and notificacoes_, written on the service thread and read from the test's.
    std::mutex m_;
    std::vector<std::string> itens_;
    std::vector<std::pair<std::string, std::string>> notificacoes_;
};

}  // namespace brivo::testes
