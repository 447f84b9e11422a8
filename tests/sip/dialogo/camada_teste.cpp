// A camada de diálogos sobre um transporte falso: espera abandonada de um re-INVITE cujo 200
// chega depois (ainda recebe ACK), 491 ao re-INVITE do par durante o nosso, 481 que encerra o
// diálogo, um BYE só quando dois pedem, e pedidos hostis que não deixam diálogo para trás. Os
// pedidos do par entram pela porta da camada, lida numa tarefa como a recepção do agente a lê;
// nada aqui espera um timer da pilha vencer (o que depende do relógio é testado nas máquinas).
#include "sip/dialogo/camada.hpp"

#include "apoio/transporte_falso.hpp"
#include "dialogo_apoio.hpp"
#include "sip/pilha/sip_pilha_pares_sessao.hpp"

#include "sip/pilha/analisador.hpp"
#include "sip/pilha/serializador.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <random>

using namespace brivo;
using namespace brivo::sip::dialogo;
using namespace brivo::teste_pilha;
using namespace brivo::teste_dialogo;
using sip::pilha::Mensagem;
using namespace asio::experimental::awaitable_operators;

namespace {

using teste::central_falsa;

OpcoesEndpoint t1_curto() {
    OpcoesEndpoint o;
    o.timers.t1 = 20ms;
    return o;
}

struct Fixture : teste::EndpointFalso {
    std::shared_ptr<CamadaDialogos> camada = CamadaDialogos::criar(ep);
    /// Os INVITEs novos da porta, lida numa tarefa (ou ninguém a lê: um agente ocupado).
    Convites convites;
    std::pair<nucleo::EmissorIlimitado<EventoDialogo>, nucleo::ReceptorFila<EventoDialogo>> canal =
        nucleo::canal_ilimitado<EventoDialogo>();
    int pedidos = 0;

    explicit Fixture(bool ler_a_porta = true)
        : EndpointFalso(t1_curto()),
          convites(ler_a_porta ? ler_porta(rt.executor(), camada)
                               : nucleo::canal_ilimitado<std::shared_ptr<TransacaoServidor>>().second) {}

    /// Os pedidos `metodo` enviados, sem as repetições seguidas (mesmo CSeq e Via).
    static std::vector<Mensagem> pedidos_sem_repeticao(const std::vector<teste::TransporteFalso::Envio>& enviados,
                                                       const std::string& metodo) {
        std::vector<Mensagem> achados;
        for (auto& e : enviados) {
            auto m = sip::pilha::analisar_mensagem(e.bytes);
            if (!m.ok() || !m->eh_requisicao() || m->metodo != metodo) continue;
            if (!achados.empty() && valor(achados.back(), "CSeq") == valor(*m, "CSeq") &&
                valor(achados.back(), "Via") == valor(*m, "Via"))
                continue;
            achados.push_back(std::move(*m));
        }
        return achados;
    }
    /// O n-ésimo pedido `metodo` enviado (sem repetições), esperando, a cada envio, até ele sair.
    Mensagem enviado(const std::string& metodo, std::size_t n = 0) {
        auto saiu = [&](const std::vector<teste::TransporteFalso::Envio>& e) {
            return pedidos_sem_repeticao(e, metodo).size() > n;
        };
        auto achados = pedidos_sem_repeticao(t->esperar_enviados_ate(saiu), metodo);
        if (achados.size() > n) return achados[n];
        throw std::runtime_error("nenhum " + metodo + " saiu");
    }
    /// Responde `req` como a central, com a tag dela no To (sem tag quando `tag` é vazia).
    void responder(const Mensagem& req, int status, const std::string& tag = "central", bool contato = true,
                   const std::vector<sip::pilha::Cabecalho>& extras = {}) {
        auto r = Mensagem::nova_resposta(static_cast<std::uint16_t>(status));
        r.adicionar("Via", valor(req, "Via"));
        r.adicionar("From", valor(req, "From"));
        auto to = valor(req, "To");
        r.adicionar("To", to.find(";tag=") == std::string::npos && !tag.empty() ? to + ";tag=" + tag : to);
        r.adicionar("Call-ID", valor(req, "Call-ID"));
        r.adicionar("CSeq", valor(req, "CSeq"));
        if (status < 300 && contato) r.adicionar("Contact", "<sip:200@127.0.0.9:5060>");
        for (auto& c : extras) r.adicionar(c.nome, c.valor);
        t->injetar(sip::pilha::serializar(r), central_falsa);
    }
    std::optional<EventoDialogo> evento(TipoEvento tipo) { return esperar_evento(canal.second, tipo, 5s); }

