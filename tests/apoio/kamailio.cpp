/*
 * Builds a Kamailio configuration from the options, runs the server as a child process and changes
 * its behaviour while it runs. The routing script reads the table entry ctl=>modo for each
 * REGISTER that reaches it, so the reply mode can be switched through the control socket without a
 * restart. Ports and configuration are settled in the constructor and start-up only reuses them,
 * which lets a restarted server return on the same addresses.
 */
#include "apoio/kamailio.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <thread>

namespace brivo::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds the script in file order: global settings, modules, their parameters, then the route. A
// module must be loaded before its modparam lines, and a porta_tls of 0 leaves out everything
// about TLS.
std::string montar_config(const OpcoesKamailio& o, const fs::path& dir, std::uint16_t porta,
                          std::uint16_t porta_tls) {
    std::string c = "#!KAMAILIO\n";
    c += "debug=2\nlog_stderror=yes\nchildren=2\ntcp_children=2\n";
    c += "auto_aliases=no\ndns=no\nrev_dns=no\nuse_dns_cache=no\n";
    c += fmt::format("listen=udp:127.0.0.1:{}\n", porta);
    if (o.tcp) c += fmt::format("listen=tcp:127.0.0.1:{}\n", porta);
    if (o.tcp_connection_lifetime)
        c += fmt::format("tcp_connection_lifetime={}\n", *o.tcp_connection_lifetime);
    if (porta_tls) c += fmt::format("enable_tls=yes\nlisten=tls:127.0.0.1:{}\n", porta_tls);
    for (auto m : {"tm", "sl", "pv", "xlog", "maxfwd", "textops", "siputils", "usrloc",
                   "registrar", "auth", "htable", "ctl", "kex", "cfg_rpc"})
        c += fmt::format("loadmodule \"{}.so\"\n", m);
    // The rr module supplies record_route and loose_route, which appear only in the call sections
    // of the script.
    if (o.chamadas) c += "loadmodule \"rr.so\"\n";
    if (porta_tls) {
        c += "loadmodule \"tls.so\"\n";
        c += fmt::format("modparam(\"tls\", \"config\", \"{}\")\n", (dir / "tls.cfg").string());
    }
    c += fmt::format("modparam(\"ctl\", \"binrpc\", \"unix:{}\")\n", (dir / "ctl.sock").string());
    // The table starts without a modo key, and initval is what a missing key reads as. Starting
    // with indisponivel_503 writes initval=2, which holds until kamcmd sets the key.
    c += fmt::format("modparam(\"htable\", \"htable\", \"ctl=>size=4;initval={};\")\n",
                     static_cast<int>(o.modo));
    c += fmt::format("modparam(\"registrar\", \"max_expires\", {})\n", o.max_expires);
    c += "modparam(\"registrar\", \"min_expires\", 0)\n";
    c += fmt::format("modparam(\"auth\", \"algorithm\", \"{}\")\n", o.algoritmo);
    c += R"(request_route {
    xlog("L_NOTICE", "REQ $rm ruri=$ru proto=$pr src=$si:$sp cseq=$hdr(CSeq) callid=$ci ua=$ua exp=$hdr(Expires) auth=$adu\n");
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483","Too Many Hops"); exit; }
)";
    // Requests with a To tag belong to an existing dialog and are settled here, before the
    // REGISTER and INVITE rules. An ACK that matches nothing is dropped in silence, since SIP
    // never answers an ACK.
    if (o.chamadas)
        c += R"(    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
        sl_send_reply("404","Not here"); exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
)";
    // The mode is tested before authentication, so modes 1 to 3 act even on a REGISTER without
    // credentials. Mode 1 exits with no reply, leaving the client to time out; mode 0 falls
    // through to the digest check.
    c += R"(    if (is_method("OPTIONS")) { sl_send_reply("200","OK"); exit; }
    if (is_method("REGISTER")) {
        if ($sht(ctl=>modo) == 1) { exit; }
        if ($sht(ctl=>modo) == 2) { sl_send_reply("503","Service Unavailable"); exit; }
        if ($sht(ctl=>modo) == 3) { sl_send_reply("403","Forbidden"); exit; }
)";
    // Text that passes through fmt needs doubled braces to yield single ones, unlike the raw
    // blocks appended directly.
    c += fmt::format(
        "        if (!pv_www_authenticate(\"{0}\", \"{1}\", \"0\")) {{ www_challenge(\"{0}\", \"1\"); exit; }}\n",
        o.realm, o.senha);
    c += R"(        consume_credentials();
        if (!save("location")) { sl_reply_error(); }
        exit;
    }
)";
    // The challenge depends on the user in From, so other callers go straight to the lookup. A
    // re-INVITE has a To tag and has already left through the dialog rules above.
    if (o.chamadas) {
        c += fmt::format(
            "    if (is_method(\"INVITE\") && $fU == \"{0}\") {{\n"
            "        if (!pv_proxy_authenticate(\"{1}\", \"{2}\", \"0\")) {{ proxy_challenge(\"{1}\", \"1\"); exit; }}\n"
            "        consume_credentials();\n"
            "    }}\n",
            o.usuario_desafiado, o.realm, o.senha);
        // record_route must come before the relay: it keeps the proxy on the path, so later
        // requests such as BYE return here and meet loose_route.
        c += R"(    record_route();
    if (!lookup("location")) { sl_send_reply("404","Not Found"); exit; }
    t_relay();
    exit;
}
)";
        // This branch has already closed the route block; going on would append a second ending.
        return c;
    }
    c += R"(    sl_send_reply("404","Not here");
}
)";
    return c;
}

