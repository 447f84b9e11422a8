/*
 * Runs sipp as a child process playing one XML scenario, and builds such a scenario for answering
 * a REGISTER. The constructor writes the scenario to its own directory, starts sipp and returns
 * once the local port is bound or a short scenario has already finished with status 0. Waiting,
 * message trace and logs then all work on that same process and directory.
 */
#include "apoio/sipp.hpp"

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

namespace {
/// A porta já está presa por alguém (o sipp subiu)?
bool porta_ocupada(std::uint16_t porta, bool tcp) {
    int s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(porta);
    // The kernel is asked by trying to take the port: a successful bind means sipp does not hold
    // it yet.
    bool ocupada = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(s);
    return ocupada;
}
}  // namespace

Sipp::Sipp(const std::string& cenario, bool tcp, std::chrono::seconds vida, std::string destino,
           std::uint16_t porta, unsigned chamadas) {
    // Each run of the first lambda takes a new directory and, when porta is 0, a new port, so
    // nothing carries over from an earlier run.
    subir_par("sipp", porta == 0, [&] {
        dir_ = diretorio_de_par("sipp");
        porta_ = porta ? porta : porta_livre();
        escrever_arquivo(dir_ / "cenario.xml", cenario);
        std::vector<std::string> argv = {"sipp"};
        if (!destino.empty()) argv.push_back(destino);
        // sipp gives up 2 s before vida (28 s for the default 30) and, with -timeout_error, exits
        // with a failure, so vida must exceed 2 s.
        std::vector<std::string> resto = {"-sf", (dir_ / "cenario.xml").string(), "-p", std::to_string(porta_), "-i",
             "127.0.0.1", "-t", tcp ? "t1" : "u1", "-m", std::to_string(chamadas), "-timeout",
             std::to_string(vida.count() - 2) + "s", "-timeout_error", "-nostdin",
             "-trace_msg", "-message_file", (dir_ / "mensagens.log").string(), "-trace_err",
             "-error_file", (dir_ / "erros.log").string()};
        argv.insert(argv.end(), resto.begin(), resto.end());
        processo_ = ProcessoFilho(argv, dir_ / "sipp.log", vida);
        auto limite = std::chrono::steady_clock::now() + 10s;
        while (!porta_ocupada(porta_, tcp) && processo_.rodando() && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(20ms);
        // A porta presa pode ser de quem a tomou: o sipp que não conseguiu o bind sai logo.
        std::this_thread::sleep_for(50ms);
        // Mas um cenário de cliente curto (um REGISTER na central) pode acabar inteiro nesse
        // meio-tempo, e o sipp sai com 0: ele subiu e já fez o que devia.
        if (!processo_.rodando()) return SubidaPar{processo_.esperar(0ms) == 0, log()};
        return SubidaPar{porta_ocupada(porta_, tcp), log()};
    }, [&] { processo_.parar(); });
}

Sipp::~Sipp() { processo_.parar(); }

int Sipp::esperar(std::chrono::milliseconds prazo) { return processo_.esperar(prazo); }

std::string Sipp::mensagens() const { return ler_arquivo(dir_ / "mensagens.log"); }

std::string Sipp::log() const {
    return ler_arquivo(dir_ / "sipp.log") + ler_arquivo(dir_ / "erros.log");
}

std::string cenario_resposta_register(int status, const std::string& razao,
                                      const std::string& cabecalhos_extras,
                                      const std::string& sufixo_via) {
    // The braces are filled in order, sufixo_via before cabecalhos_extras; bracketed fields are
    // left for sipp. With 423 and "Min-Expires: 60\n", that header gets its own line just above
    // Content-Length.
    return fmt::format(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="resposta ao REGISTER">
  <recv request="REGISTER" />
  <send>
    <![CDATA[
SIP/2.0 {} {}
[last_Via:]{}
[last_From:]
[last_To:];tag=sipp[pid]
[last_Call-ID:]
[last_CSeq:]
{}Content-Length: 0

]]>
  </send>
</scenario>
)",
                       status, razao, sufixo_via, cabecalhos_extras);
}

}  // namespace brivo::teste
