// O peso do aplicativo com janela inteiro, como um usuário o usaria: o `brivo-tui` de verdade e
// os processos que ele sobe (o WebKitWebProcess, o WebKitNetworkProcess e o que mais vier), numa
// casa nova, sob o Xvfb, o D-Bus, o chaveiro e o PulseAudio dos testes, com o painel falso, o
// kamailio de chamadas e um baresip que atende sozinho como o outro lado. Rode no diretório de build:
//
//   dbus-run-session -- ../scripts/servicos-de-teste.sh bench/bench_janela [--rodadas 3]
//     [--ocioso 30] [--assentar 10] [--app CAMINHO] </dev/null
//
// Em cada rodada:
//   - partida de um usuário novo: da execução até a janela mapeada (o MapNotify do X, ouvido na
//     raiz: sem gerenciador de janelas, a janela é filha dela) e até a pintura (a primeira
//     captura da janela igual à tela final, que é a captura de 8 s depois (12 s com a sessão salva); diferenças de até
//     0,3 % dos pixels contam como iguais, por causa do cursor que pisca);
//   - na primeira tela, entrado no painel (a sessão salva pelo driver, restaurada pela página) no
//     discador, escondido na bandeja (um pedido de fechamento, com um StatusNotifierWatcher do
//     benchmark no D-Bus), numa chamada (o número digitado na janela pelo XTest e Enter; o baresip
//     atende) e depois dela: CPU e despertares (trocas de contexto voluntárias) de cada processo
//     da árvore, somados das threads em /proc/PID/task, ao longo de `--ocioso` segundos, depois
//     de assentar; e a memória da árvore: as páginas distintas residentes (a união dos quadros de
//     página presentes, pelo /proc/PID/pagemap; precisa de root), o PSS, o RSS e a memória
//     privada somados. Na chamada, a CPU do baresip do outro lado na mesma janela de tempo.
// No fim, a mediana das rodadas de cada medida.

#include "../tests/casca/servicos_desktop.hpp"
#include "apoio/baresip.hpp"
#include "apoio/caminhos.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/som_virtual.hpp"
#include "driver/processo_driver.hpp"
#include "medidas_processo.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Por último: as macros do Xlib colidem com nomes de outros cabeçalhos.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace brivo;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_desde(Relogio::time_point t0, Relogio::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds prazo) {
    const auto fim = Relogio::now() + prazo;
    for (;;) {
        if (condicao()) return true;
        if (Relogio::now() >= fim) return false;
        std::this_thread::sleep_for(100ms);
    }
}

std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// ---------------------------------------------------------------------------------------------
// A árvore de processos e o que cada um gasta.

pid_t pai_de(pid_t pid) {
    const auto s = ler(fmt::format("/proc/{}/stat", pid));
    const auto fecha = s.rfind(')');
    if (fecha == std::string::npos) return -1;
    std::istringstream resto(s.substr(fecha + 2));
    std::string estado;
    pid_t ppid = -1;
    resto >> estado >> ppid;
    return ppid;
}

std::string nome_de(pid_t pid) {
    auto s = ler(fmt::format("/proc/{}/comm", pid));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

/// `raiz` e todos os descendentes vivos.
std::vector<pid_t> arvore(pid_t raiz) {
    std::map<pid_t, pid_t> pais;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto n = e.path().filename().string();
        if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        pais[std::stoi(n)] = pai_de(std::stoi(n));
    }
    std::vector<pid_t> todos{raiz};
    for (std::size_t i = 0; i < todos.size(); ++i)
        for (const auto& [pid, ppid] : pais)
            if (ppid == todos[i]) todos.push_back(pid);
    return todos;
}

/// CPU (ns, do schedstat) e despertares (trocas de contexto voluntárias) de cada thread.
struct Threads {
    std::map<pid_t, std::pair<std::uint64_t, std::uint64_t>> por_tid;
};

Threads ler_threads(pid_t pid) {
    Threads t;
    std::error_code erro;
    for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/task", pid), erro)) {
        const pid_t tid = std::stoi(e.path().filename().string());
        std::istringstream sched(ler(e.path() / "schedstat"));
        std::uint64_t ns = 0;
        sched >> ns;
        std::uint64_t voluntarias = 0;
        std::istringstream status(ler(e.path() / "status"));
        for (std::string l; std::getline(status, l);)
            if (l.starts_with("voluntary_ctxt_switches:")) voluntarias = std::stoull(l.substr(24));
        t.por_tid[tid] = {ns, voluntarias};
    }
    return t;
}