// Sem porta TCP para sondar, o socket de controle diz que a configuração subiu.
bool esperar_arquivo(const fs::path& p, std::chrono::milliseconds prazo) {
    auto limite = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < limite) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

Kamailio::Kamailio(OpcoesKamailio opcoes) : opcoes_(std::move(opcoes)) {
    dir_ = diretorio_de_par("kamailio");
    porta_ = porta_livre();
    if (opcoes_.certificado) {
        // Two draws of a free port can give the same number, as nothing is listening on the first
        // one yet.
        do {
            porta_tls_ = porta_livre();
        } while (porta_tls_ == porta_);
        escrever_arquivo(dir_ / "tls.cfg",
                         fmt::format("[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                     "require_certificate = no\nprivate_key = {}\ncertificate = {}\n",
                                     opcoes_.certificado->chave.string(),
                                     opcoes_.certificado->certificado.string()));
    }
    // Written only now because it contains both ports and names tls.cfg. reiniciar does not write
    // it again.
    escrever_arquivo(dir_ / "kamailio.cfg", montar_config(opcoes_, dir_, porta_, porta_tls_));
    subir();
}

void Kamailio::reiniciar() {
    parar();
    subir();
}

void Kamailio::subir() {
    auto cfg = dir_ / "kamailio.cfg";
    processo_ = ProcessoFilho({"kamailio", "-f", cfg.string(), "-DD", "-E", "-m", "32", "-M", "8",
                               "-Y", dir_.string(), "-w", dir_.string()},
                              dir_ / "kamailio.log", opcoes_.vida);
    bool pronto = opcoes_.tcp ? esperar_porta_tcp(porta_, 10s) : esperar_arquivo(dir_ / "ctl.sock", 10s);
    // The TLS port is probed only when there is one, and only counts if the first check passed.
    pronto = pronto && (!porta_tls_ || esperar_porta_tcp(porta_tls_, 5s));
    if (!pronto) {
        // If this happens during construction, ~Kamailio will not run, so the process is stopped
        // here before the log goes into the exception.
        processo_.parar();
        throw std::runtime_error("kamailio não subiu:\n" + log());
    }
    // Os filhos UDP sobem junto com os TCP; um instante a mais evita perder o primeiro datagrama.
    std::this_thread::sleep_for(100ms);
}

Kamailio::~Kamailio() { parar(); }

void Kamailio::parar() { processo_.parar(); }

// The new mode lives in the running server's table. kamailio.cfg keeps the initial one, and that
// is what the server has again after reiniciar. The result is true only if kamcmd exits with 0.
bool Kamailio::mudar_modo(ModoKamailio modo) {
    opcoes_.modo = modo;
    return rodar({"kamcmd", "-s", "unix:" + (dir_ / "ctl.sock").string(), "htable.seti", "ctl",
                  "modo", std::to_string(static_cast<int>(modo))},
                 dir_ / "kamcmd.log", 10s) == 0;
}

bool Kamailio::mudar_max_expires(unsigned segundos) {
    // cfg.seti changes the value in the running server only, so a restart returns to the
    // max_expires written in the file.
    return rodar({"kamcmd", "-s", "unix:" + (dir_ / "ctl.sock").string(), "cfg.seti", "registrar", "max_expires",
                  std::to_string(segundos)},
                 dir_ / "kamcmd.log", 10s) == 0;
}

std::string Kamailio::log() const { return ler_arquivo(dir_ / "kamailio.log"); }

}  // namespace brivo::teste