    /// Todos os pedidos `metodo` enviados, com as repetições, depois de esperar que sejam `n`.
    std::vector<Mensagem> todos(const std::string& metodo, std::size_t n) {
        auto filtrar = [&](const std::vector<teste::TransporteFalso::Envio>& enviados) {
            std::vector<Mensagem> achados;
            for (auto& e : enviados)
                if (auto m = sip::pilha::analisar_mensagem(e.bytes); m.ok() && m->eh_requisicao() && m->metodo == metodo)
                    achados.push_back(std::move(*m));
            return achados;
        };
        return filtrar(t->esperar_enviados_ate([&](const auto& e) { return filtrar(e).size() >= n; }));
    }
    /// Espera, a cada envio, até haver `n` mensagens enviadas que começam por `inicio`.
    std::size_t esperar_enviadas(const std::string& inicio, std::size_t n) {
        auto contar = [&](const std::vector<teste::TransporteFalso::Envio>& enviados) {
            std::size_t k = 0;
            for (auto& e : enviados) k += e.bytes.rfind(inicio, 0) == 0;
            return k;
        };
        return contar(t->esperar_enviados_ate([&](const auto& e) { return contar(e) >= n; }));
    }

    /// Quantas mensagens enviadas começam por `inicio` ("ACK ", "SIP/2.0 200"…).
    std::size_t enviadas(const std::string& inicio) {
        std::size_t n = 0;
        for (auto& e : t->enviados()) n += e.bytes.rfind(inicio, 0) == 0;
        return n;
    }

    ConviteIniciado convidar(std::optional<sip::pilha::CredencialDigest> credencial = std::nullopt) {
        OpcoesConvite o;
        o.credencial = std::move(credencial);
        o.destino = montar_uri_sip("200", "central.teste", std::nullopt, Protocolo::udp);
        o.origem = aor_7001;
        o.contato = ep->contato("7001");
        o.corpo = "v=0\r\n";
        auto ini = camada->convidar(std::move(o), canal.first);
        if (!ini.ok()) throw std::runtime_error("convidar falhou: " + ini.erro().exibir());
        return std::move(*ini);
    }

    std::shared_ptr<DialogoCliente> chamada_atendida() {
        auto ini = convidar();
        auto invite = enviado("INVITE");
        responder(invite, 180);
        responder(invite, 200);
        auto desfecho = rodar(rt.executor(), ini.desfecho.receber(), 10s);
        EXPECT_TRUE(desfecho && desfecho->ok() && **desfecho && (**desfecho)->status == 200);
        enviado("ACK");
        return ini.dialogo;
    }

