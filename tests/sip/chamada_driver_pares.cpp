// A chamada feita pelo driver sem janela, como a página a faz: tui_discar e depois
// tui_estado_chamada a cada 100 ms. O baresip atende pelo kamailio de chamadas (407 ao INVITE
// do 7001); o sipp faz de central para as respostas exatas (486, 200 sem SDP, 180 e cancelamento).
#include "apoio/baresip.hpp"
#include "apoio/kamailio.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/sinal_audio.hpp"
#include "apoio/sipp.hpp"
#include "sip_pelo_driver.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace brivo::sip {
namespace {

/// O kamailio de chamadas (407 ao INVITE do 7001) e um baresip registrado nele como 7002, que
/// atende sozinho em silêncio.
struct ComBaresip {
    teste::Kamailio kam{opcoes()};
    std::unique_ptr<teste::Baresip> baresip;

    ComBaresip() {
        const auto dir = teste::diretorio_de_par("baresip-chamada");
        teste::escrever_wav(dir / "silencio.wav", std::vector<std::int16_t>(8000 * 30, 0));
        baresip = std::make_unique<teste::Baresip>(
            dir / "silencio.wav",
            fmt::format("<sip:7002@127.0.0.1:{}>;auth_pass=segredo-de-teste;regint=300;answermode=auto", kam.porta()));
        for (int i = 0; i < 200 && baresip->log().find("200 OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
    }
    static teste::OpcoesKamailio opcoes() {
        teste::OpcoesKamailio o;
        o.chamadas = true;
        return o;
    }
};

class ChamadaPeloDriver : public SipPeloDriver {
protected:
    Json estado() { return pedir("tui_estado_chamada").value("ok", Json()); }

    /// Conecta o 7001 por UDP na central da porta dada e espera o registro.
    void registrar(std::uint16_t porta) {
        pedir("sip_conectar", {{"conta", conta(porta, "udp", 300)}});
        esperar_estado(registrado, 10s);
    }

    /// O estado da chamada a cada 100 ms até um da fase dada (devolvido) ou o prazo; os de
    /// antes ficam em `vistas`.
    Json esperar_fase(std::string_view fase, std::chrono::milliseconds prazo, std::vector<Json>* vistas = nullptr) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        Json e;
        do {
            e = estado();
            if (e.value("fase", "") == fase) return e;
            if (vistas) vistas->push_back(e);
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < limite);
        ADD_FAILURE() << "fase " << fase << " não chegou; última " << e.dump() << "\n" << log();
        return e;
    }
};

/// Se o processo `pid` mapeia um arquivo com `nome` no caminho.
bool mapeia(pid_t pid, std::string_view nome) {
    std::ifstream mapas("/proc/" + std::to_string(pid) + "/maps");
    for (std::string linha; std::getline(mapas, linha);)
        if (linha.find(nome) != std::string::npos) return true;
    return false;
}

TEST_F(ChamadaPeloDriver, BaresipAtendeRecebeDtmfEODesligamentoVaiComBye) {
    ComBaresip par;
    auto& baresip = *par.baresip;
    registrar(par.kam.porta());

    auto r = pedir("tui_discar", {{"numero", " (70) 0-2 "}});
    EXPECT_EQ(r.value("ok", Json()), (Json{{"fase", "chamando"}, {"numero", "7002"}})) << r.dump();
    std::vector<Json> antes;
    auto em = esperar_fase("em_chamada", 10s, &antes);
    EXPECT_EQ(em.value("numero", ""), "7002");
    // Da discagem à chamada sem passar por "ociosa".
    for (const auto& v : antes) EXPECT_EQ(v, (Json{{"fase", "chamando"}, {"numero", "7002"}}));
    EXPECT_EQ(contar("[chamada] 7002 atendeu"), 1u);
    EXPECT_NE(log().find("[chamada] discando para 7002 · identificado como número externo"), std::string::npos);
    // O relógio anda.
    const auto limite = std::chrono::steady_clock::now() + 4s;
    while (estado().value("desde_seg", 0) < 1 && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(100ms);
    EXPECT_GE(estado().value("desde_seg", 0), 1);
    // Registro com digest e chamada por UDP sem o OpenSSL: ele só abre numa conexão TLS.
    EXPECT_FALSE(mapeia(driver_.pid(), "libcrypto.so")) << "o digest e os sorteios não precisam da libcrypto";
    EXPECT_FALSE(mapeia(driver_.pid(), "libssl.so"));

    EXPECT_TRUE(pedir("tui_dtmf", {{"digito", "5"}}).at("ok").is_null());
    EXPECT_EQ(pedir("tui_dtmf", {{"digito", "x"}}).value("erro", ""), "Dígito inválido: x");
    EXPECT_EQ(pedir("tui_mudo", {{"mudo", true}}).value("ok", Json()), true);
    EXPECT_EQ(pedir("tui_mudo", {{"mudo", false}}).value("ok", Json()), false);
    for (int i = 0; i < 40 && baresip.log().find("received event: '5' (end=1)") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(baresip.log().find("received event: '5' (end=1)"), std::string::npos) << baresip.log();

    auto fim = pedir("tui_desligar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null()) << fim.dump() << log();
    EXPECT_EQ(contar("[sip >] BYE da chamada de saída"), 1u);
    EXPECT_EQ(contar("[chamada] encerrada pelo atendente · atendida · "), 1u) << log();
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
    EXPECT_TRUE(esperar_log("[chamada] encerrada pela sinalização SIP", 2s)) << log();
    // Nada mais a encerrar: null, sem linha nova.
    fim = pedir("tui_desligar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null());
    EXPECT_EQ(contar("[chamada] encerrada pelo atendente"), 1u);
    EXPECT_EQ(pedir("tui_mudo", {{"mudo", true}}).value("ok", Json()), false);
    EXPECT_EQ(pedir("tui_dtmf", {{"digito", "5"}}).value("erro", ""), "Nenhuma chamada em andamento.");
}

// O par põe a chamada em espera e depois desliga: o re-INVITE é respondido recvonly e a consulta
// seguinte dá "Chamada encerrada" uma vez.
TEST_F(ChamadaPeloDriver, ParPoeEmEsperaEDesliga) {
    ComBaresip par;
    auto& baresip = *par.baresip;
    registrar(par.kam.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    esperar_fase("em_chamada", 10s);

    ASSERT_NE(baresip.comando("hold").find("\"ok\":true"), std::string::npos) << baresip.log();
    EXPECT_TRUE(esperar_log("[sip >] resposta ao re-INVITE remoto · direção SDP=recvonly", 5s)) << log();
    ASSERT_NE(baresip.comando("hangup").find("\"ok\":true"), std::string::npos) << baresip.log();
    auto fim = esperar_fase("encerrada", 5s);
    EXPECT_EQ(fim.value("motivo", ""), "Chamada encerrada");
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
    EXPECT_EQ(contar("[chamada] encerrada pela sinalização SIP"), 1u);
}

TEST_F(ChamadaPeloDriver, DiscagemRecusadaAntesDoInvite) {
    EXPECT_EQ(pedir("tui_discar", {{"numero", "12a"}}).value("erro", ""),
              "Número inválido. Use somente dígitos, +, * ou #.");
    EXPECT_EQ(pedir("tui_discar", {{"numero", " - "}}).value("erro", ""), "Informe o número que deseja chamar.");
    EXPECT_EQ(pedir("tui_discar", {{"numero", "7002"}}).value("erro", ""), "Conecte o ramal antes de fazer uma chamada.");
    teste::OpcoesKamailio recusa;
    recusa.modo = teste::ModoKamailio::proibido_403;
    teste::Kamailio kam(recusa);
    pedir("sip_conectar", {{"conta", conta(kam.porta(), "udp", 300)}});
    esperar_estado(com_estado("falha"), 5s);
    EXPECT_EQ(pedir("tui_discar", {{"numero", "7002"}}).value("erro", ""),
              "O ramal não está registrado: Usuário ou senha recusados pela central.");
    EXPECT_EQ(contar("[chamada] discagem recusada: O ramal não está registrado: "), 1u);
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
}

std::string xml(const std::string& corpo) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"central\">\n" + corpo + "</scenario>\n";
}

constexpr const char* sdp_sipp = "v=0\no=- 2 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                 "m=audio 40002 RTP/AVP 0\n";

/// Uma resposta do sipp à última requisição, com a tag dele no To, o Contact e, com `cseq`, o
/// CSeq do INVITE guardado em $c (a resposta final depois de um CANCEL); com SDP quando `sdp`.
std::string resposta(const std::string& linha, const std::string& extras = {}, bool cseq_invite = false,
                     bool sdp = false) {
    return fmt::format(R"(  <send>
    <![CDATA[
SIP/2.0 {}
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
{}
Contact: <sip:sipp@[local_ip]:[local_port]>
{}{}Content-Length: [len]

{}]]>
  </send>
)",
                       linha, cseq_invite ? "CSeq: [$c] INVITE" : "[last_CSeq:]", extras,
                       sdp ? "Content-Type: application/sdp\n" : "", sdp ? sdp_sipp : "");
}

/// A central de uma chamada: o REGISTER do 7001 aceito por 300 s (um Call-ID) e o INVITE (outro
/// Call-ID, com o CSeq em $c quando `guardar_cseq`) seguido de `resto`, que termina a chamada;
/// `convites` INVITEs passam pelo mesmo cenário.
teste::Sipp central(const std::string& resto, bool guardar_cseq = false, unsigned convites = 1,
                    std::chrono::seconds vida = std::chrono::seconds(30)) {
    const std::string invite = guardar_cseq ? "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"[0-9]+\" "
                                              "search_in=\"hdr\" header=\"CSeq:\" assign_to=\"c\" />\n    </action>\n"
                                              "  </recv>\n"
                                            : "  <recv request=\"INVITE\" />\n";
    return teste::Sipp(xml("  <recv request=\"REGISTER\" optional=\"true\" next=\"registro\" />\n" + invite + resto +
                           "  <nop next=\"fim\" />\n  <label id=\"registro\" />\n" +
                           resposta("200 OK", "Expires: 300\n") + "  <label id=\"fim\" />\n"),
                       false, vida, {}, 0, 1 + convites);
}

/// Um pedido da central ao ramal registrado, fora de qualquer diálogo: `metodo` para o Contact do
/// REGISTER (guardado em $u) e no Call-ID dele (o sipp casa as respostas pelo Call-ID), com a
/// tag `tag_to` no To (vazia: sem tag).
std::string pedido_da_central(const std::string& metodo, int cseq, const std::string& tag_to = {}) {
    return fmt::format(R"(  <send>
    <![CDATA[
{0} [$u] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:central@[local_ip]:[local_port]>;tag=[pid]central
To: <[$u]>{2}
Call-ID: [call_id]
CSeq: {1} {0}
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
)",
                       metodo, cseq, tag_to.empty() ? "" : ";tag=" + tag_to);
}

// Pedidos da central que não são de diálogo nenhum: um OPTIONS (a sonda de vida de muitas
// centrais) recebe 200 e um re-INVITE de um diálogo que não existe recebe 481, cada um com a
// linha de DEBUG das requisições recebidas, que o filtro padrão do log mostra.
TEST_F(ChamadaPeloDriver, PedidosForaDeDialogoRecebem200Ou481EVaoAoLog) {
    teste::Sipp sipp(xml("  <recv request=\"REGISTER\">\n    <action>\n      <ereg regexp=\"sip:[^>]*\" "
                         "search_in=\"hdr\" header=\"Contact:\" assign_to=\"u\" />\n    </action>\n  </recv>\n" +
                         resposta("200 OK", "Expires: 300\n") +
                         pedido_da_central("OPTIONS", 1) + "  <recv response=\"200\" />\n" +
                         pedido_da_central("INVITE", 2, "naoexiste") +
                         "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"481\" />\n"));
    registrar(sipp.porta());
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.mensagens();
    EXPECT_TRUE(esperar_log("[entrante] recebido OPTIONS", 2s)) << log();
    EXPECT_TRUE(esperar_log("[entrante] transação sem diálogo: ", 2s)) << log();
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}})) << "o INVITE de diálogo nenhum não vira chamada";
}

/// O que a central faz com uma chamada que ela atende na hora e cujo BYE ela confirma. O ACK pode
/// chegar depois do BYE quando o 200 cruza o CANCEL (a pilha manda o BYE antes do ACK); fora
/// da chamada, o sipp o descarta.
std::string atende_e_confirma_o_bye() {
    return resposta("200 OK", {}, false, true) + "  <recv request=\"ACK\" optional=\"true\" />\n" +
           "  <recv request=\"BYE\" />\n" + resposta("200 OK");
}

/// As chamadas com o painel falso: cada uma abre um registro (POST) e o fecha (PATCH).
class ChamadaComPainel : public ChamadaPeloDriver {
protected:
    void entrar_no_painel() {
        Json credenciais{{"base_url", painel_.base_url()}, {"usuario", "joana"}, {"senha", "s3nha"}};
        auto r = pedir("painel_entrar", {{"credenciais", credenciais}});
        ASSERT_TRUE(r.contains("ok")) << r.dump();
    }
    static constexpr std::string_view prefixo = "/api/tui/chamadas/";
    std::vector<teste::RequisicaoRecebida> patches() const {
        std::vector<teste::RequisicaoRecebida> r;
        for (auto& p : painel_.diario())
            if (p.metodo == "PATCH" && p.caminho().starts_with(prefixo)) r.push_back(std::move(p));
        return r;
    }
    /// Quantos PATCH cada registro recebeu, pelo id, quando todos os abertos tiverem um (ou o prazo).
    std::map<std::string, int> fechamentos_por_registro(std::chrono::milliseconds prazo) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        std::map<std::string, int> n;
        for (;;) {
            n.clear();
            for (const auto& r : painel_.chamadas()) n[r["id"].dump()] = 0;
            for (const auto& p : patches()) ++n[p.caminho().substr(prefixo.size())];
            bool todos = true;
            for (const auto& [id, vezes] : n) todos = todos && vezes > 0;
            if (todos || std::chrono::steady_clock::now() > limite) return n;
            std::this_thread::sleep_for(100ms);
        }
    }