struct GastoProcesso {
    std::string nome;
    double cpu_pct = 0;
    double despertares_s = 0;
    int threads = 0;
    std::string threads_acordadas;  // as threads que acordam ao menos uma vez por segundo
};

/// O que cada processo da árvore gastou em `janela`: amostras no começo e no fim, thread a thread
/// (uma thread que nasce no meio conta inteira; uma que morre, só o que deixou na amostra).
std::map<pid_t, GastoProcesso> medir_gasto(pid_t raiz, std::chrono::seconds janela) {
    std::map<pid_t, Threads> antes;
    for (pid_t p : arvore(raiz)) antes[p] = ler_threads(p);
    const auto t0 = Relogio::now();
    std::this_thread::sleep_for(janela);
    const double segundos = std::chrono::duration<double>(Relogio::now() - t0).count();
    std::map<pid_t, GastoProcesso> gasto;
    for (pid_t p : arvore(raiz)) {
        const auto depois = ler_threads(p);
        const auto& a = antes[p];
        std::uint64_t ns = 0, desp = 0;
        for (const auto& [tid, v] : depois.por_tid) {
            auto achado = a.por_tid.find(tid);
            const auto base = achado == a.por_tid.end() ? std::pair<std::uint64_t, std::uint64_t>{0, 0} : achado->second;
            ns += v.first - std::min(v.first, base.first);
            desp += v.second - std::min(v.second, base.second);
        }
        gasto[p] = {nome_de(p), 100.0 * double(ns) / 1e9 / segundos, double(desp) / segundos,
                    int(depois.por_tid.size()), {}};
        for (const auto& [tid, v] : depois.por_tid) {
            auto achado = a.por_tid.find(tid);
            const auto base = achado == a.por_tid.end() ? std::pair<std::uint64_t, std::uint64_t>{0, 0} : achado->second;
            const double d = double(v.second - std::min(v.second, base.second)) / segundos;
            if (d >= 1) {
                auto n = ler(fmt::format("/proc/{}/task/{}/comm", p, tid));
                while (!n.empty() && n.back() == '\n') n.pop_back();
                gasto[p].threads_acordadas += fmt::format(" {} {:.0f}/s;", n, d);
            }
        }
    }
    return gasto;
}

struct MemoriaArvore {
    double distintas_mib = 0;  // a união dos quadros de página presentes
    double pss_mib = 0, rss_mib = 0, privada_mib = 0;
    int processos = 0, threads = 0;
};

MemoriaArvore medir_memoria_arvore(pid_t raiz) {
    MemoriaArvore m;
    std::unordered_set<std::uint64_t> quadros;
    std::vector<std::uint64_t> entradas;
    for (pid_t p : arvore(raiz)) {
        const auto mp = bench::medir_memoria(p);
        m.pss_mib += mp.pss_mib;
        m.rss_mib += mp.rss_mib;
        m.privada_mib += mp.privada_mib;
        m.threads += mp.threads;
        ++m.processos;
        const int mapa = ::open(fmt::format("/proc/{}/pagemap", p).c_str(), O_RDONLY | O_CLOEXEC);
        if (mapa < 0) continue;
        // Só os mapeamentos com algo residente (o smaps diz quais): o JavaScriptCore reserva
        // dezenas de GiB de endereços que nunca toca.
        std::istringstream smaps(ler(fmt::format("/proc/{}/smaps", p)));
        std::uint64_t inicio = 0, fim = 0;
        for (std::string l; std::getline(smaps, l);) {
            if (!l.empty() && std::isxdigit(static_cast<unsigned char>(l[0])) && l.find('-') < l.find(' ')) {
                inicio = std::stoull(l.substr(0, l.find('-')), nullptr, 16);
                fim = std::stoull(l.substr(l.find('-') + 1), nullptr, 16);
                continue;
            }
            if (!l.starts_with("Rss:") || std::stoull(l.substr(4)) == 0) continue;
            const std::uint64_t paginas = (fim - inicio) / 4096;
            entradas.resize(paginas);
            const ssize_t lidos = ::pread(mapa, entradas.data(), paginas * 8, off_t(inicio / 4096 * 8));
            for (ssize_t i = 0; i < lidos / 8; ++i)
                if (entradas[std::size_t(i)] >> 63) quadros.insert(entradas[std::size_t(i)] & ((1ull << 55) - 1));
        }
        ::close(mapa);
    }
    m.distintas_mib = double(quadros.size()) * 4096 / (1 << 20);
    return m;
}