    /// Um pedido do par com as tags e o Call-ID de `id` (To sem tag quando a local é vazia),
    /// entregue à porta da camada; devolve o branch dele.
    std::string pedido_do_par(const std::string& metodo, int cseq, const IdDialogo& id) {
        // Largura fixa: um branch nunca é começo de outro.
        auto n = std::to_string(++pedidos);
        auto branch = "z9hG4bKpar" + std::string(4 - std::min<std::size_t>(4, n.size()), '0') + n;
        auto m = Mensagem::nova_requisicao(metodo, "sip:7001@127.0.0.1:5070");
        m.adicionar("Via", "SIP/2.0/UDP 127.0.0.9:5060;branch=" + branch);
        m.adicionar("From", "<sip:200@central.teste>;tag=" + id.tag_remota);
        m.adicionar("To", "<sip:7001@pbx.test>" + (id.tag_local.empty() ? "" : ";tag=" + id.tag_local));
        m.adicionar("Call-ID", id.call_id);
        m.adicionar("CSeq", std::to_string(cseq) + " " + metodo);
        m.adicionar("Contact", "<sip:200@127.0.0.9:5060>");
        t->injetar(sip::pilha::serializar(m), central_falsa);
        return branch;
    }
    /// Daqui em diante os pedidos que um diálogo entrega recebem 200 numa tarefa, como o dono do
    /// diálogo faria (os eventos deixam de ir para evento()).
    void atender_pedidos_do_dialogo() {
        auto atender = [r = std::move(canal.second)]() mutable -> asio::awaitable<void> {
            while (auto e = co_await r.receber())
                if (e->transacao && e->tipo != TipoEvento::terminated)
                    e->transacao->responder(e->transacao->montar_resposta(200));
        };
        asio::co_spawn(rt.executor(), std::move(atender), asio::detached);
    }
    /// O status final da nossa resposta ao pedido de `branch`, esperado a cada envio (0 quando
    /// não saiu: o prazo só limita um teste que falhou).
    int resposta_final(const std::string& branch) {
        auto status = [&](const std::vector<teste::TransporteFalso::Envio>& enviados) {
            for (auto& e : enviados) {
                if (e.bytes.rfind("SIP/2.0 ", 0) != 0 || e.bytes.find(branch) == std::string::npos) continue;
                auto m = sip::pilha::analisar_mensagem(e.bytes);
                if (m.ok() && m->eh_resposta() && m->status >= 200 && valor(*m, "Via").find(branch) != std::string::npos)
                    return static_cast<int>(m->status);
            }
            return 0;
        };
        return status(t->esperar_enviados_ate([&](const auto& e) { return status(e) != 0; }));
    }
};

TEST(CamadaFalsa, ReInviteAbandonadoPorQuemChamaAindaRecebeAckDoDuzentosTardio) {
    Fixture f;
    auto d = f.chamada_atendida();
    // Quem chama desiste depois de o re-INVITE sair; a transação segue na pilha.
    auto [desistir, desistiu] = nucleo::canal_unico<bool>();
    auto com_desistencia = [d, r = std::move(desistiu)]() mutable -> asio::awaitable<bool> {
        auto v = co_await (d->requisicao("INVITE", {}, "v=0\r\n") || r.receber());
        co_return v.index() == 1;
    };
    auto abandonou = asio::co_spawn(f.rt.executor(), std::move(com_desistencia), asio::use_future);
    auto reinvite = f.enviado("INVITE", 1);
    EXPECT_EQ(valor(reinvite, "CSeq"), "2 INVITE");
    desistir.enviar(true);
    ASSERT_EQ(abandonou.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(abandonou.get());
    f.responder(reinvite, 200);
    auto ack = f.enviado("ACK", 1);
    EXPECT_EQ(valor(ack, "CSeq"), "2 ACK");
    EXPECT_EQ(d->fase(), Fase::confirmed);
}

// §13.2.2.4: um 2xx ao nosso INVITE que não forma diálogo encerra o nosso, mas ainda recebe ACK
// (a cada repetição) e, quando traz a tag do par, um BYE.
TEST(CamadaFalsa, DuzentosQueNaoFormaDialogoRecebeAckEBye) {
    for (bool com_tag : {false, true}) {
        SCOPED_TRACE(com_tag ? "tag sem Contact" : "sem tag no To");
        Fixture f;
        auto ini = f.convidar();
        auto invite = f.enviado("INVITE");
        f.responder(invite, 200, com_tag ? "central" : "", !com_tag);
        auto desfecho = rodar(f.rt.executor(), ini.desfecho.receber(), 10s);
        ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
        auto fim = f.evento(TipoEvento::terminated);
        ASSERT_TRUE(fim);
        EXPECT_NE(fim->motivo.find("sem diálogo"), std::string::npos) << fim->motivo;
        auto ack = f.enviado("ACK");
        EXPECT_EQ(valor(ack, "CSeq"), "1 ACK");
        EXPECT_EQ(valor(ack, "Call-ID"), valor(invite, "Call-ID"));
        if (com_tag) {
            auto bye = f.enviado("BYE");
            EXPECT_NE(valor(bye, "To").find(";tag=central"), std::string::npos);
        }
        // A repetição do 2xx (a transação ainda absorve em Accepted) recebe outro ACK, sem BYE novo.
        f.responder(invite, 200, com_tag ? "central" : "", !com_tag);
        EXPECT_EQ(f.esperar_enviadas("ACK ", 2), 2u);
        EXPECT_EQ(f.enviadas("BYE ") > 0, com_tag);
        EXPECT_EQ(f.camada->quantos(), 0u);
        EXPECT_EQ(ini.dialogo->fase(), Fase::terminated);
    }
}

// §13.2.2.4: a repetição do 2xx que chega sem transação (depois do Timer M, ou por outro caminho)
// ainda recebe o mesmo ACK do diálogo confirmado; o 2xx de outro ramo nessa hora recebe ACK e BYE.
// Um Via com branch que nenhuma transação tem faz o papel da transação já acabada.
TEST(CamadaFalsa, DuzentosSemTransacaoRecebeAck) {
    Fixture f;
    auto ini = f.convidar();
    auto invite = f.enviado("INVITE");
    const std::vector<sip::pilha::Cabecalho> rr{{"Record-Route", "<sip:127.0.0.9:5060;lr>"}};
    f.responder(invite, 200, "central", true, rr);
    auto desfecho = rodar(f.rt.executor(), ini.desfecho.receber(), 10s);
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    auto ack = f.todos("ACK", 1).at(0);
    auto sem_transacao = invite;
    auto via = valor(invite, "Via");
    sem_transacao.definir("Via", via.substr(0, via.find("branch=")) + "branch=z9hG4bKjaacabou");
    f.responder(sem_transacao, 200, "central", true, rr);
    auto acks = f.todos("ACK", 2);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].uri, ack.uri);
    for (auto h : {"From", "To", "Call-ID", "CSeq", "Route"}) EXPECT_EQ(valor(acks[1], h), valor(ack, h)) << h;
    EXPECT_EQ(valor(ack, "Route"), "<sip:127.0.0.9:5060;lr>");