    teste::PainelFalso painel_;
};

TEST_F(ChamadaPeloDriver, OcupadoApareceUmaVezEDepoisOciosa) {
    auto sipp = central(resposta("486 Busy Here") + "  <recv request=\"ACK\" />\n");
    registrar(sipp.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    std::vector<Json> antes;
    auto e = esperar_fase("encerrada", 5s, &antes);
    EXPECT_EQ(e, (Json{{"fase", "encerrada"}, {"motivo", "A linha está ocupada."}, {"duracao_seg", 0}}));
    for (const auto& v : antes) EXPECT_EQ(v, (Json{{"fase", "chamando"}, {"numero", "7002"}}));
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
    EXPECT_EQ(sipp.esperar(5s), 0) << sipp.log();
    EXPECT_EQ(contar("[chamada] 7002 não completou: A linha está ocupada."), 1u);
}

TEST_F(ChamadaPeloDriver, RecusasDaCentralViramAFraseDoStatus) {
    const std::string fim_2xx = "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + resposta("200 OK");
    const struct {
        const char* status;
        std::string depois;
        const char* motivo;
    } casos[] = {
        {"603 Decline", "  <recv request=\"ACK\" />\n", "A chamada foi recusada."},
        {"404 Not Found", "  <recv request=\"ACK\" />\n", "Número não encontrado na central."},
        // Um 2xx que não é 200 estabelece o diálogo: recebe ACK e BYE.
        {"202 Accepted", fim_2xx, "A central recusou a chamada com o código 202."},
    };
    for (const auto& c : casos) {
        auto sipp = central(resposta(c.status) + c.depois);
        registrar(sipp.porta());
        pedir("tui_discar", {{"numero", "7002"}});
        EXPECT_EQ(esperar_fase("encerrada", 5s), (Json{{"fase", "encerrada"}, {"motivo", c.motivo}, {"duracao_seg", 0}}))
            << c.status;
        EXPECT_EQ(sipp.esperar(10s), 0) << c.status << sipp.log();
        pedir("sip_desconectar");
    }
}

TEST_F(ChamadaPeloDriver, AtendidaSemSdpRecebeByeDepoisDoAck) {
    auto sipp = central(resposta("200 OK") + "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" +
                             resposta("200 OK"));
    registrar(sipp.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    auto e = esperar_fase("encerrada", 5s);
    EXPECT_EQ(e.value("motivo", ""), "A central atendeu mas não informou como enviar o áudio.");
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
}

TEST_F(ChamadaPeloDriver, CancelamentoDoUsuarioEnquantoTocaViraChamadaCancelada) {
    auto sipp = central(resposta("180 Ringing") + "  <recv request=\"CANCEL\" />\n" + resposta("200 OK") +
                             resposta("487 Request Terminated", {}, true) + "  <recv request=\"ACK\" />\n",
                             true);
    registrar(sipp.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    std::this_thread::sleep_for(500ms);  // o 180 já chegou
    auto fim = pedir("tui_desligar");
    EXPECT_TRUE(fim.contains("ok") && fim["ok"].is_null()) << fim.dump() << log();
    EXPECT_EQ(contar("[chamada] cancelando a chamada para 7002"), 1u);
    EXPECT_EQ(contar("[sip >] CANCEL do INVITE para 7002"), 1u);
    EXPECT_EQ(estado(), (Json{{"fase", "encerrada"}, {"motivo", "Chamada cancelada."}, {"duracao_seg", 0}}));
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log() << sipp.mensagens();
    std::this_thread::sleep_for(200ms);  // o 487 chega à tarefa da discagem, que não escreve nada
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
    EXPECT_EQ(contar("não completou"), 0u);
}

// Uma segunda discagem não deixa a primeira tocando: as duas tentativas recebem CANCEL.
TEST_F(ChamadaPeloDriver, SegundaDiscagemCancelaAPrimeira) {
    const std::string cancelada = resposta("180 Ringing") + "  <recv request=\"CANCEL\" />\n" + resposta("200 OK") +
                                  resposta("487 Request Terminated", {}, true) + "  <recv request=\"ACK\" />\n";
    auto sipp = central(cancelada, true, 2);
    registrar(sipp.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pedir("tui_discar", {{"numero", "7003"}}).value("ok", Json()),
              (Json{{"fase", "chamando"}, {"numero", "7003"}}));
    EXPECT_EQ(contar("[chamada] cancelando a chamada para 7002"), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(estado(), (Json{{"fase", "chamando"}, {"numero", "7003"}}));
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null()) << log();
    EXPECT_EQ(estado(), (Json{{"fase", "encerrada"}, {"motivo", "Chamada cancelada."}, {"duracao_seg", 0}}));
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
}

// O 200 que cruza o CANCEL: a chamada recebe ACK e BYE e nunca vira a chamada atual.
TEST_F(ChamadaPeloDriver, AtendidaDuranteOCancelamentoRecebeBye) {
    auto sipp = central(resposta("180 Ringing") + "  <recv request=\"CANCEL\" />\n" + resposta("200 OK") +
                            resposta("200 OK", {}, true, true) +
                            "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + resposta("200 OK"),
                        true);
    registrar(sipp.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null()) << log();
    EXPECT_EQ(sipp.esperar(10s), 0) << sipp.log();
    EXPECT_TRUE(esperar_log("[chamada] 7002 atendeu durante o cancelamento; enviando BYE", 2s)) << log();
    EXPECT_EQ(estado(), (Json{{"fase", "encerrada"}, {"motivo", "Chamada cancelada."}, {"duracao_seg", 0}}));
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
}

// A central que não confirma o CANCEL nem o BYE: a resposta vem em 4 s com a frase, e o fim
// local é o mesmo.
TEST_F(ChamadaPeloDriver, CentralQueNaoConfirmaOFimRespondeEm4s) {
    {
        auto sipp = central(resposta("180 Ringing") + "  <recv request=\"CANCEL\" />\n");
        registrar(sipp.porta());
        pedir("tui_discar", {{"numero", "7002"}});
        std::this_thread::sleep_for(300ms);
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_EQ(pedir("tui_desligar").value("erro", ""), "A central não confirmou o cancelamento da chamada.");
        EXPECT_GE(std::chrono::steady_clock::now() - inicio, 3900ms);
        EXPECT_EQ(estado(), (Json{{"fase", "encerrada"}, {"motivo", "Chamada cancelada."}, {"duracao_seg", 0}}));
        EXPECT_EQ(contar("[chamada] central não confirmou o cancelamento no prazo"), 1u);
        pedir("sip_desconectar");
    }
    auto sipp = central(resposta("200 OK", {}, false, true) + "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n");
    registrar(sipp.porta());
    pedir("tui_discar", {{"numero", "7002"}});
    esperar_fase("em_chamada", 5s);
    EXPECT_EQ(pedir("tui_desligar").value("erro", ""),
              "A chamada foi encerrada no aplicativo, mas a central não confirmou o desligamento.");
    EXPECT_EQ(contar("[chamada] central não confirmou o desligamento no prazo"), 1u);
    EXPECT_EQ(contar("[chamada] encerrada pelo atendente · "), 1u) << log();
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));
}

// Cada registro aberto é fechado uma vez, também o da chamada que a central atende enquanto a
// discagem seguinte ainda identifica o número (a central atende na hora; a busca do contato
// leva alguns milissegundos, e é nela que a chamada anterior vira a atual).
TEST_F(ChamadaComPainel, DiscagensSeguidasFechamCadaRegistroUmaVez) {
    constexpr unsigned discagens = 100;
    auto sipp = central(atende_e_confirma_o_bye(), false, discagens, 150s);
    registrar(sipp.porta());
    entrar_no_painel();
    auto busca_lenta = teste::RespostaRoteirizada::json(200, R"({"contato":null,"contatos":[]})");
    busca_lenta.atraso_antes_dos_cabecalhos = 40ms;
    painel_.roteirizar("GET", "/api/tui/contatos/lookup", busca_lenta, -1);
    for (unsigned i = 0; i < discagens; ++i) {
        auto r = pedir("tui_discar", {{"numero", "7002"}});
        ASSERT_TRUE(r.contains("ok")) << i << ": " << r.dump();
    }
    pedir("tui_desligar");
    auto fechamentos = fechamentos_por_registro(10s);
    EXPECT_EQ(fechamentos.size(), discagens);
    for (const auto& [id, vezes] : fechamentos) EXPECT_EQ(vezes, 1) << "registro " << id;
    EXPECT_EQ(patches().size(), painel_.recebidas("POST", "/api/tui/chamadas").size());
}

std::size_t descritores_abertos(pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
    return n;
}

/// Os clientes do processo `pid` conectados ao PulseAudio dos testes (outros testes podem estar
/// conectados ao mesmo servidor).
std::size_t clientes_de_som(pid_t pid) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen("pactl list clients 2>/dev/null", "r"), ::pclose);
    if (!p) return 0;
    std::string saida;
    for (int c; (c = std::fgetc(p.get())) != EOF;) saida.push_back(static_cast<char>(c));
    const auto marca = fmt::format("application.process.id = \"{}\"", pid);
    std::size_t n = 0;
    for (auto i = saida.find(marca); i != std::string::npos; i = saida.find(marca, i + 1)) ++n;
    return n;
}

