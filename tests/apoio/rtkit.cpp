#include "apoio/rtkit.hpp"

#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace brivo::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Como o session.conf do D-Bus: todo mundo fala com todo mundo e tem qualquer nome. Sem pasta de
// serviços: nada sobe por ativação, só o que o teste inicia.
constexpr const char* configuracao_barramento = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

}  // namespace

RtkitPrivado::RtkitPrivado(OpcoesRtkit opcoes) : dir_(diretorio_de_par("rtkit")) {
    // Os serviços largam o root pelos seus usuários e ainda precisam chegar ao socket.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const auto socket = dir_ / "sistema.sock";
    endereco_ = "unix:path=" + socket.string();
    std::string conf = configuracao_barramento;
    conf.replace(conf.find("@SOCKET@"), 8, socket.string());
    escrever_arquivo(dir_ / "sistema.conf", conf);

    processos_.emplace_back(std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "sistema.conf").string(),
                                                     "--nofork", "--nopidfile", "--nosyslog"},
                            dir_ / "dbus-daemon.log", opcoes.vida);
    if (!esperar_dono("org.freedesktop.DBus")) return;

    // O rtkit confere cada pedido no polkit (a ação acquire-real-time); o polkit autoriza o root.
    processos_.emplace_back(std::vector<std::string>{"env", "DBUS_SYSTEM_BUS_ADDRESS=" + endereco_,
                                                     "/usr/lib/polkit-1/polkitd", "--no-debug"},
                            dir_ / "polkitd.log", opcoes.vida);
    if (!esperar_dono("org.freedesktop.PolicyKit1")) return;

    if (opcoes.rtkit) {
        // Como num sistema (chroot em /proc, usuário rtkit), menos duas coisas: sem o canário, um
        // vigia de tempo real a mais que um teste de segundos não usa; e sem os limites que ele
        // põe em si mesmo, cujo RLIMIT_FSIZE de 0 o mata na primeira linha do log num arquivo.
        std::vector<std::string> argv{"env", "DBUS_SYSTEM_BUS_ADDRESS=" + endereco_, "/usr/libexec/rtkit-daemon",
                                      "--stderr", "--no-canary", "--no-limit-resources"};
        argv.insert(argv.end(), opcoes.argumentos.begin(), opcoes.argumentos.end());
        processos_.emplace_back(std::move(argv), dir_ / "rtkit-daemon.log", opcoes.vida);
        if (!esperar_dono("org.freedesktop.RealtimeKit1")) return;
    }
    pronto_ = true;
}

RtkitPrivado::~RtkitPrivado() {
    while (!processos_.empty()) {
        processos_.back().parar();
        processos_.pop_back();
    }
    std::error_code e;
    fs::remove_all(dir_, e);
}

bool RtkitPrivado::esperar_dono(const std::string& nome) {
    const auto resposta = dir_ / "dono.txt";
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limite) {
        const int r = rodar({"dbus-send", "--bus=" + endereco_, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + nome},
                            resposta, 5s);
        if (r == 0 && ler_arquivo(resposta).find("boolean true") != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << nome << " não apareceu no barramento privado\n" << log();
    return false;
}

std::string RtkitPrivado::log() const {
    std::string saida;
    for (const char* nome : {"dbus-daemon.log", "polkitd.log", "rtkit-daemon.log"}) {
        if (!fs::exists(dir_ / nome)) continue;
        saida += std::string("--- ") + nome + " ---\n" + ler_arquivo(dir_ / nome);
    }
    return saida;
}

pid_t RtkitPrivado::pid_rtkit() const {
    if (!pronto_ || processos_.size() < 3) return -1;
    return processo_sob_timeout(processos_.back().pid());
}

std::string endereco_sem_barramento() {
    return "unix:path=" + (fs::path(dir_build()) / "pares" / "nenhum-barramento.sock").string();
}

pid_t processo_sob_timeout(pid_t supervisor) {
    const auto filhos = ler_arquivo(fs::path("/proc") / std::to_string(supervisor) / "task" /
                                    std::to_string(supervisor) / "children");
    std::istringstream s(filhos);
    pid_t filho = -1;
    return s >> filho ? filho : -1;
}

}  // namespace brivo::teste