    f.responder(sem_transacao, 200, "outro");
    acks = f.todos("ACK", 3);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_NE(valor(acks[2], "To").find(";tag=outro"), std::string::npos);
    auto bye = f.enviado("BYE");
    EXPECT_NE(valor(bye, "To").find(";tag=outro"), std::string::npos);
    EXPECT_EQ(ini.dialogo->fase(), Fase::confirmed);
}

// §13.2.2.4: um 2xx de outro ramo depois de uma recusa (bifurcação: 486 num, 200 noutro) ainda
// sobe da transação e recebe ACK e BYE; a chamada continua recusada.
TEST(CamadaFalsa, DuzentosDeOutroRamoDepoisDaRecusaRecebeAckEBye) {
    Fixture f;
    auto ini = f.convidar();
    auto invite = f.enviado("INVITE");
    f.responder(invite, 486, "ocupado");
    auto desfecho = rodar(f.rt.executor(), ini.desfecho.receber(), 10s);
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    EXPECT_EQ((**desfecho)->status, 486);
    ASSERT_TRUE(f.evento(TipoEvento::terminated));
    f.responder(invite, 200, "atendeu");
    auto bye = f.enviado("BYE");
    EXPECT_EQ(bye.uri, "sip:200@127.0.0.9:5060");
    EXPECT_NE(valor(bye, "To").find(";tag=atendeu"), std::string::npos);
    auto acks = f.todos("ACK", 2);
    ASSERT_EQ(acks.size(), 2u);  // o do 486 (da transação) e o do 200
    EXPECT_NE(valor(acks[1], "To").find(";tag=atendeu"), std::string::npos);
    EXPECT_EQ(valor(acks[1], "CSeq"), "1 ACK");
    EXPECT_EQ(acks[1].uri, "sip:200@127.0.0.9:5060");
    EXPECT_EQ(ini.dialogo->fase(), Fase::terminated);
    EXPECT_EQ(f.camada->quantos(), 0u);
}