// A central que nunca confirma o BYE: a mídia de cada chamada (socket RTP, conexão com o servidor
// de som) sai quando a chamada acaba aqui, e não 32 s depois, quando a transação do BYE desiste;
// descritores e clientes do servidor de som não se acumulam de uma discagem para a outra.
TEST_F(ChamadaPeloDriver, MidiaSaiNoFimLocalMesmoSemConfirmacaoDoBye) {
    constexpr unsigned chamadas = 3;
    auto sipp = central(resposta("200 OK", {}, false, true) + "  <recv request=\"ACK\" optional=\"true\" />\n" +
                            "  <recv request=\"BYE\" />\n",
                        false, chamadas, 90s);
    registrar(sipp.porta());
    std::size_t fds_depois_da_primeira = 0, clientes_depois_da_primeira = 0;
    for (unsigned i = 0; i < chamadas; ++i) {
        pedir("tui_discar", {{"numero", "7002"}});
        esperar_fase("em_chamada", 5s);
        EXPECT_GE(clientes_de_som(driver_.pid()), 1u) << "a chamada fala com o servidor de som";
        EXPECT_EQ(pedir("tui_desligar").value("erro", ""),
                  "A chamada foi encerrada no aplicativo, mas a central não confirmou o desligamento.");
        // O que ficou de pé (o laço de áudio da plataforma, a primeira vez) fica da primeira chamada.
        const auto fds = descritores_abertos(driver_.pid()), clientes = clientes_de_som(driver_.pid());
        if (i == 0) {
            fds_depois_da_primeira = fds;
            clientes_depois_da_primeira = clientes;
            continue;
        }
        EXPECT_LE(fds, fds_depois_da_primeira) << "chamada " << i;
        EXPECT_LE(clientes, clientes_depois_da_primeira) << "chamada " << i;
    }
}

