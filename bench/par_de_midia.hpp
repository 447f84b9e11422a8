#pragma once
// O outro lado de uma chamada medida de fora: um telefone 7002 que registra no kamailio, atende
// o INVITE que chega por ele e fala RTP por conta própria (PCMU cru em 127.0.0.1), para o
// benchmark saber quando cada som saiu e chegou. E o que cerca a medida: a carga de CPU e a
// prioridade de tempo real das threads que medem.

#include "apoio/carga_cpu.hpp"
#include "apoio/kamailio.hpp"
#include "midia/g711.hpp"
#include "midia/rtp_pacote.hpp"
#include "sip/pilha/digest.hpp"
#include "udp_local.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivo::bench {

using relogio = std::chrono::steady_clock;

using testes::CargaCpu;
using testes::nucleos_disponiveis;

/// A thread que chama passa a SCHED_RR: as threads que medem fazem o papel da rede e do ouvido,
/// que a carga da máquina não atrasa; só quem está na chamada disputa a CPU. As threads que ela
/// criar depois (a do pa_simple) herdam. false quando o sistema recusa (sem root).
inline bool thread_em_tempo_real() {
    const sched_param p{.sched_priority = 1};
    return ::pthread_setschedparam(::pthread_self(), SCHED_RR, &p) == 0;
}

namespace detalhe {

/// As linhas de cabeçalho de `mensagem` com um dos nomes dados (sem caixa; forma longa e compacta).
inline std::vector<std::string> linhas(std::string_view mensagem, std::initializer_list<std::string_view> nomes) {
    std::vector<std::string> r;
    const auto fim_cabecalhos = mensagem.find("\r\n\r\n");
    std::size_t i = mensagem.find("\r\n");
    while (i != std::string_view::npos && i < fim_cabecalhos) {
        i += 2;
        const auto f = mensagem.find("\r\n", i);
        const auto linha = mensagem.substr(i, f - i);
        const auto dois_pontos = linha.find(':');
        if (dois_pontos != std::string_view::npos) {
            auto nome = linha.substr(0, dois_pontos);
            while (!nome.empty() && nome.back() == ' ') nome.remove_suffix(1);
            for (auto n : nomes)
                if (nome.size() == n.size() && std::equal(nome.begin(), nome.end(), n.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    }))
                    r.emplace_back(linha);
        }
        i = f;
    }
    return r;
}

inline std::string valor(std::string_view linha) {
    auto v = linha.substr(linha.find(':') + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return std::string(v);
}

inline std::string corpo(std::string_view mensagem) {
    const auto p = mensagem.find("\r\n\r\n");
    return p == std::string_view::npos ? std::string() : std::string(mensagem.substr(p + 4));
}

}  // namespace detalhe

/// O 7002: registra no kamailio (digest) e atende sozinho cada INVITE com um SDP que aponta o
/// áudio para `porta_rtp`; responde 200 ao BYE e a qualquer outro pedido. Uma chamada por vez.
class ParSip {
public:
    ParSip(const teste::Kamailio& kam, std::uint16_t porta_rtp) : porta_rtp_(porta_rtp) {
        socket_ = abrir_udp_local(porta_);
        central_.sin_family = AF_INET;
        central_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        central_.sin_port = htons(kam.porta());
        registrar(kam.opcoes().senha);
        thread_ = std::thread([this] { servir(); });
    }
    ~ParSip() {
        fim_ = true;
        thread_.join();
        ::close(socket_);
    }
    ParSip(const ParSip&) = delete;
    ParSip& operator=(const ParSip&) = delete;

    /// Espera o ACK de uma chamada nova até `prazo`; o endereço RTP do SDP de quem ligou.
    std::optional<sockaddr_in> esperar_chamada(std::chrono::milliseconds prazo) {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, prazo, [&] { return estabelecida_; })) return std::nullopt;
        estabelecida_ = false;
        return destino_;
    }
    /// Quantos BYEs chegaram até agora.
    int encerradas() const { return encerradas_; }

