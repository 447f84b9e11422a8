#pragma once
// O ícone da bandeja como StatusNotifierItem (org.kde.StatusNotifierItem) sobre o GDBus, com o
// menu pelo libdbusmenu: id "brivo-tui", dica "Brivo Tui" até tray_situacao trocá-la, menu
// "Abrir o Brivo Tui" / separador / "Sair". Activate (o clique esquerdo) abre a janela
// principal; SecondaryActivate e Scroll não fazem nada. Sem StatusNotifierWatcher na sessão
// (GNOME sem a extensão), avisa uma vez no log e segue: a janela continua ao alcance pelo
// lançador e pelos links brivotui:. Vive e é usado na thread principal.

#include "app/bandeja.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>

namespace brivo::casca {

class BandejaSni final : public app::Bandeja {
public:
    struct Acoes {
        std::function<void()> abrir;
        std::function<void()> sair;
    };

    /// Falha com o texto do GDBus quando o objeto não pode ser exportado.
    static nucleo::Resultado<std::unique_ptr<BandejaSni>> criar(GDBusConnection* conexao, Acoes acoes);
    ~BandejaSni() override;

    nucleo::Resultado<void> definir_dica(std::string_view texto) override;

    BandejaSni(GDBusConnection* conexao, Acoes acoes);

private:
    static void ao_chamar(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation*, gpointer);
    static GVariant* ao_ler(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                            gpointer);
    static void ao_aparecer_vigia(GDBusConnection*, const char*, const char*, gpointer);
    static void ao_sumir_vigia(GDBusConnection*, const char*, gpointer);

    void registrar_no_vigia();

    GDBusConnection* conexao_;
    Acoes acoes_;
    guint registro_ = 0;
    guint vigia_ = 0;
    bool avisou_sem_vigia_ = false;
    std::string dica_ = "Brivo Tui";
    DbusmenuServer* menu_ = nullptr;
};

}  // namespace brivo::casca