// O BYE que encerra o ramo de um 2xx recusado, desafiado pela central, sai de novo com as
// credenciais do diálogo, como os outros pedidos dele.
TEST(CamadaFalsa, ByeDoRamoRecusadoRespondeAoDesafio) {
    Fixture f;
    auto ini = f.convidar(sip::pilha::CredencialDigest{"7001", "segredo", std::nullopt});
    auto invite = f.enviado("INVITE");
    f.responder(invite, 200);
    auto desfecho = rodar(f.rt.executor(), ini.desfecho.receber(), 10s);
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    f.responder(invite, 200, "outro");
    auto bye = f.enviado("BYE");
    EXPECT_EQ(valor(bye, "CSeq"), "2 BYE");
    f.responder(bye, 407, "", false, {{"Proxy-Authenticate", R"(Digest realm="pbx.test", nonce="n1")"}});
    auto de_novo = f.enviado("BYE", 1);
    EXPECT_EQ(valor(de_novo, "CSeq"), "3 BYE");
    EXPECT_NE(valor(de_novo, "Proxy-Authorization").find(R"(username="7001")"), std::string::npos);
    EXPECT_NE(valor(de_novo, "To").find(";tag=outro"), std::string::npos);
    f.responder(de_novo, 200, "");
    EXPECT_EQ(ini.dialogo->fase(), Fase::confirmed);
}