private:
    void mandar(const std::string& texto, const sockaddr_in& para) {
        ::sendto(socket_, texto.data(), texto.size(), 0, reinterpret_cast<const sockaddr*>(&para), sizeof para);
    }
    std::optional<std::string> receber(sockaddr_in& de) {
        char buf[8192];
        socklen_t n = sizeof de;
        const auto r = ::recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&de), &n);
        if (r <= 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(r));
    }

    std::string register_(int cseq, const std::string& autorizacao) const {
        return fmt::format("REGISTER sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{0};branch=z9hG4bK-par-{1};rport\r\n"
                           "Max-Forwards: 70\r\nFrom: <sip:7002@pbx.test>;tag=par-registro\r\nTo: <sip:7002@pbx.test>\r\n"
                           "Call-ID: registro-par-{0}\r\nCSeq: {1} REGISTER\r\nContact: <sip:7002@127.0.0.1:{0}>\r\n"
                           "Expires: 3600\r\n{2}Content-Length: 0\r\n\r\n",
                           porta_, cseq, autorizacao);
    }

    void registrar(const std::string& senha) {
        mandar(register_(1, ""), central_);
        std::optional<std::string> r;
        sockaddr_in de{};
        for (int i = 0; i < 50 && !(r = receber(de)); ++i) {}
        if (!r || !r->starts_with("SIP/2.0 401")) throw std::runtime_error("o kamailio não desafiou o REGISTER do par");
        const auto desafios = detalhe::linhas(*r, {"WWW-Authenticate"});
        if (desafios.empty()) throw std::runtime_error("401 sem desafio");
        auto d = sip::pilha::analisar_desafio(detalhe::valor(desafios.front()));
        if (!d) throw std::runtime_error("desafio ilegível");
        const bool com_qop = !d->qop.empty();
        const std::string uri = "sip:pbx.test", cnonce = "par7002";
        sip::pilha::Autorizacao a;
        a.usuario = "7002";
        a.realm = d->realm;
        a.nonce = d->nonce;
        a.uri = uri;
        a.opaque = d->opaque;
        if (d->algoritmo_informado) a.algoritmo = d->algoritmo;
        if (com_qop) {
            a.qop = "auth";
            a.cnonce = cnonce;
            a.nc = 1;
        }
        a.response = sip::pilha::calcular_response({.algoritmo = d->algoritmo, .usuario = "7002", .realm = d->realm,
                                                    .senha = senha, .metodo = "REGISTER", .uri = uri,
                                                    .nonce = d->nonce, .cnonce = com_qop ? cnonce : "",
                                                    .nc = com_qop ? 1u : 0u, .qop = com_qop ? "auth" : "", .corpo = ""});
        mandar(register_(2, "Authorization: " + sip::pilha::escrever(a) + "\r\n"), central_);
        for (int i = 0; i < 50; ++i)
            if (auto ok = receber(de)) {
                if (ok->starts_with("SIP/2.0 200")) return;
                throw std::runtime_error("REGISTER do par recusado:\n" + *ok);
            }
        throw std::runtime_error("REGISTER do par sem resposta");
    }

    /// A resposta a `pedido`, com os Via, o Record-Route, From, To (com a nossa tag), Call-ID e CSeq dele.
    std::string resposta(const std::string& pedido, const std::string& corpo) {
        std::string r = "SIP/2.0 200 OK\r\n";
        for (const auto& l : detalhe::linhas(pedido, {"Via", "v", "Record-Route", "From", "f", "Call-ID", "i", "CSeq"}))
            r += l + "\r\n";
        for (const auto& l : detalhe::linhas(pedido, {"To", "t"}))
            r += l + (l.find(";tag=") == std::string::npos ? fmt::format(";tag=par-{}", chamadas_) : "") + "\r\n";
        r += fmt::format("Contact: <sip:7002@127.0.0.1:{}>\r\n", porta_);
        if (!corpo.empty()) r += "Content-Type: application/sdp\r\n";
        return r + fmt::format("Content-Length: {}\r\n\r\n{}", corpo.size(), corpo);
    }

    void servir() {
        // Só PCMU: o mesmo codec para o nosso e para o baresip, e o par decodifica um só.
        const auto sdp = fmt::format("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                     "m=audio {} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\n",
                                     porta_rtp_);
        while (!fim_) {
            sockaddr_in de{};
            auto m = receber(de);
            if (!m || m->starts_with("SIP/2.0")) continue;
            const auto metodo = m->substr(0, m->find(' '));
            if (metodo == "ACK") {
                std::lock_guard l(m_);
                if (destino_) estabelecida_ = true;
                cv_.notify_all();
                continue;
            }
            if (metodo == "INVITE") {
                const bool nova = detalhe::linhas(*m, {"To", "t"}).front().find(";tag=") == std::string::npos;
                if (nova) {
                    ++chamadas_;
                    const auto oferta = detalhe::corpo(*m);
                    const auto c = oferta.find("c=IN IP4 "), a = oferta.find("m=audio ");
                    sockaddr_in d{};
                    d.sin_family = AF_INET;
                    if (c != std::string::npos && a != std::string::npos) {
                        ::inet_pton(AF_INET, oferta.substr(c + 9, oferta.find_first_of("\r\n", c) - c - 9).c_str(),
                                    &d.sin_addr);
                        d.sin_port = htons(static_cast<std::uint16_t>(std::stoi(oferta.substr(a + 8))));
                    }
                    std::lock_guard l(m_);
                    destino_ = d;
                    estabelecida_ = false;
                }
                mandar(resposta(*m, sdp), de);
                continue;
            }
            if (metodo == "BYE") ++encerradas_;
            mandar(resposta(*m, ""), de);
        }
    }

    std::uint16_t porta_rtp_;
    std::uint16_t porta_ = 0;
    int socket_ = -1;
    sockaddr_in central_{};
    std::thread thread_;
    std::atomic<bool> fim_{false};
    std::atomic<int> encerradas_{0};
    int chamadas_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<sockaddr_in> destino_;
    bool estabelecida_ = false;
};

