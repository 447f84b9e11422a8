// Dois ramais nossos registrados num kamailio proxy (record_route, 407 aos INVITEs do 7001,
// loose_route): a chamada do 7001 ao 7002 é desafiada e retentada, o ACK e o BYE seguem a rota,
// re-INVITEs nos dois sentidos viram eventos e recebem ACK, e as duas tabelas esvaziam.
#include "sip/dialogo/camada.hpp"

#include "apoio/kamailio.hpp"
#include "proxy_apoio.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <thread>

using namespace brivo;
using namespace brivo::sip::dialogo;
using namespace brivo::teste_pilha;
using namespace brivo::teste_dialogo;
using sip::pilha::Mensagem;

namespace {

/// A chamada do 7001 (que o proxy desafia) ao 7002.
OpcoesConvite convite_do_7001(Sessao& a) {
    OpcoesConvite o;
    o.destino = aor_7002;
    o.origem = aor_7001;
    o.contato = a.ep->contato("7001");
    o.corpo = sdp_teste;
    o.credencial = CredencialDigest{"7001", "segredo-de-teste", std::nullopt};
    return o;
}

TEST(CamadaKamailio, ChamadaDesafiadaPeloProxyComRotasReInvitesNosDoisSentidosEBye) {
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    teste::Kamailio k(ok);
    Ambiente amb;
    auto a = amb.sessao(Protocolo::udp, k.porta());
    auto b = amb.sessao(Protocolo::udp, k.porta());
    ClienteRegistro registro_b(b->ep, CredencialDigest{"7002", "segredo-de-teste", std::nullopt});
    registro_b.definir_contato(b->ep->contato("7002"));
    const auto& aor_b = aor_7002;
    auto reg = rodar(amb.rt.executor(), registro_b.registrar(aor_b, 300), 20s);
    ASSERT_TRUE(reg.ok() && reg->status == 200) << k.log();

    auto ca = CamadaDialogos::criar(a->ep);
    auto cb = CamadaDialogos::criar(b->ep);
    auto convites_a = ler_porta(amb.rt.executor(), ca);
    auto convites_b = ler_porta(amb.rt.executor(), cb);
    Canal canal_a = nucleo::canal_ilimitado<EventoDialogo>();
    Canal canal_b = nucleo::canal_ilimitado<EventoDialogo>();

    auto ini = ca->convidar(convite_do_7001(*a), canal_a.first);
    ASSERT_TRUE(ini.ok());
    auto da = ini->dialogo;

    // O 7002 recebe o INVITE já autenticado, toca e atende.
    auto tx = proximo_convite(convites_b);
    ASSERT_EQ(tx->requisicao().metodo, "INVITE");
    auto sb = rodar(amb.rt.executor(), cb->servidor(tx, canal_b.first, b->ep->contato("7002")), 10s);
    ASSERT_TRUE(sb.ok()) << sb.erro().exibir();
    auto db = *sb;
    ASSERT_TRUE(rodar(amb.rt.executor(), db->tocar(), 10s).ok());
    ASSERT_TRUE(rodar(amb.rt.executor(), db->aceitar({{"Content-Type", "application/sdp"}}, sdp_teste), 10s).ok());
    auto desfecho = rodar(amb.rt.executor(), ini->desfecho.receber(), 20s);
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho) << k.log();
    EXPECT_EQ((**desfecho)->status, 200);
    ASSERT_TRUE(esperar_evento(canal_b.second, TipoEvento::confirmed)) << "o ACK não chegou pelo proxy";

    auto invites = a->gravador->enviadas("INVITE");
    ASSERT_GE(invites.size(), 2u);
    EXPECT_EQ(valor(invites[1], "CSeq"), "2 INVITE");
    EXPECT_FALSE(valor(invites[1], "Proxy-Authorization").empty());
    auto acks = a->gravador->enviadas("ACK");
    ASSERT_GE(acks.size(), 2u);  // o do 407 (da transação) e o do 200 (do diálogo)
    auto ack = acks.back();
    EXPECT_NE(valor(ack, "Route").find(std::to_string(k.porta())), std::string::npos);
    EXPECT_NE(valor(ack, "Route").find(";lr"), std::string::npos);
    EXPECT_EQ(ack.uri, escrever(b->ep->contato("7002")));

    // re-INVITE de um lado: evento Updated no outro, que responde 200; quem pediu recebe e dá ACK.
    auto reinvite = [&](std::shared_ptr<DialogoConvite> de, nucleo::ReceptorFila<EventoDialogo>& eventos_para) {
        auto fut = reinvite_em_segundo_plano(amb.rt.executor(), std::move(de));
        auto up = esperar_evento(eventos_para, TipoEvento::updated);
        ASSERT_TRUE(up);
        up->transacao->responder(up->transacao->montar_resposta(200));
        ASSERT_EQ(fut.wait_for(15s), std::future_status::ready);
        auto r = fut.get();
        ASSERT_TRUE(r.ok() && *r);
        EXPECT_EQ((*r)->status, 200);
    };
    reinvite(da, canal_b.second);
    reinvite(db, canal_a.second);  // a espera pedida pelo 7002