TEST(CamadaFalsa, ReInviteDoParDuranteONossoRecebe491E481EncerraODialogo) {
    Fixture f;
    auto d = f.chamada_atendida();
    auto id = *d->id();
    auto fut = reinvite_em_segundo_plano(f.rt.executor(), d);
    auto reinvite = f.enviado("INVITE", 1);

    EXPECT_EQ(f.resposta_final(f.pedido_do_par("INVITE", 7, id)), 491);
    // CSeq menor que o último do par: 500.
    EXPECT_EQ(f.resposta_final(f.pedido_do_par("INFO", 3, id)), 500);

    f.responder(reinvite, 481);
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    auto r = fut.get();
    ASSERT_TRUE(r.ok() && *r);
    EXPECT_EQ((*r)->status, 481);
    auto fim = f.evento(TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_NE(fim->motivo.find("481"), std::string::npos);
    EXPECT_EQ(d->fase(), Fase::terminated);
    EXPECT_EQ(f.camada->quantos(), 0u);
    // Encerrado, o diálogo não faz mais nada: BYE não sai, pedido novo não sai.
    EXPECT_TRUE(rodar(f.rt.executor(), d->bye(), 10s).ok());
    auto nada = rodar(f.rt.executor(), d->requisicao("INFO", {}, {}), 10s);
    EXPECT_TRUE(nada.ok() && !*nada);
    for (auto& e : f.t->enviados()) EXPECT_NE(e.bytes.rfind("BYE ", 0), 0u);
}

// §12.2.1.2: um pedido no diálogo que acaba sem resposta alguma (o Timer B, ou o transporte que
// cai, como aqui) encerra o diálogo.
TEST(CamadaFalsa, ReInviteSemRespostaEncerraODialogo) {
    Fixture f;
    auto d = f.chamada_atendida();
    auto fut = reinvite_em_segundo_plano(f.rt.executor(), d);
    f.enviado("INVITE", 1);
    f.t->encerrar(sip::pilha::ErroSip{sip::pilha::TipoErroSip::transporte, "conexão caiu", {}});
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(fut.get().ok());
    auto fim = f.evento(TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_EQ(d->fase(), Fase::terminated);
    EXPECT_EQ(f.camada->quantos(), 0u);
}

// Um 200 que cruza o nosso CANCEL confirma o diálogo e a camada o encerra com BYE; quem discou
// também desliga nessa hora. Sai um BYE só (antes saíam dois, CSeq 2 e 3), e os dois pedidos
// concluem com o desfecho dele.
TEST(CamadaFalsa, DuzentosQueCruzaOCancelEDesligarDaoUmByeSo) {
    Fixture f;
    auto ini = f.convidar();
    auto invite = f.enviado("INVITE");
    f.responder(invite, 180);
    auto cancelado = asio::co_spawn(f.rt.executor(), ini.dialogo->cancelar(), asio::use_future);
    auto cancel = f.enviado("CANCEL");
    f.responder(invite, 200);
    auto bye = f.enviado("BYE");
    auto desligado = asio::co_spawn(f.rt.executor(), ini.dialogo->bye(), asio::use_future);
    f.responder(cancel, 200);
    f.responder(bye, 200, "");
    ASSERT_EQ(desligado.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(desligado.get().ok());
    ASSERT_EQ(cancelado.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(f.evento(TipoEvento::terminated));
    EXPECT_EQ(Fixture::pedidos_sem_repeticao(f.t->enviados(), "BYE").size(), 1u);
    EXPECT_EQ(valor(bye, "CSeq"), "2 BYE");
    EXPECT_EQ(f.camada->quantos(), 0u);
}

// Os pedidos de dentro de um diálogo a camada lê ela mesma, assim que chegam: com o agente ocupado
// (ninguém lê a porta), o BYE do par recebe 200 e encerra a chamada, e o INVITE novo que chegou
// antes dele continua esperando o agente.
TEST(CamadaFalsa, PedidoDoDialogoNaoEsperaOAgenteLerAPorta) {
    Fixture f(false);
    auto d = f.chamada_atendida();
    f.pedido_do_par("INVITE", 1, IdDialogo{"outra-chamada", "", "par2"});
    EXPECT_EQ(f.resposta_final(f.pedido_do_par("BYE", 10, *d->id())), 200);
    ASSERT_TRUE(f.evento(TipoEvento::terminated));
    EXPECT_EQ(d->fase(), Fase::terminated);
    auto tx = rodar(f.rt.executor(), f.camada->proximo_convite(), 10s);
    ASSERT_TRUE(tx && *tx);
    EXPECT_EQ(valor((*tx)->requisicao(), "Call-ID"), "outra-chamada");
    (*tx)->responder((*tx)->montar_resposta(486));
}

TEST(CamadaFalsa, PedidosHostisNoDialogoNaoDerrubamNemDeixamDialogoParaTras) {
    Fixture f;
    auto d = f.chamada_atendida();
    auto id = *d->id();
    f.atender_pedidos_do_dialogo();
    std::mt19937 sorte(1234);
    const char* metodos[] = {"INVITE", "BYE", "INFO", "OPTIONS", "NOTIFY", "REFER", "UPDATE", "MESSAGE"};
    // Menos pedidos que as transações que uma origem pode ter vivas ao mesmo tempo (128). Cada
    // um recebe uma resposta final, da camada ou do dono do diálogo.
    for (int i = 0; i < 100; ++i) {
        IdDialogo alvo = id;
        switch (sorte() % 4) {
            case 0: alvo.tag_local = "errada"; break;
            case 1: alvo.tag_remota = "outra"; break;
            case 2: alvo.call_id = "alheio" + std::to_string(i); break;
            default: break;
        }
        auto metodo = std::string(metodos[sorte() % std::size(metodos)]);
        auto cseq = static_cast<int>(sorte() % 50);
        auto branch = f.pedido_do_par(metodo, cseq, alvo);
        EXPECT_NE(f.resposta_final(branch), 0) << metodo << " " << i;
    }
    // Um INVITE sem tag no To com o mesmo Call-ID e tag do From: outro diálogo, recusado e fora.
    f.pedido_do_par("INVITE", 99, IdDialogo{id.call_id, "", id.tag_remota});
    auto tx = proximo_convite(f.convites, 10s);
    auto s = rodar(f.rt.executor(), f.camada->servidor(tx, f.canal.first), 10s);
    ASSERT_TRUE(s.ok());
    EXPECT_NE((*s)->id()->tag_local, id.tag_local);
    EXPECT_TRUE(rodar(f.rt.executor(), (*s)->rejeitar(486), 10s).ok());
    // Um INVITE com uma tag no To que não é de diálogo algum: a camada responde 481 e ele não
    // chega a quem lê a porta.
    EXPECT_EQ(f.resposta_final(f.pedido_do_par("INVITE", 100, IdDialogo{id.call_id, "naoexiste", id.tag_remota})),
              481);
    EXPECT_FALSE(f.convites.tentar_receber());
    if (d->fase() != Fase::terminated) {
        auto fut = bye_em_segundo_plano(f.rt.executor(), d);
        auto bye = f.enviado("BYE");
        f.responder(bye, 200);
        ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    }
    EXPECT_EQ(f.camada->quantos(), 0u);
}

}  // namespace
