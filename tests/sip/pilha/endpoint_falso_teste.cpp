// O endpoint sobre um transporte falso: o que ele aceita das respostas (Via, endereço público),
// o que acrescenta ao Via das requisições, de quem aceita requisições em UDP e o limite da
// tabela de transações servidor.
#include "sip/pilha/endpoint.hpp"

#include "com_endpoint_falso.hpp"

#include "sip/pilha/analisador.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>


using namespace brivo;
using namespace brivo::sip::pilha;
using namespace brivo::teste_pilha;

namespace {

using teste::central_falsa;

std::string resposta_a(const std::string& via, const std::string& tag = "b2") {
    return fmt::format("SIP/2.0 200 OK\r\nVia: {}\r\nFrom: <sip:7001@central.teste>;tag=a1\r\n"
                       "To: <sip:central.teste>;tag={}\r\nCall-ID: opt1@teste\r\nCSeq: 1 OPTIONS\r\n"
                       "Content-Length: 0\r\n\r\n",
                       via, tag);
}

std::string via_de(const Mensagem& req) { return std::string(*req.valor("Via")); }

TEST(EndpointFalso, EnderecoPublicoSoDeRespostaQueCasaComTransacaoNossa) {
    ComEndpointFalso f;
    auto tx = f.ep->enviar(options_saindo());
    auto branch = via_de(tx->requisicao());
    f.t->injetar(resposta_a(branch + "=40000;received=198.51.100.7"), central_falsa);
    auto r = f.resposta(*tx, 2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(f.ep->endereco_publico(), (EnderecoPublico{"198.51.100.7", 40000}));
    // Um datagrama solto (outro branch) com received: ignorado.
    f.t->injetar(resposta_a("SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKestranho;received=203.0.113.66;rport=9"),
                 central_falsa);
    rodar(f.rt.executor(), f.ep->descrever(), 10s);  // a injeção já passou pelo strand
    EXPECT_EQ(f.ep->endereco_publico(), (EnderecoPublico{"198.51.100.7", 40000}));
}

TEST(EndpointFalso, RespostaComDoisViasOuSentByAlheioEDescartada) {
    ComEndpointFalso f;
    auto tx = f.ep->enviar(options_saindo());
    auto via = via_de(tx->requisicao());
    auto branch = via.substr(via.find("branch="));
    const std::string casos[] = {
        via + "\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKoutro",
        "SIP/2.0/UDP 10.0.0.1:5070;" + branch,
        "SIP/2.0/UDP 127.0.0.1:5071;" + branch,
    };
    for (auto& c : casos) f.t->injetar(resposta_a(c, "descartar"), central_falsa);
    f.t->injetar(resposta_a(via, "boa"), central_falsa);
    // A primeira resposta que a transação vê é a boa: as outras caíram antes dela.
    auto r = f.resposta(*tx, 2s);
    ASSERT_TRUE(r);
    EXPECT_NE(valor(*r, "To").find("tag=boa"), std::string::npos);
}

std::string options_entrando(int n, const std::string& via_extra = ";rport") {
    return fmt::format("OPTIONS sip:7001@127.0.0.1:5070 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bKe{0}{1}\r\n"
                       "From: <sip:central.teste>;tag=c{0}\r\nTo: <sip:7001@central.teste>\r\n"
                       "Call-ID: entra{0}@teste\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                       "Content-Length: 0\r\n\r\n",
                       n, via_extra);
}

TEST(EndpointFalso, ViaDaRequisicaoGanhaReceivedERportDaOrigem) {
    ComEndpointFalso f;
    auto origem = central_falsa;
    origem.porta = 40123;
    f.t->injetar(options_entrando(1), origem);
    auto tx = f.requisicao(2s);
    ASSERT_TRUE(tx && *tx);
    EXPECT_EQ(*(*tx)->requisicao().valor("Via"),
              "SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bKe1;rport=40123;received=127.0.0.9");
    (*tx)->responder((*tx)->montar_resposta(200));
    auto enviados = f.t->esperar_enviados(1);
    ASSERT_EQ(enviados.size(), 1u);
    EXPECT_NE(enviados[0].bytes.find("rport=40123;received=127.0.0.9"), std::string::npos);
    EXPECT_EQ(enviados[0].destino, origem);
}

TEST(EndpointFalso, EmUdpSoACentralFalaConosco) {
    ComEndpointFalso f;
    auto estranho = EnderecoTransporte{Protocolo::udp, asio::ip::make_address("127.0.0.10"), 5060};
    f.t->injetar(options_entrando(1), estranho);
    auto outra_porta = central_falsa;
    outra_porta.porta = 6000;
    f.t->injetar(options_entrando(2), outra_porta);
    auto tx = f.requisicao(2s);
    ASSERT_TRUE(tx && *tx);
    EXPECT_EQ(valor((*tx)->requisicao(), "Call-ID"), "entra2@teste");
    EXPECT_TRUE(f.t->enviados().empty());  // nem resposta ao estranho
}

std::string invite_entrando(int n) {
    auto inv = options_entrando(n);
    inv.replace(0, 7, "INVITE");
    inv.replace(inv.find("1 OPTIONS"), 9, "1 INVITE");
    return inv;
}

// A parte de uma origem fica para o endereço exato da central: outra porta do mesmo IP só usa
// max - por_origem vagas (aqui, 1); a central usa a tabela toda, até a sua parte.
TEST(EndpointFalso, TabelaDeTransacoesServidorTemLimiteEGuardaAParteDaCentral) {
    OpcoesEndpoint o;
    o.max_transacoes_servidor = 4;
    o.max_transacoes_por_origem = 3;
    ComEndpointFalso f(o);
    auto outra = central_falsa;
    outra.porta = 6000;
    for (int i = 0; i < 2; ++i) f.t->injetar(options_entrando(i), outra);         // a segunda passa da vaga das outras
    for (int i = 2; i < 6; ++i) f.t->injetar(options_entrando(i), central_falsa);  // a sexta passa da parte da central
    auto enviados = f.t->esperar_enviados(2);
    ASSERT_EQ(enviados.size(), 2u);
    for (auto& e : enviados) EXPECT_EQ(e.bytes.rfind("SIP/2.0 503", 0), 0u) << e.bytes;
    EXPECT_NE(enviados[0].bytes.find("branch=z9hG4bKe1"), std::string::npos);
    EXPECT_NE(enviados[1].bytes.find("branch=z9hG4bKe5"), std::string::npos);
    auto tabela = rodar(f.rt.executor(), f.ep->descrever(), 10s);
    EXPECT_EQ(std::count(tabela.begin(), tabela.end(), '\n'), 4);
}

// Um INVITE já recusado só espera o ACK: numa tabela cheia ele sai primeiro, e o pedido novo
// entra; sem nenhum assim, o pedido novo recebe 503.
TEST(EndpointFalso, InviteRecusadoSemAckSaiPrimeiroDaTabelaCheia) {
    OpcoesEndpoint o;
    o.max_transacoes_servidor = 4;
    o.max_transacoes_por_origem = 3;
    ComEndpointFalso f(o);
    auto outra = central_falsa;
    outra.porta = 6000;
    f.t->injetar(invite_entrando(0), outra);
    auto inv = f.requisicao(2s);
    ASSERT_TRUE(inv && *inv);
    (*inv)->responder((*inv)->montar_resposta(486));
    f.t->injetar(options_entrando(1), outra);  // a vaga das outras origens: o INVITE recusado sai
    f.t->injetar(options_entrando(2), outra);  // nada mais a tirar: 503
    // As respostas finais (o INVITE pode ter tido um 100 antes).
    std::vector<std::string> finais;
    for (std::size_t n = 2; finais.size() < 2 && n <= 3; ++n) {
        finais.clear();
        for (auto& e : f.t->esperar_enviados(n))
            if (e.bytes.rfind("SIP/2.0 1", 0) != 0) finais.push_back(e.bytes);
    }
    ASSERT_EQ(finais.size(), 2u);
    EXPECT_EQ(finais[0].rfind("SIP/2.0 486", 0), 0u) << finais[0];
    EXPECT_EQ(finais[1].rfind("SIP/2.0 503", 0), 0u) << finais[1];
    EXPECT_NE(finais[1].find("branch=z9hG4bKe2"), std::string::npos);
    auto tabela = rodar(f.rt.executor(), f.ep->descrever(), 10s);
    EXPECT_EQ(tabela.find("z9hG4bKe0"), std::string::npos) << tabela;
    EXPECT_NE(tabela.find("z9hG4bKe1"), std::string::npos) << tabela;
}

TEST(EndpointFalso, EsperaVencidaPeloPrazoNaoConsomeAProximaRespostaNemRequisicao) {
    ComEndpointFalso f;
    auto tx = f.ep->enviar(options_saindo());
    // Prazos já vencidos: as esperas desistem na hora, sem nada ter chegado.
    EXPECT_FALSE(f.resposta(*tx, 0ms));
    auto requisicao_vencida = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 0ms);
        auto r = co_await (f.ep->proxima_requisicao() || timer.async_wait(asio::use_awaitable));
        co_return r.index() == 0;
    };
    EXPECT_FALSE(rodar(f.rt.executor(), requisicao_vencida(), 10s));
    f.t->injetar(resposta_a(via_de(tx->requisicao())), central_falsa);
    f.t->injetar(options_entrando(1), central_falsa);
    auto r = f.resposta(*tx, 2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto req = f.requisicao(2s);
    ASSERT_TRUE(req && *req);
    EXPECT_EQ(valor((*req)->requisicao(), "Call-ID"), "entra1@teste");
}

// O corpo de um pedido fica na tabela enquanto o agente tem a transação; com a resposta final
// dada e a ponta largada (ou num 482, que o agente nunca vê) ele sai, sem esperar os 64·T1 da
// transação servidor.
TEST(EndpointFalso, CorpoGrandeSaiDaTabelaQuandoNinguemMaisPrecisaDele) {
    ComEndpointFalso f;
    auto com_corpo = [](const std::string& branch) {
        auto m = pedido_do_par("MESSAGE", branch, 1);
        m.replace(m.find("Content-Length: 0"), std::string::npos,
                  "Content-Type: text/plain\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'x'));
        return m;
    };
    auto linha = [&](const std::string& branch) {
        auto tabela = rodar(f.rt.executor(), f.ep->descrever(), 10s);
        auto i = tabela.find(branch);
        return i == std::string::npos ? std::string() : tabela.substr(i, tabela.find('\n', i) - i);
    };
    f.t->injetar(com_corpo("z9hG4bKc1"), central_falsa);
    auto tx = f.requisicao(2s);
    ASSERT_TRUE(tx && *tx);
    EXPECT_EQ((*tx)->requisicao().corpo.size(), 60000u);
    (*tx)->responder((*tx)->montar_resposta(200));
    EXPECT_EQ(linha("z9hG4bKc1"), "z9hG4bKc1 corpo 60000");  // a ponta ainda vive
    // A ponta do teste é a última: soltá-la posta a liberação do corpo no strand, antes da
    // leitura da tabela.
    tx.reset();
    EXPECT_EQ(linha("z9hG4bKc1"), "z9hG4bKc1");
    f.t->injetar(com_corpo("z9hG4bKc2"), central_falsa);  // o mesmo pedido por outro ramo: 482
    EXPECT_EQ(linha("z9hG4bKc2"), "z9hG4bKc2");
    EXPECT_EQ(f.t->esperar_enviados(2).size(), 2u);
}

TEST(EndpointFalso, ByeDoDialogoPassaAFrenteDeUmaEnxurradaDeInvites) {
    OpcoesEndpoint o;
    o.max_transacoes_servidor = 5000;
    o.max_transacoes_por_origem = 5000;
    ComEndpointFalso f(o);
    for (int i = 0; i < 300; ++i) f.t->injetar(invite_entrando(i), central_falsa);
    f.t->injetar("BYE sip:7001@127.0.0.1:5070 SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bKbye\r\n"
                 "From: <sip:central.teste>;tag=par\r\nTo: <sip:7001@central.teste>;tag=nossa\r\n"
                 "Call-ID: viva@teste\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n",
                 central_falsa);
    rodar(f.rt.executor(), f.ep->descrever(), 10s);  // tudo já passou pelo strand
    auto primeira = f.requisicao(5s);
    ASSERT_TRUE(primeira && *primeira);
    EXPECT_EQ((*primeira)->requisicao().metodo, "BYE");
    // Cada recusa contada uma vez: a transação repete o 503 a cada T1 até o ACK, e numa máquina
    // lenta (sob o ThreadSanitizer) a primeira repetição sai antes da contagem.
    std::set<std::string> recusadas;
    for (auto& e : f.t->enviados()) {
        if (e.bytes.rfind("SIP/2.0 503", 0) != 0) continue;
        recusadas.insert(branch_de(e.bytes));
        EXPECT_EQ(e.bytes.find("BYE"), std::string::npos);
    }
    EXPECT_EQ(recusadas.size(), 300u - 256u);  // só a fila dos INVITEs transbordou
}

}  // namespace
