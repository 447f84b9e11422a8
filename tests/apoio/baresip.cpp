/*
 * Runs a baresip process as the far end of a call and drives it in two ways: JSON commands over
 * its TCP control port, and a hand-written SIP call over UDP. Start-up writes the config and
 * accounts files into one directory, launches the process and polls its log until it reports
 * ready; the log and the recording are later read from that same directory. The raw call goes
 * INVITE, 200, ACK, BYE, and the To header learned from the 200 is carried into the last two.
 */
#include "apoio/baresip.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <stdexcept>
#include <thread>

namespace brivo::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Baresip::Baresip(const fs::path& fonte, std::chrono::seconds vida)
    : Baresip(fonte, "<sip:2002@127.0.0.1>;regint=0;answermode=auto", vida) {}

Baresip::Baresip(const fs::path& fonte, const std::string& conta, std::chrono::seconds vida) {
    // O TLS dele escuta na porta SIP + 1, que a escolha da porta livre não sonda: quando ela (ou a
    // de controle) já estava tomada, ele sobe sem o transporte ou sem o ctrl_tcp; outra porta.
    subir_par("baresip", true, [&] {
        // Directory, ports and files are all made inside the lambda, so a repeated attempt draws
        // new ports instead of meeting the same clash again.
        dir_ = diretorio_de_par("baresip");
        porta_sip_ = porta_livre();
        // With SIP on 40000, a control port of 40001 would collide with the TLS listener, so it is
        // drawn again.
        do porta_ctrl_ = porta_livre();
        while (porta_ctrl_ == porta_sip_ + 1);
        escrever_arquivo(dir_ / "config",
                         fmt::format("poll_method epoll\n"
                                     "sip_listen 127.0.0.1:{}\n"
                                     "audio_player aubridge,nil\n"
                                     "audio_alert aubridge,nil\n"
                                     "audio_source aufile,{}\n"
                                     "module_path /usr/lib/baresip/modules\n"
                                     "module g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                                     "module sndfile.so\nmodule account.so\nmodule menu.so\n"
                                     "module ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:{}\n"
                                     "snd_path {}\n",
                                     porta_sip_, fonte.string(), porta_ctrl_, dir_.string()));
        escrever_arquivo(dir_ / "accounts", conta + "\n");
        processo_ = ProcessoFilho({"baresip", "-f", dir_.string(), "-n", "127.0.0.1", "-v"},
                                  dir_ / "baresip.log", vida);
        // The wait ends at the ready text, after 10 s, or as soon as the process exits, so a
        // failed start does not cost the full 10 s.
        const auto limite = std::chrono::steady_clock::now() + 10s;
        while (log().find("baresip is ready") == std::string::npos &&
               std::chrono::steady_clock::now() < limite && processo_.rodando())
            std::this_thread::sleep_for(20ms);
        // The log is read once more because the ready text may have arrived after the loop's last
        // look; this read alone decides the result.
        auto texto = log();
        const bool pronto = texto.find("baresip is ready") != std::string::npos;
        return SubidaPar{pronto, std::move(texto)};
    }, [&] { processo_.parar(); });
}

Baresip::~Baresip() { parar(); }

void Baresip::parar() { processo_.parar(); }

std::string Baresip::log() const { return ler_arquivo(dir_ / "baresip.log"); }

std::string Baresip::comando(const std::string& nome, const std::string& params) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(porta_ctrl_);
    // The 100 ms receive timeout makes recv return regularly, so the loop below can check its 5 s
    // limit even when nothing arrives.
    timeval t{0, 100'000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    std::string resposta;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const auto json = fmt::format(R"({{"command":"{}","params":"{}","token":"t"}})", nome, params);
        // A netstring is the byte count, a colon, the payload and a comma: "hello" would travel as
        // "5:hello,".
        const auto netstring = fmt::format("{}:{},", json.size(), json);
        ::send(s, netstring.data(), netstring.size(), MSG_NOSIGNAL);
        // Eventos podem vir antes; a resposta é a netstring com "response".
        const auto fim = std::chrono::steady_clock::now() + 5s;
        std::string lido;
        while (std::chrono::steady_clock::now() < fim && lido.find("\"response\"") == std::string::npos) {
            char buf[4096];
            const auto n = ::recv(s, buf, sizeof buf, 0);
            // Zero means the other side closed the connection; a negative value, such as a receive
            // timeout, just leads to another try.
            if (n == 0) break;
            if (n > 0) lido.append(buf, static_cast<std::size_t>(n));
        }
        // The whole buffer is returned, with netstring framing and any earlier events, so it is
        // text to search in and not a single JSON object.
        if (lido.find("\"response\"") != std::string::npos) resposta = lido;
    }
    ::close(s);
    return resposta;
}