// A discagem B começa com A ainda tocando, e A atende enquanto B identifica o número (a busca do
// contato fica presa no painel até A atender): A não fica de pé, o registro dele fecha, e o
// estado vai de "chamando" B à chamada de B sem mostrar nada de A. A central atende 1,5 s depois
// do 180, ou logo depois de confirmar um CANCEL (o 200 cruza o CANCEL).
TEST_F(ChamadaComPainel, ChamadaAnteriorAtendidaDuranteADiscagemNovaEEncerrada) {
    const std::string atende = resposta("180 Ringing") +
                               "  <recv request=\"CANCEL\" timeout=\"1500\" ontimeout=\"atender\" />\n" +
                               resposta("200 OK") + "  <label id=\"atender\" />\n" +
                               resposta("200 OK", {}, true, true) + "  <recv request=\"ACK\" optional=\"true\" />\n" +
                               "  <recv request=\"BYE\" />\n" + resposta("200 OK");
    auto sipp = central(atende, true, 2);
    registrar(sipp.porta());
    entrar_no_painel();
    ASSERT_TRUE(pedir("tui_discar", {{"numero", "7002"}}).contains("ok"));
    auto busca_presa = teste::RespostaRoteirizada::json(200, R"({"contato":null,"contatos":[]})");
    busca_presa.comporta = std::make_shared<teste::Comporta>();
    painel_.roteirizar("GET", "/api/tui/contatos/lookup", busca_presa);

    ++id_;
    driver_.enviar(Json{{"id", id_}, {"cmd", "tui_discar"}, {"args", {{"numero", "7003"}}}}.dump());
    ASSERT_TRUE(busca_presa.comporta->esperar_chegadas());
    const bool a_atendeu = esperar_log("[chamada] 7002 atendeu", 5s);
    busca_presa.comporta->soltar();
    ASSERT_TRUE(a_atendeu) << log();
    auto r = driver_.ler_resposta(10s);
    EXPECT_EQ(r.value("ok", Json()), (Json{{"fase", "chamando"}, {"numero", "7003"}})) << r.dump();

    // Antes de B ser atendido: A recebeu BYE e o registro dele foi fechado.
    EXPECT_EQ(estado(), (Json{{"fase", "chamando"}, {"numero", "7003"}}));
    EXPECT_TRUE(esperar_log("[sip >] BYE da chamada de saída", 1s)) << log();
    EXPECT_EQ(painel_.recebidas("PATCH", "/api/tui/chamadas/1").size(), 1u);
    std::vector<Json> vistas;
    auto b = esperar_fase("em_chamada", 5s, &vistas);
    EXPECT_EQ(b.value("numero", ""), "7003");
    for (const auto& v : vistas) EXPECT_EQ(v, (Json{{"fase", "chamando"}, {"numero", "7003"}}));
    EXPECT_TRUE(pedir("tui_desligar").at("ok").is_null()) << log();
    EXPECT_EQ(estado(), (Json{{"fase", "ociosa"}}));

    auto fechamentos = fechamentos_por_registro(5s);
    EXPECT_EQ(fechamentos, (std::map<std::string, int>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(painel_.chamadas()[0]["status"], "cancelada");
}

}  // namespace
}  // namespace brivo::sip