// ---------------------------------------------------------------------------------------------
// Processos.

class Filho {
public:
    Filho(const std::string& executavel, std::vector<std::string> args, const fs::path& saida,
          const std::vector<std::string>& ambiente) {
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&acoes, 1, 2);
        std::vector<char*> argv{const_cast<char*>(executavel.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> textos;
        for (char** e = environ; *e; ++e) {
            std::string par = *e;
            const auto nome = par.substr(0, par.find('='));
            if (std::none_of(ambiente.begin(), ambiente.end(), [&](const std::string& v) { return v.starts_with(nome + "="); }))
                textos.push_back(par);
        }
        textos.insert(textos.end(), ambiente.begin(), ambiente.end());
        std::vector<char*> envp;
        for (auto& t : textos) envp.push_back(t.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, executavel.c_str(), &acoes, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&acoes);
    }
    ~Filho() { parar(); }
    pid_t pid() const { return pid_; }
    /// SIGTERM e até 10 s; depois SIGKILL.
    void parar() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!esperar([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool terminou(std::chrono::milliseconds prazo) {
        if (pid_ <= 0) return true;
        if (esperar([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, prazo)) {
            pid_ = -1;
            return true;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------------------------
// O servidor X: a janela mapeada, as capturas, o teclado.

struct Quadro {
    int largura = 0, altura = 0;
    std::vector<std::uint32_t> pixels;
};

class Tela {
public:
    Tela() : d_(XOpenDisplay(nullptr)) {
        if (!d_) throw std::runtime_error("sem DISPLAY");
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        XSync(d_, False);
    }
    ~Tela() { XCloseDisplay(d_); }

    std::string titulo(Window w) {
        Atom tipo;
        int formato;
        unsigned long n, resto;
        unsigned char* dados = nullptr;
        std::string t;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(d_, "UTF8_STRING", False), &tipo, &formato, &n, &resto, &dados) == Success &&
            dados) {
            t.assign(reinterpret_cast<char*>(dados), n);
            XFree(dados);
        }
        return t;
    }

    /// Descarta os eventos pendentes (mapeamentos de antes da medida).
    void esvaziar() {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
        }
    }

    /// Espera o MapNotify de uma janela com esse título; o momento em que ele chegou.
    std::optional<std::pair<Window, Relogio::time_point>> esperar_mapa(const std::string& nome, std::chrono::milliseconds prazo) {
        const auto fim = Relogio::now() + prazo;
        while (Relogio::now() < fim) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == MapNotify && titulo(e.xmap.window) == nome) return std::pair{e.xmap.window, Relogio::now()};
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return std::nullopt;
    }

    std::optional<Window> janela(const std::string& nome) {
        Window raiz, pai, *filhas = nullptr;
        unsigned n = 0;
        std::optional<Window> achada;
        if (XQueryTree(d_, DefaultRootWindow(d_), &raiz, &pai, &filhas, &n))
            for (unsigned i = 0; i < n && !achada; ++i)
                if (titulo(filhas[i]) == nome) achada = filhas[i];
        if (filhas) XFree(filhas);
        return achada;
    }

    bool visivel(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }

    /// O que está na tela no retângulo da janela (sem compositor, é o que o usuário vê).
    std::optional<Quadro> capturar(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
        int x = 0, y = 0;
        Window filha;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &filha);
        // Só a parte dentro da tela: fora dela o XGetImage da raiz falha.
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int largura = std::min(x + a.width, DisplayWidth(d_, DefaultScreen(d_))) - x0;
        const int altura = std::min(y + a.height, DisplayHeight(d_, DefaultScreen(d_))) - y0;
        if (largura <= 0 || altura <= 0) return std::nullopt;
        a.width = largura;
        a.height = altura;
        XImage* img = XGetImage(d_, DefaultRootWindow(d_), x0, y0, unsigned(largura), unsigned(altura), AllPlanes, ZPixmap);
        if (!img) return std::nullopt;
        Quadro q{a.width, a.height, {}};
        q.pixels.resize(std::size_t(a.width) * std::size_t(a.height));
        for (int j = 0; j < a.height; ++j)
            for (int i = 0; i < a.width; ++i)
                q.pixels[std::size_t(j) * std::size_t(a.width) + std::size_t(i)] = std::uint32_t(XGetPixel(img, i, j) & 0xffffff);
        XDestroyImage(img);
        return q;
    }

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

    /// Teclas como um teclado as daria, com o foco do X na janela.
    void digitar(Window w, const std::vector<KeySym>& teclas) {
        XRaiseWindow(d_, w);
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
        std::this_thread::sleep_for(300ms);
        for (KeySym k : teclas) {
            const KeyCode c = XKeysymToKeycode(d_, k);
            XTestFakeKeyEvent(d_, c, True, 0);
            XTestFakeKeyEvent(d_, c, False, 0);
            XSync(d_, False);
            std::this_thread::sleep_for(120ms);
        }
    }

private:
    Display* d_;
};

/// Quantos pixels diferem (tamanhos diferentes: todos).
std::size_t diferenca(const Quadro& a, const Quadro& b) {
    if (a.largura != b.largura || a.altura != b.altura) return std::max(a.pixels.size(), b.pixels.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

struct Partida {
    double janela_ms = -1;
    double pintura_ms = -1;
    std::optional<Window> janela;
};

/// Da execução (`t0`) ao MapNotify e à primeira captura igual à final, a de `final` depois de t0.
Partida medir_partida(Tela& tela, Relogio::time_point t0, std::chrono::milliseconds final) {
    Partida p;
    auto mapa = tela.esperar_mapa("Brivo Tui", 30s);
    if (!mapa) return p;
    p.janela = mapa->first;
    p.janela_ms = ms_desde(t0, mapa->second);
    // Só os quadros que mudam ficam guardados (poucos: o cinza, o fundo, as telas).
    std::vector<std::pair<double, Quadro>> quadros;
    while (Relogio::now() < t0 + final) {
        const auto agora = Relogio::now();
        if (auto q = tela.capturar(*p.janela)) {
            if (quadros.empty() || diferenca(quadros.back().second, *q) != 0) quadros.emplace_back(ms_desde(t0, agora), std::move(*q));
        }
        std::this_thread::sleep_for(10ms);
    }
    auto ultimo = tela.capturar(*p.janela);
    if (!ultimo) return p;
    const std::size_t tolerancia = ultimo->pixels.size() * 3 / 1000;
    std::size_t menor = std::numeric_limits<std::size_t>::max();
    for (const auto& [ms, q] : quadros) {
        menor = std::min(menor, diferenca(q, *ultimo));
        if (diferenca(q, *ultimo) <= tolerancia) {
            p.pintura_ms = ms;
            break;
        }
    }
    // A sequência do que apareceu: o instante e a cor de um ponto do canto de cada quadro distinto.
    std::string sequencia;
    for (const auto& [ms, q] : quadros)
        if (!q.pixels.empty()) sequencia += fmt::format(" {:.0f} ms #{:06x};", ms, q.pixels[std::size_t(q.largura) * 8 + 8]);
    std::fprintf(stderr, "quadros:%s\n", sequencia.c_str());
    if (p.pintura_ms < 0)
        std::fprintf(stderr, "nenhuma captura igual à final (%zu quadros distintos; a mais próxima difere em %zu pixels)\n",
                     quadros.size(), menor);
    return p;
}

// ---------------------------------------------------------------------------------------------
// A tabela.

struct Fase {
    std::string nome;
    double cpu_pct = 0, despertares_s = 0;
    MemoriaArvore memoria;
    std::map<std::string, std::pair<double, double>> por_processo;  // nome → (CPU %, despertares/s)
    std::string threads_acordadas;
    double baresip_cpu_pct = -1;
};

Fase fechar_fase(std::string nome, pid_t raiz, const std::map<pid_t, GastoProcesso>& gasto) {
    Fase f;
    f.nome = std::move(nome);
    for (const auto& [pid, g] : gasto) {
        f.cpu_pct += g.cpu_pct;
        f.despertares_s += g.despertares_s;
        auto& [cpu, desp] = f.por_processo[g.nome];
        cpu += g.cpu_pct;
        desp += g.despertares_s;
        if (!g.threads_acordadas.empty()) f.threads_acordadas += fmt::format(" [{}]{}", g.nome, g.threads_acordadas);
    }
    f.memoria = medir_memoria_arvore(raiz);
    return f;
}

double mediana(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string faixa(const std::vector<double>& v, int casas) {
    if (v.empty()) return "—";
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    return fmt::format("{:.{}f} ({:.{}f}–{:.{}f})", mediana(v), casas, *mn, casas, *mx, casas);
}

struct Opcoes {
    int rodadas = 3;
    std::chrono::seconds ocioso{30};
    std::chrono::seconds assentar{10};
    std::string app;
};

struct Rodada {
    Partida nova, conectada;
    std::vector<Fase> fases;
};

void imprimir_fase(const Fase& f) {
    std::string processos;
    for (const auto& [nome, g] : f.por_processo) processos += fmt::format(" {} {:.2f} % {:.1f}/s;", nome, g.first, g.second);
    std::fprintf(stderr, "  %-22s CPU %.2f %%  %.1f desp./s  distintas %.1f MiB  PSS %.1f  RSS %.1f  privada %.1f  (%d proc., %d threads)%s\n",
                 f.nome.c_str(), f.cpu_pct, f.despertares_s, f.memoria.distintas_mib, f.memoria.pss_mib, f.memoria.rss_mib,
                 f.memoria.privada_mib, f.memoria.processos, f.memoria.threads,
                 f.baresip_cpu_pct >= 0 ? fmt::format("  baresip {:.2f} %", f.baresip_cpu_pct).c_str() : "");
    std::fprintf(stderr, "   %s\n   threads:%s\n", processos.c_str(), f.threads_acordadas.c_str());
}

Rodada rodar(const Opcoes& o, Tela& tela, testes::ServicosDesktop&, int numero) {
    Rodada r;
    const fs::path dir = teste::diretorio_de_par(fmt::format("janela-{}", numero));
    auto casa = [&](const std::string& nome) {
        const fs::path c = dir / nome;
        fs::create_directories(c);
        return std::vector<std::string>{"HOME=" + c.string(), "XDG_DATA_HOME=" + (c / "dados").string(),
                                        "XDG_CACHE_HOME=" + (c / "cache").string(),
                                        "XDG_CONFIG_HOME=" + (c / "config").string()};
    };

    teste::PainelFalso painel;
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    ok.vida = std::chrono::seconds(3600);
    teste::Kamailio kam(ok);
    auto perfil = teste::PainelFalso::perfil_padrao();
    perfil["conexao"] = {{"servidor", "127.0.0.1"}, {"porta", kam.porta()}, {"sipDominio", ok.realm},
                         {"registroExpiraSeg", 300}, {"transporte", "udp"}};
    perfil["ramal"] = {{"numero", "7001"}, {"usuario", "7001"}, {"senha", ok.senha}, {"displayName", "Joana"}};
    perfil["usuario"] = {{"nome", "Joana Silva"}, {"avatarUrl", nullptr}};
    painel.definir_perfil("joana", perfil);
    const fs::path fonte = dir / "fonte.wav";
    teste::escrever_wav(fonte, testes::gerar_seno(440, 8000, 0.3, std::chrono::milliseconds(600'000)));
    teste::Baresip baresip(
        fonte, fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass={};regint=300;answermode=auto", kam.porta(), ok.senha),
        std::chrono::seconds(3600));
    if (!esperar([&] { return baresip.log().find("200 OK") != std::string::npos; }, 15s))
        throw std::runtime_error("o baresip não registrou");

    // A sessão do chaveiro dos testes: nenhuma na primeira tela, a do driver depois.
    auto driver = [&](const char* cmd, const nlohmann::json& args) {
        std::map<std::string, std::optional<std::string>> amb{{"DISPLAY", std::nullopt}};
        testes::ProcessoDriver d({}, amb, (dir / "driver.log").string());
        return d.pedir(1, cmd, args);
    };
    driver("painel_sair", nlohmann::json::object());

    // 1. Um usuário novo: a partida e a primeira tela.
    {
        tela.esvaziar();
        const auto t0 = Relogio::now();
        Filho app(o.app, {}, dir / "app-nova.log", casa("nova"));
        r.nova = medir_partida(tela, t0, 8000ms);
        std::this_thread::sleep_for(o.assentar);
        auto f = fechar_fase("primeira tela", app.pid(), medir_gasto(app.pid(), o.ocioso));
        r.fases.push_back(f);
        app.parar();
    }

    // 2. Entrado no painel: a sessão salva volta na partida e o ramal registra.
    auto entrada = driver("painel_entrar", {{"credenciais", {{"base_url", painel.base_url()}, {"usuario", "joana"},
                                                             {"senha", "s3nha"}, {"tenant", nullptr}}}});
    if (!entrada.contains("ok")) throw std::runtime_error("painel_entrar: " + entrada.dump());
    const auto casa_conectada = casa("conectada");
    tela.esvaziar();
    const auto registros_antes = kam.log().size();
    const auto t0 = Relogio::now();
    Filho app(o.app, {}, dir / "app-conectada.log", casa_conectada);
    r.conectada = medir_partida(tela, t0, 12000ms);
    if (!esperar([&] { return kam.log().find("REGISTER", registros_antes) != std::string::npos; }, 20s))
        throw std::runtime_error("o ramal não registrou");
    std::this_thread::sleep_for(o.assentar);
    r.fases.push_back(fechar_fase("no discador", app.pid(), medir_gasto(app.pid(), o.ocioso)));

    // 3. Escondido na bandeja.
    if (!r.conectada.janela) throw std::runtime_error("sem janela");
    const Window w = *r.conectada.janela;
    tela.pedir_fechamento(w);
    if (!esperar([&] { return !tela.visivel(w); }, 10s)) throw std::runtime_error("a janela não escondeu");
    std::this_thread::sleep_for(o.assentar);
    r.fases.push_back(fechar_fase("escondido", app.pid(), medir_gasto(app.pid(), o.ocioso)));

    // 4. Numa chamada: a janela de volta (uma segunda execução), o número pelo teclado.
    {
        Filho segunda(o.app, {}, dir / "app-segunda.log", casa_conectada);
        segunda.terminou(10s);
    }
    if (!esperar([&] { return tela.visivel(w); }, 10s)) throw std::runtime_error("a janela não voltou");
    std::this_thread::sleep_for(1s);
    tela.digitar(w, {XK_7, XK_0, XK_0, XK_2, XK_Return});
    if (!esperar([&] { return baresip.log().find("Call established") != std::string::npos; }, 15s))
        throw std::runtime_error("a chamada não foi atendida");
    std::this_thread::sleep_for(3s);
    const pid_t pid_baresip = bench::pid_filho(baresip.pid_supervisor(), "baresip");
    const double cpu_baresip_antes = bench::segundos_cpu_de(pid_baresip);
    const auto tb = Relogio::now();
    auto gasto = medir_gasto(app.pid(), o.ocioso);
    const double cpu_baresip = 100.0 * (bench::segundos_cpu_de(pid_baresip) - cpu_baresip_antes) /
                               std::chrono::duration<double>(Relogio::now() - tb).count();
    auto chamada = fechar_fase("numa chamada", app.pid(), gasto);
    chamada.baresip_cpu_pct = cpu_baresip;
    r.fases.push_back(chamada);

    // 5. Depois dela: o outro lado desliga.
    baresip.comando("hangup");
    std::this_thread::sleep_for(o.assentar);
    r.fases.push_back(fechar_fase("depois da chamada", app.pid(), medir_gasto(app.pid(), o.ocioso)));
    app.parar();
    driver("painel_sair", nlohmann::json::object());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    Opcoes o;
    o.app = teste::dir_build() + "/brivo-tui";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--rodadas") o.rodadas = std::stoi(v);
        else if (a == "--ocioso") o.ocioso = std::chrono::seconds(std::stoi(v));
        else if (a == "--assentar") o.assentar = std::chrono::seconds(std::stoi(v));
        else if (a == "--app") o.app = v;
        else {
            std::fprintf(stderr, "opção desconhecida: %s\n", a.c_str());
            return 2;
        }
    }
    if (::geteuid() != 0) std::fprintf(stderr, "aviso: sem root o pagemap não dá os quadros; as páginas distintas saem 0\n");
    ::signal(SIGPIPE, SIG_IGN);
    testes::ServicosDesktop desktop;
    if (!desktop.pronto()) {
        std::fprintf(stderr, "o StatusNotifierWatcher do benchmark não subiu\n");
        return 1;
    }
    Tela tela;
    std::vector<Rodada> rodadas;
    for (int i = 1; i <= o.rodadas; ++i) {
        try {
            rodadas.push_back(rodar(o, tela, desktop, i));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "rodada %d: %s\n", i, e.what());
            return 1;
        }
        const auto& r = rodadas.back();
        std::fprintf(stderr, "rodada %d: usuário novo: janela %.0f ms, pintada %.0f ms; entrado: janela %.0f ms, pintada %.0f ms\n", i,
                     r.nova.janela_ms, r.nova.pintura_ms, r.conectada.janela_ms, r.conectada.pintura_ms);
        for (const auto& f : r.fases) imprimir_fase(f);
    }

    auto coluna = [&](auto extrair) {
        std::vector<double> v;
        for (const auto& r : rodadas) v.push_back(extrair(r));
        return v;
    };
    std::printf("%d rodadas, %lld s de medida em cada fase; mediana (mínimo–máximo)\n\n", o.rodadas, (long long)o.ocioso.count());
    std::printf("| partida | janela (ms) | pintada (ms) |\n|---|---|---|\n");
    std::printf("| usuário novo | %s | %s |\n", faixa(coluna([](const Rodada& r) { return r.nova.janela_ms; }), 0).c_str(),
                faixa(coluna([](const Rodada& r) { return r.nova.pintura_ms; }), 0).c_str());
    std::printf("| sessão salva | %s | %s |\n\n", faixa(coluna([](const Rodada& r) { return r.conectada.janela_ms; }), 0).c_str(),
                faixa(coluna([](const Rodada& r) { return r.conectada.pintura_ms; }), 0).c_str());
    std::printf("| fase | CPU (%%) | despertares/s | páginas distintas (MiB) | PSS (MiB) | RSS (MiB) | privada (MiB) | threads |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < rodadas.front().fases.size(); ++i) {
        auto c = [&](auto f) { return coluna([&](const Rodada& r) { return f(r.fases[i]); }); };
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", rodadas.front().fases[i].nome.c_str(),
                    faixa(c([](const Fase& f) { return f.cpu_pct; }), 2).c_str(),
                    faixa(c([](const Fase& f) { return f.despertares_s; }), 1).c_str(),
                    faixa(c([](const Fase& f) { return f.memoria.distintas_mib; }), 1).c_str(),
                    faixa(c([](const Fase& f) { return f.memoria.pss_mib; }), 1).c_str(),
                    faixa(c([](const Fase& f) { return f.memoria.rss_mib; }), 1).c_str(),
                    faixa(c([](const Fase& f) { return f.memoria.privada_mib; }), 1).c_str(),
                    faixa(c([](const Fase& f) { return double(f.memoria.threads); }), 0).c_str());
    }
    std::printf("\nPor processo (CPU %%, despertares/s, medianas):\n\n| fase | processo | CPU (%%) | despertares/s |\n|---|---|---|---|\n");
    for (std::size_t i = 0; i < rodadas.front().fases.size(); ++i) {
        for (const auto& [nome, _] : rodadas.front().fases[i].por_processo) {
            auto c = [&](int qual) {
                return coluna([&](const Rodada& r) {
                    auto achado = r.fases[i].por_processo.find(nome);
                    if (achado == r.fases[i].por_processo.end()) return 0.0;
                    return qual == 0 ? achado->second.first : achado->second.second;
                });
            };
            std::printf("| %s | %s | %s | %s |\n", rodadas.front().fases[i].nome.c_str(), nome.c_str(), faixa(c(0), 2).c_str(),
                        faixa(c(1), 1).c_str());
        }
        if (rodadas.front().fases[i].baresip_cpu_pct >= 0)
            std::printf("| %s | baresip (o outro lado) | %s | |\n", rodadas.front().fases[i].nome.c_str(),
                        faixa(coluna([&](const Rodada& r) { return r.fases[i].baresip_cpu_pct; }), 2).c_str());
    }
    return 0;
}
