#pragma once
// Um revezador UDP entre o processo medido e o kamailio, para ver o registro no fio: o telefone
// manda à porta do revezador, que repassa cada datagrama ao kamailio por um socket próprio desse
// telefone (como um NAT: a resposta volta pelo mesmo socket e o kamailio, pelo rport, responde a
// ele), e anota quando cada REGISTER chegou e quando cada resposta saiu para o telefone. Os dois
// lados passam pelo mesmo revezador, que soma o mesmo atraso aos dois.

#include "udp_local.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace brivo::bench {

class RevezadorSip {
public:
    explicit RevezadorSip(std::uint16_t porta_central) : porta_central_(porta_central) {
        telefone_ = abrir_udp_local(porta_);
        thread_ = std::thread([this] { repassar(); });
    }
    ~RevezadorSip() {
        parar_.store(true);
        thread_.join();
        ::close(telefone_);
        for (auto& [_, s] : centrais_) ::close(s);
    }
    RevezadorSip(const RevezadorSip&) = delete;
    RevezadorSip& operator=(const RevezadorSip&) = delete;

    std::uint16_t porta() const { return porta_; }

    /// Um registro no fio: do primeiro REGISTER ao 200, e a perna do cliente (do 401 sair para o
    /// telefone ao REGISTER com a resposta chegar), em ms.
    struct Registro {
        double total_ms = 0;
        double cliente_ms = 0;
    };

    /// O `n`-ésimo registro completo (REGISTER, 401, REGISTER, 200 num mesmo Call-ID, contando só
    /// os que pedem Expires diferente de zero), ou nada se ele ainda não passou.
    std::optional<Registro> registro(std::size_t n) const {
        std::lock_guard trava(m_);
        std::vector<std::string> ordem;
        std::map<std::string, std::vector<const Evento*>> por_call_id;
        for (const auto& e : eventos_) {
            auto& lista = por_call_id[e.call_id];
            if (lista.empty()) {
                // Um Call-ID que não começa com um REGISTER que registra fica de fora (nullptr).
                const bool comeca = e.do_telefone && !e.expira_zero;
                lista.push_back(comeca ? &e : nullptr);
                if (comeca) ordem.push_back(e.call_id);
            } else if (lista.front()) {
                lista.push_back(&e);
            }
        }
        if (n >= ordem.size()) return std::nullopt;
        const auto& l = por_call_id[ordem[n]];
        if (l.size() < 4) return std::nullopt;
        const bool sequencia = l[0]->do_telefone && !l[1]->do_telefone && l[1]->linha.starts_with("SIP/2.0 401") &&
                               l[2]->do_telefone && !l[3]->do_telefone && l[3]->linha.starts_with("SIP/2.0 200");
        if (!sequencia) return std::nullopt;
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        return Registro{ms(l[3]->quando - l[0]->quando), ms(l[2]->quando - l[1]->quando)};
    }

    /// Espera o `n`-ésimo registro passar, até `prazo`.
    std::optional<Registro> esperar(std::size_t n, std::chrono::seconds prazo = std::chrono::seconds(20)) const {
        const auto fim = std::chrono::steady_clock::now() + prazo;
        while (std::chrono::steady_clock::now() < fim) {
            if (auto r = registro(n)) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    /// Uma linha por datagrama anotado: ms desde o primeiro, sentido, primeira linha, Call-ID.
    std::string descrever() const {
        std::lock_guard trava(m_);
        std::string s;
        for (const auto& e : eventos_)
            s += std::to_string(std::chrono::duration<double, std::milli>(e.quando - eventos_.front().quando).count()) +
                 (e.do_telefone ? " > " : " < ") + e.linha + "  " + e.call_id + "\n";
        return s;
    }

private:
    struct Evento {
        std::chrono::steady_clock::time_point quando;
        bool do_telefone;
        bool expira_zero;
        std::string linha;
        std::string call_id;
    };

    static std::string cabecalho(std::string_view m, std::string_view nome) {
        for (std::size_t p = 0; (p = m.find("\r\n", p)) != std::string_view::npos;) {
            p += 2;
            if (m.substr(p, nome.size()) == nome && m.substr(p + nome.size(), 1) == ":") {
                auto v = m.substr(p + nome.size() + 1);
                v = v.substr(0, v.find("\r\n"));
                while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
                return std::string(v);
            }
        }
        return {};
    }

    void anotar(bool do_telefone, std::string_view m, std::chrono::steady_clock::time_point quando) {
        if (!m.starts_with("REGISTER ") && !(!do_telefone && m.starts_with("SIP/2.0 ") &&
                                             cabecalho(m, "CSeq").ends_with("REGISTER")))
            return;
        auto call_id = cabecalho(m, "Call-ID");
        if (call_id.empty()) call_id = cabecalho(m, "i");
        const bool expira_zero = do_telefone && (cabecalho(m, "Expires") == "0" ||
                                                 cabecalho(m, "Contact").find("expires=0") != std::string::npos);
        std::lock_guard trava(m_);
        eventos_.push_back({quando, do_telefone, expira_zero, std::string(m.substr(0, m.find("\r\n"))), call_id});
    }

    // Um socket por telefone (porta de origem), ligado ao kamailio.
    int central_de(const sockaddr_in& origem) {
        auto& s = centrais_[origem.sin_port];
        if (s == 0) {
            std::uint16_t porta = 0;
            s = abrir_udp_local(porta);
            sockaddr_in k{};
            k.sin_family = AF_INET;
            k.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            k.sin_port = htons(porta_central_);
            ::connect(s, reinterpret_cast<sockaddr*>(&k), sizeof k);
            origens_[s] = origem;
        }
        return s;
    }

    void repassar() {
        char buf[65536];
        while (!parar_.load()) {
            std::vector<pollfd> fds{{telefone_, POLLIN, 0}};
            for (auto& [_, s] : centrais_) fds.push_back({s, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (const auto& f : fds) {
                if (!(f.revents & POLLIN)) continue;
                if (f.fd == telefone_) {
                    sockaddr_in origem{};
                    socklen_t n = sizeof origem;
                    const auto lidos = ::recvfrom(telefone_, buf, sizeof buf, MSG_DONTWAIT,
                                                  reinterpret_cast<sockaddr*>(&origem), &n);
                    if (lidos <= 0) continue;
                    const auto agora = std::chrono::steady_clock::now();
                    ::send(central_de(origem), buf, static_cast<std::size_t>(lidos), 0);
                    anotar(true, {buf, static_cast<std::size_t>(lidos)}, agora);
                } else {
                    const auto lidos = ::recv(f.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (lidos <= 0) continue;
                    // O instante antes de entregar: depois, o telefone já pode estar respondendo
                    // enquanto esta thread espera a vez de anotar.
                    const auto agora = std::chrono::steady_clock::now();
                    const auto& destino = origens_[f.fd];
                    ::sendto(telefone_, buf, static_cast<std::size_t>(lidos), 0,
                             reinterpret_cast<const sockaddr*>(&destino), sizeof destino);
                    anotar(false, {buf, static_cast<std::size_t>(lidos)}, agora);
                }
            }
        }
    }

    std::uint16_t porta_central_;
    std::uint16_t porta_ = 0;
    int telefone_ = -1;
    std::map<std::uint16_t, int> centrais_;  // só a thread do revezador toca
    std::map<int, sockaddr_in> origens_;
    std::atomic<bool> parar_{false};
    mutable std::mutex m_;
    std::vector<Evento> eventos_;
    std::thread thread_;
};

}  // namespace brivo::bench
