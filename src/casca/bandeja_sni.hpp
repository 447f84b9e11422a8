#pragma once
// O ícone da bandeja como StatusNotifierItem (org.kde.StatusNotifierItem) sobre o GDBus, com o
// menu pelo libdbusmenu: id "brivo-tui", dica "Brivo Tui" até tray_situacao trocá-la, menu
// "Abrir o Brivo Tui" / separador / "Sair". Activate (o clique esquerdo) abre a janela
// principal; SecondaryActivate e Scroll não fazem nada. Sem StatusNotifierWatcher na sessão
// (GNOME sem a extensão), avisa uma vez no log e segue: a janela continua ao alcance pelo
// lançador e pelos links brivotui:. Segue também se algum hospedeiro mostra os ícones (o vigia
// pode existir sem nenhum, IsStatusNotifierHostRegistered falso): sem ele, quem fecha a janela a
// minimiza em vez de escondê-la. Vive e é usado na thread principal.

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
    /// O ícone aparece em algum lugar: há vigia, o ícone se registrou nele e um hospedeiro
    /// (uma área de notificação) está registrado.
    bool visivel() const { return tem_vigia_ && item_registrado_ && hospedeiro_; }

    BandejaSni(GDBusConnection* conexao, Acoes acoes);

private:
    static void ao_chamar(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation*, gpointer);
    static GVariant* ao_ler(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                            gpointer);
    static void ao_aparecer_vigia(GDBusConnection*, const char*, const char*, gpointer);
    static void ao_sumir_vigia(GDBusConnection*, const char*, gpointer);

    static void ao_sinal_vigia(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                               gpointer);

    void registrar_no_vigia();
    /// Lê IsStatusNotifierHostRegistered do vigia (de novo a cada sinal de hospedeiro).
    void ler_hospedeiro();
    void definir_hospedeiro(bool presente);

    GDBusConnection* conexao_;
    Acoes acoes_;
    guint registro_ = 0;
    guint vigia_ = 0;
    guint sinais_vigia_ = 0;
    /// Cancelado no destrutor: as respostas que chegam depois não tocam este objeto.
    GCancellable* cancelar_ = g_cancellable_new();
    bool avisou_sem_vigia_ = false;
    bool tem_vigia_ = false;
    bool item_registrado_ = false;
    bool hospedeiro_ = false;
    bool avisou_sem_hospedeiro_ = false;
    std::string dica_ = "Brivo Tui";
    DbusmenuServer* menu_ = nullptr;
};

}  // namespace brivo::casca