/// O RTP do 7002. O emissor manda um quadro PCMU a cada 20 ms do relógio do par (`ppm` partes
/// por milhão adiantado), silêncio com um clique a cada 500 ms; o receptor anota a chegada de
/// cada pacote de quem ligou e reconhece nele os cliques que o benchmark tocou no microfone
/// virtual. As duas threads rodam em tempo real quando o sistema deixa.
class ParRtp {
public:
    /// Pacotes entre dois cliques (500 ms): bem mais que a maior latência medida, para um clique
    /// nunca ser confundido com o anterior.
    static constexpr int quadros_por_clique = 25;

    ParRtp() { socket_ = abrir_udp_local(porta_); }
    ~ParRtp() {
        parar();
        ::close(socket_);
    }
    ParRtp(const ParRtp&) = delete;
    ParRtp& operator=(const ParRtp&) = delete;

    std::uint16_t porta() const { return porta_; }

    void comecar(sockaddr_in destino, int ppm) {
        destino_ = destino;
        ppm_ = ppm;
        fim_ = false;
        emissor_ = std::thread([this] { emitir(); });
        receptor_ = std::thread([this] { receber(); });
    }
    void parar() {
        fim_ = true;
        if (emissor_.joinable()) emissor_.join();
        if (receptor_.joinable()) receptor_.join();
    }

    /// Quando o último clique saiu para a rede (0: nenhum esperando), e quem o achou no
    /// alto-falante zera.
    std::atomic<relogio::rep> clique_enviado{0};
    /// Quando o último clique tocado no microfone chegou ao dispositivo (0: nenhum esperando).
    std::atomic<relogio::rep> clique_no_microfone{0};
    /// Com ela ligada, o receptor guarda chegadas e latências do microfone até a rede.
    std::atomic<bool> medindo{false};
    std::atomic<bool> tempo_real{true};

    struct Medidas {
        std::vector<relogio::time_point> chegadas;
        std::vector<double> microfone_rede_ms;
    };
    Medidas colher() {
        std::lock_guard l(m_);
        return std::exchange(medidas_, {});
    }
    /// Quantos cliques do microfone já chegaram desde a última colheita.
    std::size_t cliques_na_rede() {
        std::lock_guard l(m_);
        return medidas_.microfone_rede_ms.size();
    }

private:
    void emitir() {
        if (!thread_em_tempo_real()) tempo_real = false;
        midia::EstadoEnvioRtp e{.ssrc = 0x7002, .timestamp = 0, .sequencia = 0, .tipo_carga = 0};
        const std::vector<std::uint8_t> silencio(160, midia::codificar_ulaw(0)), clique(160, midia::codificar_ulaw(20000));
        const auto intervalo = std::chrono::nanoseconds(20'000'000LL * (1'000'000 - ppm_) / 1'000'000);
        auto prazo = relogio::now();
        for (long i = 1; !fim_; ++i) {
            const bool eh_clique = i % quadros_por_clique == 0;
            const auto pacote = midia::montar_pacote_rtp(e, eh_clique ? clique : silencio, 160, false);
            if (eh_clique) clique_enviado = relogio::now().time_since_epoch().count();
            ::sendto(socket_, pacote.data(), pacote.size(), 0, reinterpret_cast<const sockaddr*>(&destino_),
                     sizeof destino_);
            prazo += intervalo;
            std::this_thread::sleep_until(prazo);
        }
    }

    void receber() {
        if (!thread_em_tempo_real()) tempo_real = false;
        std::vector<std::uint8_t> buf(2048);
        while (!fim_) {
            const auto n = ::recv(socket_, buf.data(), buf.size(), 0);
            const auto agora = relogio::now();
            if (n <= 0 || !medindo) continue;
            const auto p = midia::interpretar_pacote_rtp(std::span(buf.data(), static_cast<std::size_t>(n)));
            if (!p || (p->tipo_carga != 0 && p->tipo_carga != 8)) continue;
            const bool alto = std::any_of(p->carga.begin(), p->carga.end(), [&](std::uint8_t b) {
                return std::abs(p->tipo_carga == 0 ? midia::decodificar_ulaw(b) : midia::decodificar_alaw(b)) > 8000;
            });
            std::lock_guard l(m_);
            medidas_.chegadas.push_back(agora);
            if (const auto t = clique_no_microfone.load(); alto && t != 0) {
                medidas_.microfone_rede_ms.push_back(
                    std::chrono::duration<double, std::milli>(agora - relogio::time_point(relogio::duration(t))).count());
                clique_no_microfone = 0;
            }
        }
    }

    int socket_ = -1;
    std::uint16_t porta_ = 0;
    sockaddr_in destino_{};
    int ppm_ = 0;
    std::atomic<bool> fim_{false};
    std::thread emissor_, receptor_;
    std::mutex m_;
    Medidas medidas_;
};

}  // namespace brivo::bench
