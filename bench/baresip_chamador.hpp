#pragma once
// O baresip que faz o papel do nosso processo nos benchmarks: registrado como 7001 no kamailio,
// comandado pelo ctrl_tcp.

#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/kamailio_processo.hpp"
#include "medidas_processo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivo::bench {

/// Um baresip que chama o 7002 como 7001, registrado no kamailio. Sem `arquivo`, com o microfone
/// e o alto-falante nos dispositivos virtuais pelo ALSA → PulseAudio: o mesmo servidor de som e
/// os mesmos dispositivos que o nosso usa. Com ele, sem dispositivo nenhum: toca o arquivo e
/// descarta o que recebe.
class BaresipChamador {
public:
    /// `porta_central`: para onde ele manda o SIP, se não direto ao kamailio (um revezador).
    BaresipChamador(const teste::Kamailio& kam, std::optional<std::filesystem::path> arquivo,
                    std::chrono::seconds vida, const std::string& pasta,
                    std::optional<std::uint16_t> porta_central = std::nullopt)
        : dir_(teste::diretorio_de_par(pasta)) {
        const auto audio = arquivo ? fmt::format("audio_player aubridge,nil\naudio_source aufile,{}\n"
                                                 "module aufile.so\n", arquivo->string())
                                   : std::string("audio_player alsa,pulse\naudio_source alsa,pulse\nmodule alsa.so\n");
        teste::escrever_arquivo(dir_ / "accounts", fmt::format("<sip:7001@127.0.0.1:{}>;auth_pass={};regint=300\n",
                                                               porta_central.value_or(kam.porta()),
                                                               kam.opcoes().senha));
        // O TLS dele escuta na porta SIP + 1, que a escolha da porta livre não sonda. Uma porta já
        // tomada (essa ou a do ctrl_tcp) não o impede de registrar, mas ele sobe sem ela: outras
        // portas (teste::subir_par).
        teste::subir_par("baresip", true, [&] {
            const auto porta_sip = teste::porta_livre();
            do porta_ctrl_ = teste::porta_livre();
            while (porta_ctrl_ == porta_sip + 1);
            teste::escrever_arquivo(dir_ / "config",
                fmt::format("poll_method epoll\nsip_listen 127.0.0.1:{}\naudio_alert aubridge,nil\n"
                            "module_path /usr/lib/baresip/modules\n{}module g711.so\nmodule aubridge.so\n"
                            "module account.so\nmodule menu.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:{}\n",
                            porta_sip, audio, porta_ctrl_));
            processo_ = teste::ProcessoFilho({"baresip", "-f", dir_.string(), "-n", "127.0.0.1"},
                                             dir_ / "baresip.log", vida);
            for (int i = 0; i < 200 && log().find("200 OK") == std::string::npos && processo_.rodando(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto texto = log();
            const bool registrou = texto.find("200 OK") != std::string::npos;
            return teste::SubidaPar{registrou, std::move(texto)};
        }, [&] { processo_.parar(); });
        if (!teste::esperar_porta_tcp(porta_ctrl_, std::chrono::seconds(10)))
            throw std::runtime_error("ctrl_tcp do baresip não abriu");
        pid_ = pid_filho(processo_.pid(), "baresip");
        if (pid_ < 0) throw std::runtime_error("pid do baresip");
    }
    std::uint16_t porta_ctrl() const { return porta_ctrl_; }
    pid_t pid() const { return pid_; }
    std::string log() const { return teste::ler_arquivo(dir_ / "baresip.log"); }

private:
    std::filesystem::path dir_;
    std::uint16_t porta_ctrl_ = 0;
    teste::ProcessoFilho processo_;
    pid_t pid_ = -1;
};

/// Uma conexão aberta ao ctrl_tcp do baresip: manda comandos e lê os eventos.
class ControleBaresip {
public:
    explicit ControleBaresip(std::uint16_t porta) : s_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(porta);
        timeval t{0, 100'000};
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        if (::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s_);
            throw std::runtime_error("ctrl_tcp");
        }
    }
    ~ControleBaresip() { ::close(s_); }
    ControleBaresip(const ControleBaresip&) = delete;
    ControleBaresip& operator=(const ControleBaresip&) = delete;

    void mandar(const std::string& comando, const std::string& params) {
        const auto json = fmt::format(R"({{"command":"{}","params":"{}","token":"b"}})", comando, params);
        const auto netstring = fmt::format("{}:{},", json.size(), json);
        ::send(s_, netstring.data(), netstring.size(), MSG_NOSIGNAL);
    }
    /// Lê até `trecho` aparecer (consumindo o que veio até ele) ou 10 s passarem.
    bool esperar(const std::string& trecho) {
        const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (auto p = lido_.find(trecho); p != std::string::npos) {
                lido_.erase(0, p + trecho.size());
                return true;
            }
            if (std::chrono::steady_clock::now() > fim) return false;
            ler_disponivel();
        }
    }
    /// Se `trecho` está no que já foi lido e não consumido, sem ler mais.
    bool ja_lido(std::string_view trecho) const { return lido_.find(trecho) != std::string::npos; }

private:
    /// Espera até 100 ms (o prazo de leitura do socket) pelo que chegar.
    void ler_disponivel() {
        char buf[4096];
        const auto n = ::recv(s_, buf, sizeof buf, 0);
        if (n > 0) lido_.append(buf, static_cast<std::size_t>(n));
    }

    int s_;
    std::string lido_;
};

}  // namespace brivo::bench
