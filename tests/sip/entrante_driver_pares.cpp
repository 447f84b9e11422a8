// Chamadas que chegam pelo driver sem janela: um baresip registrado no kamailio de chamadas
// liga para o nosso ramal 7001, e a interface consulta tui_tocando como a página faz.
#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/sipp.hpp"
#include "sip_pelo_driver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brivo::sip {
namespace {

// Joins the driver of the base class to a kamailio, a fake panel and baresip phones. Tests act
// through driver commands and phone commands, then read the outcome in the replies, in the logs of
// each side and in the panel's call records. The members are initialised before the constructor
// body runs, so dir_ is ready when the silence file is written into it.
class EntrantePeloDriver : public SipPeloDriver {
protected:
    EntrantePeloDriver() : kamailio_(opcoes_kamailio()) {
        // 8000 * 30 gives 240000 zero samples, 30 seconds at 8 kHz; telefone hands this file to
        // each baresip.
        teste::escrever_wav(dir_ / "silencio.wav", std::vector<std::int16_t>(8000 * 30, 0));
    }

    // Static because the constructor calls it while initialising kamailio_, before the members
    // exist.
    static teste::OpcoesKamailio opcoes_kamailio() {
        teste::OpcoesKamailio o;
        o.chamadas = true;
        return o;
    }

    // A reply without "ok" records a failure but does not stop the test, and the caller gets null.
    // A test that expects null therefore relies on that recorded failure to tell a null answer
    // from an error.
    Json ok(std::string_view comando, const Json& args = Json::object()) {
        auto r = pedir(comando, args);
        EXPECT_TRUE(r.contains("ok")) << comando << ": " << r.dump();
        return r.value("ok", Json());
    }

    /// Consulta `comando` a cada 100 ms até `aceito` ou o prazo; devolve a última resposta.
    Json consultar_ate(std::string_view comando, const std::function<bool(const Json&)>& aceito,
                       std::chrono::milliseconds prazo = 10s) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        Json r;
        // The command goes out at least once, whatever the deadline. The deadline is looked at
        // only between rounds, so a slow reply can go past it.
        do {
            r = ok(comando);
            if (aceito(r)) return r;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < limite);
        // Marks the test as failed without ending it: the caller goes on with the last reply, even
        // though it was not accepted.
        ADD_FAILURE() << comando << " não chegou ao esperado: " << r.dump() << "\n" << logs();
        return r;
    }
    static bool nulo(const Json& j) { return j.is_null(); }
    // Null becomes an empty string, so a predicate can compare numbers even while nothing is
    // ringing.
    static std::string origem(const Json& j) { return j.is_object() ? j.value("origem", "") : ""; }
    static bool nao_nulo(const Json& j) { return !j.is_null(); }

    /// Conecta o nosso ramal 7001 e espera o registro.
    void conectar() {
        ok("sip_conectar", {{"conta", conta(kamailio_.porta(), "udp", 300)}});
        // kamailio reaches our port through this registration, so the tests dial 7001 only after
        // it.
        esperar_estado(registrado, 10s);
    }