// Directory iteration has no fixed order, so with several matching recordings the one returned is
// not necessarily the newest.
std::optional<fs::path> Baresip::gravacao_recebida() const {
    for (const auto& e : fs::directory_iterator(dir_)) {
        const auto nome = e.path().filename().string();
        if (nome.starts_with("dump-") && nome.ends_with("-dec.wav")) return e.path();
    }
    return std::nullopt;
}

ChamadaSipCrua::ChamadaSipCrua(std::uint16_t porta_par, const std::string& oferta)
    : porta_par_(porta_par), oferta_(oferta) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so bind picks a free one; getsockname then writes it back into this
    // struct, and it ends up in the Via, Contact, From tag and Call-ID.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind do UAC");
    socklen_t n = sizeof a;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_local_ = ntohs(a.sin_port);
    timeval t{0, 100'000};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    call_id_ = fmt::format("brivo-teste-{}@127.0.0.1", porta_local_);
    // There is no tag here yet, as an initial INVITE requires; the To of the 200 replaces this
    // value.
    to_ = "<sip:2002@127.0.0.1>";
}

ChamadaSipCrua::~ChamadaSipCrua() {
    if (em_chamada_) desligar();
    ::close(socket_);
}

// The result stops after the Contact line: the caller must append Content-Length, the blank line
// and any body. Arguments are positional, so the method fills both the request line and the CSeq.
std::string ChamadaSipCrua::cabecalhos(const std::string& metodo, int cseq,
                                       const std::string& branch) const {
    return fmt::format("{0} sip:2002@127.0.0.1:{1} SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:{2};branch=z9hG4bK{3};rport\r\n"
                       "Max-Forwards: 70\r\n"
                       "From: <sip:1001@127.0.0.1>;tag=brivo{2}\r\n"
                       "To: {4}\r\n"
                       "Call-ID: {5}\r\n"
                       "CSeq: {6} {0}\r\n"
                       "Contact: <sip:1001@127.0.0.1:{2}>\r\n",
                       metodo, porta_par_, porta_local_, branch, to_, call_id_, cseq);
}

void ChamadaSipCrua::mandar(const std::string& mensagem) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(porta_par_);
    ::sendto(socket_, mensagem.data(), mensagem.size(), 0, reinterpret_cast<sockaddr*>(&a),
             sizeof a);
}

std::optional<std::string> ChamadaSipCrua::atendida(std::chrono::milliseconds prazo) {
    mandar(cabecalhos("INVITE", 1, "convite") +
           fmt::format("Content-Type: application/sdp\r\nContent-Length: {}\r\n\r\n{}",
                       oferta_.size(), oferta_));
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim) {
        char buf[8192];
        const auto n = ::recv(socket_, buf, sizeof buf, 0);
        // Timeouts land here, and the next test skips provisional replies such as 180 as well as
        // error replies, so a refused call also waits until the deadline.
        if (n <= 0) continue;
        const std::string r(buf, static_cast<std::size_t>(n));
        if (!r.starts_with("SIP/2.0 200")) continue;
        // O To do 200 traz a tag do diálogo; ACK e BYE a repetem.
        const auto i = r.find("\r\nTo: ");
        // The search starts at i + 2 to pass the line break that opens the match, otherwise it
        // would find that same one. The value begins at i + 6, the length of "\r\nTo: ".
        const auto f = r.find("\r\n", i + 2);
        if (i != std::string::npos) to_ = r.substr(i + 6, f - i - 6);
        // The ACK of a 200 repeats the INVITE's CSeq number, 1, but is a transaction of its own
        // and so has another branch.
        mandar(cabecalhos("ACK", 1, "ack") + "Content-Length: 0\r\n\r\n");
        em_chamada_ = true;
        const auto corpo = r.find("\r\n\r\n");
        // An answer without a body gives an empty string, which differs from the nullopt of a call
        // not answered in time.
        return corpo == std::string::npos ? std::string() : r.substr(corpo + 4);
    }
    return std::nullopt;
}

void ChamadaSipCrua::desligar() {
    // BYE is a new request in the same dialog, so its CSeq rises to 2. Its reply is not awaited,
    // and clearing the flag keeps the destructor from sending a second one.
    mandar(cabecalhos("BYE", 2, "bye") + "Content-Length: 0\r\n\r\n");
    em_chamada_ = false;
}

}  // namespace brivo::teste
