/*
 * Starts external programs as children under `timeout`, sends their output to a file, and stops
 * and reaps them. ProcessoFilho owns one pid; rodando is where the child is reaped, and esperar,
 * parar and the destructor reach it through there. subir_par repeats a start whose log shows a
 * taken port, which can happen because porta_livre closes its probes before returning the number.
 * The other helpers make a fresh directory per peer, read and write whole files and poll a TCP
 * port.
 */
#include "apoio/kamailio_processo.hpp"

#include "apoio/caminhos.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brivo::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProcessoFilho::ProcessoFilho(std::vector<std::string> argv, const fs::path& saida,
                             std::chrono::seconds vida) {
    // With a vida of 30 the command becomes `timeout -s TERM -k 3 30 argv...`: TERM at 30 s, then
    // KILL 3 s later if the program is still there.
    std::vector<std::string> completo = {"timeout", "-s", "TERM", "-k", "3",
                                         std::to_string(vida.count())};
    completo.insert(completo.end(), argv.begin(), argv.end());
    // The pointers refer to the strings in completo, which must not change from here on. They are
    // built before the fork because the child of a threaded process should not allocate memory
    // before exec.
    std::vector<char*> ponteiros;
    for (auto& a : completo) ponteiros.push_back(a.data());
    ponteiros.push_back(nullptr);
    int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("não abriu " + saida.string());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork falhou");
    if (pid_ == 0) {
        int nulo = ::open("/dev/null", O_RDONLY);
        ::dup2(nulo, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // Um grupo próprio: o SIGINT do terminal não chega ao par antes do teste pará-lo.
        ::setpgid(0, 0);
        // Sem arquivo core: o baresip às vezes cai ao ser parado, e o core (11 MB) ficava na pasta
        // de trabalho do teste.
        const rlimit sem_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &sem_core);
        ::execvp(ponteiros[0], ponteiros.data());
        ::_exit(127);
    }
    ::close(fd);
}

ProcessoFilho::~ProcessoFilho() {
    if (pid_ > 0) parar();
}

ProcessoFilho::ProcessoFilho(ProcessoFilho&& o) noexcept : pid_(o.pid_), status_(o.status_) {
    // The source forgets the pid so that its destructor does not stop the child now owned here.
    o.pid_ = -1;
}

ProcessoFilho& ProcessoFilho::operator=(ProcessoFilho&& o) noexcept {
    if (this != &o) {
        // The child held so far is stopped first; once pid_ is overwritten nothing here could reap
        // it.
        if (pid_ > 0) parar();
        pid_ = o.pid_;
        status_ = o.status_;
        o.pid_ = -1;
    }
    return *this;
}

bool ProcessoFilho::rodando() {
    if (pid_ <= 0) return false;
    int st = 0;
    auto r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // Death by signal is reported the shell way: SIGKILL (9) gives 137. Dropping the pid next
        // keeps later calls from signalling a number the system may reuse.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return r == 0;
}

int ProcessoFilho::esperar(std::chrono::milliseconds prazo) {
    auto limite = std::chrono::steady_clock::now() + prazo;
    while (rodando()) {
        if (std::chrono::steady_clock::now() >= limite) return -1;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

int ProcessoFilho::parar(std::chrono::milliseconds prazo) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    if (esperar(prazo) >= 0 || pid_ <= 0) return status_;
    // O pid é o do `timeout`: o SIGKILL nele deixaria o par vivo, com as portas que o próximo
    // (a central que reinicia) vai abrir. O grupo é só dos dois (setpgid no filho).
    ::kill(-pid_, SIGKILL);
    esperar(5s);
    return status_;
}

int rodar(std::vector<std::string> argv, const fs::path& saida, std::chrono::seconds prazo) {
    ProcessoFilho p(std::move(argv), saida, prazo);
    // `timeout` sends its KILL at prazo + 3 s, so waiting 5 s extra lets its own status arrive
    // before parar is needed.
    auto st = p.esperar(prazo + 5s);
    return st < 0 ? p.parar() : st;
}

void subir_par(const std::string& nome, bool portas_livres, const std::function<SubidaPar()>& subir,
               const std::function<void()>& parar) {
    for (int tentativa = 0;; ++tentativa) {
        auto subida = subir();
        // A taken port counts as a failed start even when the peer reports ready.
        const bool porta_tomada = subida.log.find("Address already in use") != std::string::npos;
        if (subida.pronto && !porta_tomada) return;
        parar();
        if (!portas_livres || !porta_tomada || tentativa == 4)
            throw std::runtime_error(nome + " não subiu:\n" + subida.log);
    }
}

std::uint16_t porta_livre() {
    for (int tentativa = 0; tentativa < 50; ++tentativa) {
        int t = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t n = sizeof a;
        // Port 0 lets the kernel choose, and getsockname writes the choice into the address, which
        // the UDP bind below reuses while the TCP socket still holds the port.
        if (::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(t, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            ::close(t);
            continue;
        }
        int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        bool udp_livre = ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(u);
        ::close(t);
        if (udp_livre) return ntohs(a.sin_port);
    }
    throw std::runtime_error("nenhuma porta livre em 127.0.0.1");
}

fs::path diretorio_de_par(const std::string& prefixo) {
    static std::atomic<int> contador{0};
    auto base = fs::path(dir_build()) / "pares";
    fs::create_directories(base);
    auto dir = base / (prefixo + "-" + std::to_string(::getpid()) + "-" +
                       std::to_string(contador.fetch_add(1)));
    // Pids come round again, so a directory left by an earlier process with the same name is
    // removed first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ler_arquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void escrever_arquivo(const fs::path& p, const std::string& conteudo) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << conteudo;
}

bool esperar_porta_tcp(std::uint16_t porta, std::chrono::milliseconds prazo) {
    auto limite = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < limite) {
        // A socket whose connect failed is not reused; each try opens a new one.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(porta);
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace brivo::teste