    /// Entra no painel falso, onde o 7002 é um contato (com um nome que parece marcação).
    void entrar_no_painel() {
        // The contacts are in place before the login, so they are there whenever the driver asks
        // for them.
        painel_.definir_contatos(nlohmann::ordered_json::array(
            {nlohmann::ordered_json{{"tipo", "cliente"}, {"id", 9}, {"nome", "<b>Ana</b>"}, {"numero", "7002"}}}));
        Json credenciais{{"base_url", painel_.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
        auto r = pedir("painel_entrar", {{"credenciais", credenciais}});
        // A failed ASSERT leaves only this helper; the test that called it keeps running, already
        // marked as failed.
        ASSERT_TRUE(r.contains("ok")) << r.dump();
    }
    std::string painel_diario() const {
        std::string d;
        for (auto& r : painel_.diario()) d += r.metodo + " " + r.alvo + "\n";
        return d;
    }
    /// Os registros de chamada do painel, quando o último fechamento chegar (ou o prazo).
    Json registros_fechados(std::size_t n) {
        // The result of the wait is ignored: at the deadline the caller gets whatever records
        // exist, perhaps fewer than n or still open. That is why callers assert the size before
        // indexing.
        esperar(
            [&] {
                auto c = painel_.chamadas();
                if (c.size() < n) return false;
                for (auto& r : c)
                    if (r["status"] == "em_andamento") return false;
                return true;
            },
            10s);
        return Json::parse(painel_.chamadas().dump());
    }

    /// Um baresip registrado como `usuario`, que atende sozinho o que recebe.
    std::unique_ptr<teste::Baresip> telefone(const std::string& usuario, const std::string& atende = "auto") {
        // With "manual" in atende the phone leaves an incoming call ringing, which the test that
        // cancels a dialling call depends on.
        auto b = std::make_unique<teste::Baresip>(
            dir_ / "silencio.wav",
            fmt::format("<sip:{}@127.0.0.1:{}>;auth_pass=segredo-de-teste;regint=300;answermode={}", usuario,
                        kamailio_.porta(), atende));
        // The first "200 OK" in the phone's log is taken as the answer to its registration. Calls
        // to or from the phone must wait for it.
        EXPECT_TRUE(esperar([&] { return b->log().find("200 OK") != std::string::npos; }, 10s)) << b->log();
        return b;
    }
    void ligar_para_nos(teste::Baresip& b) {
        // The reply says only that baresip accepted the command. Whether the call reached us has
        // to be awaited separately, through tui_tocando or the phone's log.
        auto r = b.comando("dial", fmt::format("sip:7001@127.0.0.1:{}", kamailio_.porta()));
        ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r;
    }

    // The condition is tried once more after the deadline, so a change during the last 50 ms pause
    // still counts.
    static bool esperar(const std::function<bool()>& pronto, std::chrono::milliseconds prazo) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        while (std::chrono::steady_clock::now() < limite) {
            if (pronto()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return pronto();
    }

    std::string logs() const { return "--- nosso\n" + log() + "--- kamailio\n" + kamailio_.log(); }

    // As members of the derived class these are destroyed before the base class and the driver it
    // holds. The phones are locals of each test and go earlier still, while kamailio is up.
    teste::Kamailio kamailio_;
    teste::PainelFalso painel_;
    std::filesystem::path dir_ = teste::diretorio_de_par("entrante-driver");
};

/// Um socket UDP em 127.0.0.1, numa porta do sistema: o IP da central, outra porta.
class PortaDoIpDaCentral {
public:
    PortaDoIpDaCentral() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port was left at zero, so the system picks a free port. getsockname then writes the
        // chosen address back into the same structure, from which porta_ is taken in host byte
        // order.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
    }
    // The object owns the descriptor, so it must not be copied: each copy would close the same
    // one. The test keeps these objects behind unique_ptr, and the vector moves only pointers as
    // it grows.
    ~PortaDoIpDaCentral() { ::close(fd_); }
    void enviar(const std::string& bytes, std::uint16_t destino) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(destino);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    /// Pedidos com resposta final até agora (sem esperar; uma recusa repetida conta uma vez).
    std::size_t finais() {
        char buf[4096];
        // Empties what the socket has already queued and returns without blocking, since recv
        // gives -1 once nothing is left.
        for (;;) {
            auto n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            std::string r(buf, static_cast<std::size_t>(n));
            auto i = r.find("Call-ID: ");
            // A status line starting with "SIP/2.0 1" is provisional and is skipped. For a 481 or
            // 503 the text from "Call-ID: " up to the carriage return becomes the key, so a
            // retransmitted refusal falls on the entry it already has.
            if (r.rfind("SIP/2.0 1", 0) != 0 && i != std::string::npos) finais_.insert(r.substr(i, r.find('\r', i) - i));
        }
        return finais_.size();
    }
    std::uint16_t porta() const { return porta_; }

private:
    int fd_ = -1;
    std::uint16_t porta_ = 0;
    // Kept between calls, so finais returns a running total and not the count since the last call.
    std::set<std::string> finais_;
};

// Cinco portas do IP da central mandam INVITEs de diálogos que não existem e nunca confirmam a
// recusa: cada 481 esperaria o ACK por 64·T1, e 650 deles passam das 512 vagas da tabela de
// transações. A chamada de verdade, que chega pelo endereço exato da central, ainda tem vaga (sem
// ela, o 503 nosso chega a quem liga como 500 do kamailio).
TEST_F(EntrantePeloDriver, EnxurradaDeInvitesSemAckNaoTiraAVagaDaCentral) {
    conectar();
    auto ana = telefone("7002");
    const std::string pronto = "[sip] transporte UDP pronto em UDP 127.0.0.1:";
    const auto i = log().find(pronto);
    ASSERT_NE(i, std::string::npos) << log();
    // stoi reads the digits right after the prefix and stops at the first other character. The
    // ASSERT before it keeps a missing log line from turning into a meaningless offset.
    const auto nossa = static_cast<std::uint16_t>(std::stoi(log().substr(i + pronto.size())));

    std::vector<std::unique_ptr<PortaDoIpDaCentral>> portas;
    for (int p = 0; p < 5; ++p) portas.push_back(std::make_unique<PortaDoIpDaCentral>());
    auto recusados = [&] {
        std::size_t total = 0;
        for (auto& p : portas) total += p->finais();
        return total;
    };
    // Uma rodada por vez, cada uma esperando as suas recusas (481, ou 503 sem vaga): um driver
    // lento (sob um sanitizador) perderia datagramas de uma rajada, e a tabela não encheria.
    constexpr std::size_t por_porta = 130;
    for (std::size_t n = 0; n < por_porta; ++n) {
        // The tag in To makes each INVITE claim an existing dialog, which is what draws the 481.
        // Branch and Call-ID join the sender's port and the round, as in enx40001x7, so no two
        // requests share a transaction and each refusal is counted on its own.
        for (auto& p : portas)
            p->enviar(fmt::format("INVITE sip:7001@127.0.0.1:{0} SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP 127.0.0.1:{1};branch=z9hG4bKenx{1}x{2};rport\r\n"
                                  "From: <sip:9999@pbx.test>;tag=enx{1}\r\nTo: <sip:7001@pbx.test>;tag=nenhum\r\n"
                                  "Call-ID: enx{1}x{2}@teste\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
                                  "Contact: <sip:9999@127.0.0.1:{1}>\r\nContent-Length: 0\r\n\r\n",
                                  nossa, p->porta(), n),
                      nossa);
        const auto limite = std::chrono::steady_clock::now() + 2s;
        // The total awaited grows by five each round: 5 after n = 0, 10 after n = 1, 650 after n =
        // 129. If the 2 seconds run out the flood goes on; a late refusal still counts in a later
        // round, and one that never comes shows in the check after the loop.
        while (recusados() < portas.size() * (n + 1) && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(recusados(), portas.size() * por_porta) << "mais do que as vagas da tabela";

    // The real call must come while the refused INVITEs still hold their places. With the usual T1
    // of 500 ms, 64·T1 is 32 seconds, counted for each refusal.
    ligar_para_nos(*ana);
    consultar_ate("tui_tocando", [](const Json& j) { return origem(j) == "7002"; });
    EXPECT_EQ(ok("tui_atender").value("fase", ""), "em_chamada");
    EXPECT_TRUE(esperar([&] { return ana->log().find("Call established") != std::string::npos; }, 5s)) << ana->log();
}

TEST_F(EntrantePeloDriver, QuemLigaApareceAteSerRecusadoCom603) {
    conectar();
    // The login comes before the call, so that the caller's number can be matched to the panel's
    // contact while it rings.
    entrar_no_painel();
    EXPECT_TRUE(ok("tui_tocando").is_null());
    EXPECT_TRUE(ok("tui_recusar").is_null()) << "nada tocando: nada a recusar";
    auto ana = telefone("7002");
    ligar_para_nos(*ana);
    auto tocando = consultar_ate("tui_tocando", nao_nulo);
    EXPECT_EQ(tocando.value("origem", ""), "7002");
    // The phone's account has no display name before "<sip:", so nome is null. The name seen below
    // comes from the panel's contact instead.
    EXPECT_TRUE(tocando["nome"].is_null());
    ASSERT_TRUE(tocando["contato"].is_object()) << tocando.dump() << "\n" << painel_diario();
    EXPECT_EQ(tocando["contato"].value("nome", ""), "<b>Ana</b>") << "o nome vai como texto, sem tratamento";
    // A ordem das chaves é a da página: origem, nome, contato.
    driver_.enviar(Json{{"id", ++id_}, {"cmd", "tui_tocando"}, {"args", Json::object()}}.dump());
    // Read as a raw line and not through pedir, because the order of the keys shows only in the
    // text. A missing line becomes an empty string and fails the search below.
    auto linha = driver_.ler_linha(testes::prazo_padrao).value_or("");
    EXPECT_NE(linha.find(R"("ok":{"origem":"7002","nome":null,"contato":{)"), std::string::npos) << linha;
    EXPECT_EQ(ok("tui_tocando"), tocando) << "a mesma chamada a cada consulta";
    EXPECT_TRUE(esperar([&] { return ana->log().find("180 Ringing") != std::string::npos; }, 5s)) << ana->log();

    EXPECT_TRUE(ok("tui_recusar").is_null());
    EXPECT_TRUE(esperar([&] { return ana->log().find("603 Decline") != std::string::npos; }, 5s)) << ana->log();
    EXPECT_TRUE(ok("tui_tocando").is_null());
    auto registros = registros_fechados(1);
    ASSERT_EQ(registros.size(), 1u) << registros.dump();
    EXPECT_EQ(registros[0].value("direcao", ""), "entrada");
    EXPECT_EQ(registros[0].value("numero", ""), "7002");
    // 9 is the id that entrar_no_painel gave to the contact with number 7002.
    EXPECT_EQ(registros[0].value("contatoId", 0), 9);
    EXPECT_EQ(registros[0].value("status", ""), "recusada");
    // The default of -1 tells a missing field from the real zero of a call that was never
    // answered.
    EXPECT_EQ(registros[0].value("duracaoSeg", -1), 0);
}

TEST_F(EntrantePeloDriver, ChamadorQueDesisteSaiDoToqueEOProximoDaFilaAparece) {
    conectar();
    auto ana = telefone("7002");
    auto bia = telefone("7003");
    ligar_para_nos(*ana);
    consultar_ate("tui_tocando", [](const Json& j) { return origem(j) == "7002"; });
    // The second phone dials only after the first is seen ringing. Dialled together, either call
    // could be first in the queue and the checks below would depend on chance.
    ligar_para_nos(*bia);
    EXPECT_TRUE(esperar([&] { return bia->log().find("180 Ringing") != std::string::npos; }, 5s)) << bia->log();
    EXPECT_EQ(origem(ok("tui_tocando")), "7002") << "a segunda espera a vez";

    // O CANCEL de quem ligou primeiro tira a chamada do toque; a fila anda.
    ana->comando("hangup");
    // Waits for 7003 by number, since a check for any non-null reply could be met by the 7002 call
    // before its CANCEL is handled.
    consultar_ate("tui_tocando", [](const Json& j) { return origem(j) == "7003"; });
    bia->comando("hangup");
    consultar_ate("tui_tocando", nulo);
}

TEST_F(EntrantePeloDriver, AtendidaComMidiaEsperaOcupadoParaOSegundoEFimPeloPar) {
    conectar();
    auto ana = telefone("7002");
    auto bia = telefone("7003");
    // The same error is expected before any call and again after the call is answered, since
    // answering takes it out of the ringing state.
    EXPECT_EQ(pedir("tui_atender").value("erro", ""), "Nenhuma chamada tocando.");
    ligar_para_nos(*ana);
    consultar_ate("tui_tocando", nao_nulo);
    auto estado = ok("tui_atender");
    EXPECT_EQ(estado.value("fase", ""), "em_chamada") << estado.dump();
    EXPECT_EQ(estado.value("numero", ""), "7002") << estado.dump();
    EXPECT_TRUE(ok("tui_tocando").is_null());
    EXPECT_EQ(pedir("tui_atender").value("erro", ""), "Nenhuma chamada tocando.");
    EXPECT_TRUE(esperar([&] { return ana->log().find("Call established") != std::string::npos; }, 5s)) << ana->log();
    EXPECT_NE(log().find("[entrante] atendendo 7002 com PCMU em 127.0.0.1:"), std::string::npos) << log();
    // O nosso áudio chega ao par.
    EXPECT_TRUE(esperar(
        [&] {
            // The recording may not exist yet, so its presence is tested before its size is read.
            auto g = ana->gravacao_recebida();
            return g && std::filesystem::file_size(*g) > 8000;
        },
        5s));

    // From here to the resume, the log is read with no wait after each command: its lines must
    // already be written when the reply arrives.
    EXPECT_EQ(ok("tui_espera", {{"emEspera", true}}), Json(true));
    EXPECT_NE(log().find("[sip >] re-INVITE para ativar a espera · direção SDP=sendonly"), std::string::npos) << log();
    EXPECT_NE(log().find("[chamada] espera ativada pela central"), std::string::npos);
    EXPECT_EQ(ok("tui_espera", {{"emEspera", true}}), Json(true));
    EXPECT_EQ(contar("re-INVITE para ativar a espera"), 1u) << "já em espera: nada é enviado";
    EXPECT_EQ(ok("tui_espera", {{"emEspera", false}}), Json(false));
    EXPECT_NE(log().find("[chamada] espera retomada pela central"), std::string::npos);

    // Um segundo chamador durante a conversa ouve ocupado na consulta seguinte.
    ligar_para_nos(*bia);
    EXPECT_TRUE(esperar([&] { return bia->log().find("180 Ringing") != std::string::npos; }, 5s)) << bia->log();
    // This single query is what leads to the 486, so it must come after the 180 seen above. Made
    // before the INVITE arrived, it would find nobody to refuse, and no later query would follow
    // to do it.
    EXPECT_TRUE(ok("tui_tocando").is_null());
    EXPECT_TRUE(esperar([&] { return bia->log().find("486 Busy Here") != std::string::npos; }, 5s)) << bia->log();

    ana->comando("hangup");
    EXPECT_TRUE(esperar([&] { return log().find("[chamada] encerrada pela sinalização SIP") != std::string::npos; }, 5s))
        << log();
    EXPECT_NE(log().find("[entrante] BYE recebido da central: "), std::string::npos);
    // A call ended by the other side leaves its own message here, unlike the "Nenhuma chamada em
    // andamento." expected after a transfer.
    EXPECT_EQ(pedir("tui_espera", {{"emEspera", true}}).value("erro", ""), "A chamada já foi encerrada.");
}

TEST_F(EntrantePeloDriver, TransferenciaMandaReferNoDominioEDesliga) {
    conectar();
    entrar_no_painel();
    auto ana = telefone("7002");
    EXPECT_EQ(pedir("tui_transferir", {{"destino", "2001"}}).value("erro", ""), "Nenhuma chamada em andamento.");
    ligar_para_nos(*ana);
    consultar_ate("tui_tocando", nao_nulo);
    ASSERT_EQ(ok("tui_atender").value("fase", ""), "em_chamada");
    EXPECT_TRUE(esperar([&] { return ana->log().find("Call established") != std::string::npos; }, 5s)) << ana->log();
    // The refused destination must leave the call untouched, since the valid transfer below uses
    // the same one. rfind with position 0 tests only the start of the message.
    EXPECT_EQ(pedir("tui_transferir", {{"destino", "20;01"}}).value("erro", "").rfind("Destino inválido (20;01)", 0), 0u);

    // The spaces around the number are deliberate: the log must show plain 2001, so they are
    // trimmed before the REFER is built.
    auto r = pedir("tui_transferir", {{"destino", " 2001 "}});
    EXPECT_TRUE(r.contains("ok") && r["ok"].is_null()) << r.dump() << "\n" << logs() << ana->log();
    EXPECT_NE(log().find("[chamada] transferindo para 2001 no domínio pbx.test"), std::string::npos) << log();
    // O baresip escreve o destino depois de mandar o 202 que completou o nosso comando.
    EXPECT_TRUE(esperar([&] { return ana->log().find("sip:2001@pbx.test") != std::string::npos; }, 5s)) << ana->log();
    EXPECT_EQ(pedir("tui_espera", {{"emEspera", true}}).value("erro", ""), "Nenhuma chamada em andamento.");
    auto registros = registros_fechados(1);
    ASSERT_EQ(registros.size(), 1u) << registros.dump();
    EXPECT_EQ(registros[0].value("status", ""), "atendida") << "a transferência fecha o registro";
}

// Atender com uma discagem nossa ainda tocando no destino: ela é cancelada e o registro dela
// fecha "cancelada"; o da chamada atendida fica aberto.
TEST_F(EntrantePeloDriver, AtenderCancelaADiscagemQueAindaToca) {
    conectar();
    entrar_no_painel();
    auto ana = telefone("7002");
    // Manual answering keeps 7003 ringing; a phone that answered by itself would turn the dialled
    // call into a conversation, leaving nothing to cancel.
    auto bia = telefone("7003", "manual");
    EXPECT_EQ(ok("tui_discar", {{"numero", "7003"}}).value("fase", ""), "chamando");
    // Waits until the destination is really ringing, so that what gets cancelled is an INVITE
    // already delivered.
    EXPECT_TRUE(esperar([&] { return bia->log().find("Incoming call") != std::string::npos; }, 10s)) << bia->log();
    ligar_para_nos(*ana);
    consultar_ate("tui_tocando", nao_nulo);
    EXPECT_EQ(ok("tui_atender").value("fase", ""), "em_chamada");
    EXPECT_NE(log().find("[chamada] cancelando a chamada para 7003"), std::string::npos) << log();
    EXPECT_TRUE(esperar([&] { return kamailio_.log().find("REQ CANCEL") != std::string::npos; }, 5s)) << logs();
    // Read directly and not through registros_fechados, which would wait its full 10 seconds
    // because the answered call stays "em_andamento". The cancelled record must thus be closed by
    // the time tui_atender replies. The dialled call was opened first, so it is at index 0.
    auto registros = Json::parse(painel_.chamadas().dump());
    ASSERT_EQ(registros.size(), 2u) << registros.dump();
    EXPECT_EQ(registros[0].value("direcao", ""), "saida");
    EXPECT_EQ(registros[0].value("status", ""), "cancelada");
    EXPECT_EQ(registros[1].value("direcao", ""), "entrada");
    EXPECT_EQ(registros[1].value("status", ""), "em_andamento");
    EXPECT_EQ(ok("tui_estado_chamada").value("fase", ""), "em_chamada");
}

// Quem liga só com áudio cifrado (RTP/SAVP), ou com a mídia num endereço multicast, não pode ser
// atendido: ouve 488 antes de qualquer 200, e não fica tocando.
TEST_F(EntrantePeloDriver, OfertaQueNaoSeAtendeRecebe488AoAtender) {
    conectar();
    struct Caso {
        const char* nome;
        const char* midia;  // do c= ao fim do SDP
        const char* erro;
    };
    const Caso casos[] = {
        {"só áudio cifrado",
         "c=IN IP4 127.0.0.1\nt=0 0\nm=audio 40000 RTP/SAVP 0\n"
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoc2VuZ\n",
         "O áudio oferecido usa o perfil RTP/SAVP, que este aplicativo não suporta."},
        {"mídia em multicast", "c=IN IP4 239.1.2.3/127\nt=0 0\nm=audio 40000 RTP/AVP 0\n",
         "A central informou um endereço de áudio inválido: 239.1.2.3:40000"},
    };
    for (const auto& c : casos) {
        // sipp fills in the bracketed fields, and [len] is worked out from the body, so midia can
        // vary in length. The steps are strict: apart from the optional 100, the caller must see
        // 180 and then 488, and a 200 would be unexpected and fail the scenario. The ACK repeats
        // the last Via, From, To and Call-ID, because the ACK of a refusal belongs to the INVITE's
        // transaction and carries the To tag of the response.
        const std::string cenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="oferta recusada">
  <send retrans="500"><![CDATA[
INVITE sip:7001@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:7009@pbx.test>;tag=[pid]sipp
To: <sip:7001@pbx.test>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:7009@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 127.0.0.1
s=-
)" + std::string(c.midia) + R"(]]></send>
  <recv response="100" optional="true" />
  <recv response="180" />
  <recv response="488" />
  <send><![CDATA[
ACK sip:7001@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
</scenario>
)";
        teste::Sipp sipp(cenario, false, 30s, fmt::format("127.0.0.1:{}", kamailio_.porta()));
        // The caller must be ringing before tui_atender is sent, otherwise the reply would be that
        // no call is ringing instead of the media error.
        consultar_ate("tui_tocando", [](const Json& j) { return origem(j) == "7009"; });
        EXPECT_EQ(pedir("tui_atender").value("erro", ""), c.erro) << c.nome;
        // Exit code 0 means that sipp went through the whole scenario, including the 488 and its
        // ACK.
        EXPECT_EQ(sipp.esperar(10s), 0) << c.nome << "\n" << sipp.log() << sipp.mensagens() << logs();
        // Both cases share one driver, so the first refused call must be gone before the second
        // one, from the same number 7009, is placed.
        EXPECT_TRUE(ok("tui_tocando").is_null()) << c.nome;
    }
}

}  // namespace
}  // namespace brivo::sip
