#pragma once
// O que os testes do aplicativo com janela têm em comum: o brivo-tui (ou o executável de
// roteiro) como processo filho, a tela do Xvfb vista pelo Xlib e as chamadas D-Bus à bandeja.

#include "apoio/caminhos.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Por último: as macros do Xlib (None, Bool, Status) colidem com nomes do GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace brivo::testes {

using namespace std::chrono_literals;

/// Repete `condicao` a cada 50 ms até ela valer ou o prazo acabar.
inline bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds prazo) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        if (condicao()) return true;
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(50ms);
    }
}

inline std::string ler_arquivo(const std::filesystem::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

/// O brivo-tui como processo filho, com a saída num arquivo; morto pelo pid se ainda vivo.
/// `ambiente`: variáveis "NOME=valor" somadas às do teste.
class Processo {
public:
    Processo(const std::string& executavel, std::vector<std::string> argumentos, const std::filesystem::path& saida,
             std::vector<std::string> ambiente = {}) {
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&acoes, 1, 2);
        std::vector<char*> argv{const_cast<char*>(executavel.c_str())};
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** v = environ; *v; ++v) envp.push_back(*v);
        for (auto& v : ambiente) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (int erro = ::posix_spawn(&pid_, executavel.c_str(), &acoes, nullptr, argv.data(), envp.data()); erro != 0) {
            ADD_FAILURE() << "posix_spawn: " << std::strerror(erro);
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&acoes);
    }
    ~Processo() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    /// O código de saída, se o processo terminou dentro do prazo.
    std::optional<int> aguardar(std::chrono::milliseconds prazo) {
        std::optional<int> codigo;
        esperar(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            prazo);
        return codigo;
    }

private:
    pid_t pid_ = -1;
};

/// A janela "Brivo Tui" vista pelo servidor X (sem gerenciador de janelas: filha da raiz).
class Tela {
public:
    Tela() : d_(XOpenDisplay(nullptr)) {
        // Uma janela pode sumir entre a listagem e a leitura: o erro do X não derruba o teste.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Tela() {
        if (d_) XCloseDisplay(d_);
    }
    bool aberta() const { return d_ != nullptr; }

    std::optional<Window> janela(const char* titulo) {
        Window raiz, pai, *filhas = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &raiz, &pai, &filhas, &n)) return std::nullopt;
        std::optional<Window> achada;
        for (unsigned i = 0; i < n && !achada; ++i) {
            if (titulo_utf8(filhas[i]) == titulo) achada = filhas[i];
        }
        if (filhas) XFree(filhas);
        return achada;
    }

    /// O título em UTF-8 (_NET_WM_NAME): WM_NAME não leva acentos em UTF-8.
    std::string titulo_utf8(Window w) {
        Atom tipo;
        int formato;
        unsigned long n, resto;
        unsigned char* dados = nullptr;
        std::string titulo;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(d_, "UTF8_STRING", False), &tipo, &formato, &n, &resto, &dados) == Success &&
            dados) {
            titulo.assign(reinterpret_cast<char*>(dados), n);
            XFree(dados);
        }
        return titulo;
    }

    bool visivel(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }

    struct Geometria {
        int x, y, largura, altura;
    };
    Geometria geometria(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        int x = 0, y = 0;
        Window filha;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &filha);
        return {x, y, a.width, a.height};
    }
    std::pair<int, int> tamanho_tela() {
        return {DisplayWidth(d_, DefaultScreen(d_)), DisplayHeight(d_, DefaultScreen(d_))};
    }

    /// As decorações pedidas em _MOTIF_WM_HINTS; nenhuma quando a janela não pede nada.
    std::optional<long> decoracoes(Window w) {
        Atom tipo;
        int formato;
        unsigned long n, resto;
        unsigned char* dados = nullptr;
        Atom dicas = XInternAtom(d_, "_MOTIF_WM_HINTS", False);
        if (XGetWindowProperty(d_, w, dicas, 0, 5, False, AnyPropertyType, &tipo, &formato, &n, &resto, &dados) !=
                Success ||
            !dados)
            return std::nullopt;
        const long* v = reinterpret_cast<const long*>(dados);
        std::optional<long> r;
        if (n >= 3 && (v[0] & 2)) r = v[2];
        XFree(dados);
        return r;
    }

    /// Um pedido de fechamento como o gerenciador de janelas o faria (WM_DELETE_WINDOW).
    void pedir_fechamento(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XFlush(d_);
    }

    /// A cor (0xRRGGBB) de um ponto da tela.
    unsigned long pixel(int x, int y) {
        XImage* imagem = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!imagem) return 0;
        const unsigned long p = XGetPixel(imagem, 0, 0) & 0xffffff;
        XDestroyImage(imagem);
        return p;
    }

    /// A tela inteira num PPM, para olhar a janela depois do teste.
    void fotografar(const std::filesystem::path& destino) {
        auto [largura, altura] = tamanho_tela();
        XImage* imagem = XGetImage(d_, DefaultRootWindow(d_), 0, 0, largura, altura, AllPlanes, ZPixmap);
        if (!imagem) return;
        std::ofstream saida(destino, std::ios::binary);
        saida << "P6\n" << largura << " " << altura << "\n255\n";
        for (int y = 0; y < altura; ++y)
            for (int x = 0; x < largura; ++x) {
                unsigned long p = XGetPixel(imagem, x, y);
                const char rgb[3] = {char((p >> 16) & 0xff), char((p >> 8) & 0xff), char(p & 0xff)};
                saida.write(rgb, 3);
            }
        XDestroyImage(imagem);
    }