    // BYE do 7001 pela rota; o 7002 responde 200 e encerra.
    auto fut_fim = bye_em_segundo_plano(amb.rt.executor(), da);
    ASSERT_EQ(fut_fim.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(fut_fim.get());
    EXPECT_TRUE(esperar_evento(canal_b.second, TipoEvento::terminated));
    EXPECT_TRUE(esperar_evento(canal_a.second, TipoEvento::terminated));
    auto byes = a->gravador->enviadas("BYE");
    ASSERT_FALSE(byes.empty());
    EXPECT_NE(valor(byes[0], "Route").find(";lr"), std::string::npos);
    EXPECT_EQ(ca->quantos(), 0u);
    EXPECT_EQ(cb->quantos(), 0u);
}

// Os dois atendimentos precisam se cruzar no kamailio: se o 200 de um ramo chega lá antes de o
// outro atender, o proxy cancela o outro ramo (RFC 3261 16.7) e não há bifurcação a conferir;
// `cruzaram` fica false e a cena é repetida.
void bifurcar_com_dois_atendimentos(bool& cruzaram) {
    teste::OpcoesKamailio ok;
    ok.chamadas = true;
    teste::Kamailio k(ok);
    Ambiente amb;
    auto a = amb.sessao(Protocolo::udp, k.porta());
    const auto& aor_b = aor_7002;
    std::vector<std::unique_ptr<Sessao>> ramais;
    std::vector<std::shared_ptr<CamadaDialogos>> camadas;
    std::vector<Convites> portas;
    std::vector<Canal> canais;
    for (int i = 0; i < 2; ++i) {
        ramais.push_back(amb.sessao(Protocolo::udp, k.porta()));
        ClienteRegistro reg(ramais.back()->ep, CredencialDigest{"7002", "segredo-de-teste", std::nullopt});
        reg.definir_contato(ramais.back()->ep->contato("7002"));
        auto r = rodar(amb.rt.executor(), reg.registrar(aor_b, 300), 20s);
        ASSERT_TRUE(r.ok() && r->status == 200) << k.log();
        camadas.push_back(CamadaDialogos::criar(ramais.back()->ep));
        portas.push_back(ler_porta(amb.rt.executor(), camadas.back()));
        canais.push_back(nucleo::canal_ilimitado<EventoDialogo>());
    }
    auto ca = CamadaDialogos::criar(a->ep);
    Canal canal_a = nucleo::canal_ilimitado<EventoDialogo>();
    auto ini = ca->convidar(convite_do_7001(*a), canal_a.first);
    ASSERT_TRUE(ini.ok());

    // Os dois contatos recebem o INVITE e os dois atendem.
    std::vector<std::shared_ptr<DialogoServidor>> servidores;
    for (int i = 0; i < 2; ++i) {
        auto tx = proximo_convite(portas[i]);
        ASSERT_EQ(tx->requisicao().metodo, "INVITE");
        auto s = rodar(amb.rt.executor(), camadas[i]->servidor(tx, canais[i].first, ramais[i]->ep->contato("7002")), 10s);
        ASSERT_TRUE(s.ok());
        servidores.push_back(*s);
    }
    // Os dois 200 saem juntos: um atrás do outro, o CANCEL que o proxy manda depois do primeiro
    // chegaria antes do segundo.
    std::vector<std::future<Concluido>> aceites;
    for (auto& s : servidores)
        aceites.push_back(asio::co_spawn(amb.rt.executor(), s->aceitar({{"Content-Type", "application/sdp"}}, sdp_teste),
                                         asio::use_future));
    for (std::size_t i = 0; i < servidores.size(); ++i) {
        ASSERT_EQ(aceites[i].wait_for(10s), std::future_status::ready);
        if (aceites[i].get().ok()) continue;
        auto cancelado = esperar_evento(canais[i].second, TipoEvento::terminated);
        ASSERT_TRUE(cancelado && cancelado->motivo.find("cancelada") != std::string::npos);
        return;
    }
    cruzaram = true;
    auto desfecho = rodar(amb.rt.executor(), ini->desfecho.receber(), 20s);
    ASSERT_TRUE(desfecho && desfecho->ok() && **desfecho);
    EXPECT_EQ((**desfecho)->status, 200);
    auto confirmado = ini->dialogo->id()->tag_remota;

    // O ramo que não virou o nosso diálogo recebe ACK e BYE e termina pelo BYE. Os dois passam
    // pelos dois processos UDP do kamailio e podem chegar trocados: com o BYE antes, o ACK
    // encontra o diálogo já encerrado, e o ramo nunca passa por confirmed.
    int outro = servidores[0]->id()->tag_local == confirmado ? 1 : 0;
    ASSERT_NE(servidores[1 - outro]->id()->tag_local, servidores[outro]->id()->tag_local);
    EXPECT_EQ(servidores[1 - outro]->id()->tag_local, confirmado);
    auto fim = esperar_evento(canais[outro].second, TipoEvento::terminated);
    ASSERT_TRUE(fim);
    EXPECT_NE(fim->motivo.find("BYE"), std::string::npos);
    EXPECT_EQ(camadas[outro]->quantos(), 0u);
    auto& gravador_outro = *ramais[outro]->gravador;
    for (auto limite = std::chrono::steady_clock::now() + 10s;
         gravador_outro.recebidas("ACK").empty() && std::chrono::steady_clock::now() < limite;)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(gravador_outro.recebidas("ACK").empty());
    EXPECT_TRUE(esperar_evento(canais[1 - outro].second, TipoEvento::confirmed));
    EXPECT_EQ(ini->dialogo->fase(), Fase::confirmed);
    EXPECT_EQ(ca->quantos(), 1u);
}

TEST(CamadaKamailio, BifurcacaoComDoisAtendimentosConfirmaUmEEncerraOOutroComBye) {
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        bool cruzaram = false;
        ASSERT_NO_FATAL_FAILURE(bifurcar_com_dois_atendimentos(cruzaram));
        if (cruzaram) return;
    }
    FAIL() << "em três tentativas o CANCEL do proxy chegou antes do segundo atendimento";
}

}  // namespace