private:
    Display* d_;
};

/// Uma chamada D-Bus síncrona com prazo; nenhuma resposta quando falha.
inline GVariant* chamar(GDBusConnection* c, const std::string& destino, const char* caminho, const char* interface,
                 const char* metodo, GVariant* parametros) {
    GError* erro = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, destino.c_str(), caminho, interface, metodo, parametros, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &erro);
    if (erro) {
        ADD_FAILURE() << metodo << ": " << erro->message;
        g_error_free(erro);
    }
    return r;
}

inline std::string propriedade_texto(GDBusConnection* c, const std::string& item, const char* nome) {
    GVariant* r = chamar(c, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", nome));
    if (!r) return {};
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string texto;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) texto = g_variant_get_string(v, nullptr);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) texto = g_variant_get_string(v, nullptr);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        const char* titulo = nullptr;
        g_variant_get_child(v, 2, "&s", &titulo);
        texto = titulo;
    }
    g_variant_unref(v);
    g_variant_unref(r);
    return texto;
}

/// O menu da bandeja lido pelo dbusmenu: (id, rótulo ou "—" para o separador) de cada item.
inline std::vector<std::pair<int, std::string>> menu_da_bandeja(GDBusConnection* c, const std::string& item,
                                                         const std::string& caminho) {
    std::vector<std::pair<int, std::string>> itens;
    const char* propriedades[] = {nullptr};
    GVariant* r = chamar(c, item, caminho.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, propriedades));
    if (!r) return itens;
    GVariant* raiz = g_variant_get_child_value(r, 1);
    GVariant* filhos = g_variant_get_child_value(raiz, 2);
    for (gsize i = 0; i < g_variant_n_children(filhos); ++i) {
        GVariant* filho = g_variant_get_variant(g_variant_get_child_value(filhos, i));
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(filho, 0, "i", &id);
        props = g_variant_get_child_value(filho, 1);
        const char* rotulo = nullptr;
        const char* tipo = nullptr;
        g_variant_lookup(props, "label", "&s", &rotulo);
        g_variant_lookup(props, "type", "&s", &tipo);
        itens.emplace_back(id, tipo && std::string(tipo) == "separator" ? "—" : (rotulo ? rotulo : ""));
        g_variant_unref(props);
        g_variant_unref(filho);
    }
    g_variant_unref(filhos);
    g_variant_unref(raiz);
    g_variant_unref(r);
    return itens;
}

}  // namespace brivo::testes
