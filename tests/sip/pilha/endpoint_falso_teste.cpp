// O endpoint sobre um transporte falso: o que ele aceita das respostas (Via, endereço público),
// o que acrescenta ao Via das requisições, de quem aceita requisições em UDP e o limite da
// tabela de transações servidor.
#include "sip/pilha/endpoint.hpp"

#include "apoio/transporte_falso.hpp"
#include "sip_pilha_pares_sessao.hpp"

#include "sip/pilha/analisador.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

using namespace brivo;
using namespace brivo::sip::pilha;
using namespace brivo::teste_pilha;

namespace {

using teste::central_falsa;

struct Fixture : teste::EndpointFalso {
    using EndpointFalso::EndpointFalso;
    /// Espera a próxima resposta da transação, até `prazo`; vazio quando nada veio.
    std::optional<Mensagem> resposta(TransacaoCliente& tx, std::chrono::milliseconds prazo) {
        auto espera = [&]() -> asio::awaitable<std::optional<Mensagem>> {
            asio::steady_timer timer(co_await asio::this_coro::executor, prazo);
            auto r = co_await (tx.proxima_resposta() || timer.async_wait(asio::use_awaitable));
            if (r.index() == 1 || !std::get<0>(r).ok()) co_return std::nullopt;
            co_return std::move(std::get<0>(r)).valor();
        };
        return rodar(rt.executor(), espera(), 10s);
    }
    std::optional<std::shared_ptr<TransacaoServidor>> requisicao(std::chrono::milliseconds prazo) {
        auto espera = [&]() -> asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> {
            asio::steady_timer timer(co_await asio::this_coro::executor, prazo);
            auto r = co_await (ep->proxima_requisicao() || timer.async_wait(asio::use_awaitable));
            if (r.index() == 1) co_return std::nullopt;
            co_return std::get<0>(std::move(r));
        };
        return rodar(rt.executor(), espera(), 10s);
    }
};

Mensagem options_saindo() {
    auto m = Mensagem::nova_requisicao("OPTIONS", "sip:central.teste");
    m.adicionar("From", "<sip:7001@central.teste>;tag=a1");
    m.adicionar("To", "<sip:central.teste>");
    m.adicionar("Call-ID", "opt1@teste");
    m.adicionar("CSeq", "1 OPTIONS");
    return m;
}

std::string resposta_a(const std::string& via, const std::string& tag = "b2") {
    return fmt::format("SIP/2.0 200 OK\r\nVia: {}\r\nFrom: <sip:7001@central.teste>;tag=a1\r\n"
                       "To: <sip:central.teste>;tag={}\r\nCall-ID: opt1@teste\r\nCSeq: 1 OPTIONS\r\n"
                       "Content-Length: 0\r\n\r\n",
                       via, tag);
}

std::string via_de(const Mensagem& req) { return std::string(*req.valor("Via")); }

TEST(EndpointFalso, EnderecoPublicoSoDeRespostaQueCasaComTransacaoNossa) {
    Fixture f;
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
    Fixture f;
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
    Fixture f;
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
    Fixture f;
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

TEST(EndpointFalso, TabelaDeTransacoesServidorTemLimite) {
    OpcoesEndpoint o;
    o.max_transacoes_servidor = 4;
    o.max_transacoes_por_origem = 3;
    Fixture f(o);
    auto outra = central_falsa;
    outra.porta = 6000;
    for (int i = 0; i < 4; ++i) f.t->injetar(options_entrando(i), central_falsa);  // a quarta passa do limite da origem
    for (int i = 4; i < 6; ++i) f.t->injetar(options_entrando(i), outra);     // a sexta passa do total
    auto enviados = f.t->esperar_enviados(2);
    ASSERT_EQ(enviados.size(), 2u);
    for (auto& e : enviados) EXPECT_EQ(e.bytes.rfind("SIP/2.0 503", 0), 0u) << e.bytes;
    EXPECT_NE(enviados[0].bytes.find("branch=z9hG4bKe3"), std::string::npos);
    EXPECT_NE(enviados[1].bytes.find("branch=z9hG4bKe5"), std::string::npos);
    auto tabela = rodar(f.rt.executor(), f.ep->descrever(), 10s);
    EXPECT_EQ(std::count(tabela.begin(), tabela.end(), '\n'), 4);
}

TEST(EndpointFalso, TransacaoClienteEncerradaParaDeRetransmitirESaiDaTabela) {
    OpcoesEndpoint o;
    o.timers.t1 = 20ms;
    Fixture f(o);
    auto tx = f.ep->enviar(options_saindo());
    f.t->esperar_enviados(3);  // original e duas retransmissões
    tx->encerrar();
    auto r = rodar(f.rt.executor(), tx->proxima_resposta(), 10s);
    while (r.ok()) r = rodar(f.rt.executor(), tx->proxima_resposta(), 10s);
    EXPECT_EQ(rodar(f.rt.executor(), f.ep->descrever(), 10s), "");
    auto enviados = f.t->enviados().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.t->enviados().size(), enviados);
}

TEST(EndpointFalso, EsperaVencidaPeloPrazoNaoConsomeAProximaRespostaNemRequisicao) {
    Fixture f;
    auto tx = f.ep->enviar(options_saindo());
    EXPECT_FALSE(f.resposta(*tx, 50ms));
    EXPECT_FALSE(f.requisicao(50ms));
    f.t->injetar(resposta_a(via_de(tx->requisicao())), central_falsa);
    f.t->injetar(options_entrando(1), central_falsa);
    auto r = f.resposta(*tx, 2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto req = f.requisicao(2s);
    ASSERT_TRUE(req && *req);
    EXPECT_EQ(valor((*req)->requisicao(), "Call-ID"), "entra1@teste");
}

/// Um 200 ao REGISTER `req` (bytes como saíram), com os cabeçalhos de transação copiados.
std::string ok_ao_registro(const std::string& req) {
    std::string r = "SIP/2.0 200 OK\r\n";
    for (std::size_t i = 0, fim; (fim = req.find("\r\n", i)) != std::string::npos && fim > i; i = fim + 2) {
        auto linha = req.substr(i, fim - i);
        for (const char* nome : {"Via:", "From:", "Call-ID:", "CSeq:"})
            if (linha.rfind(nome, 0) == 0) r += linha + "\r\n";
        if (linha.rfind("To:", 0) == 0) r += linha + ";tag=reg\r\n";
    }
    return r + "Content-Length: 0\r\n\r\n";
}

std::string branch_de(const std::string& bruto) {
    auto i = bruto.find("branch=");
    return bruto.substr(i, bruto.find_first_of(";\r", i) - i);
}

// A espera do primeiro REGISTER vence o prazo de quem chama; o próximo registrar() encerra a
// transação antiga (que para de retransmitir) e manda o seu na hora, no mesmo Call-ID com CSeq
// maior, em vez de esperar o Timer F da antiga.
TEST(EndpointFalso, RegistroNovoEncerraOAnteriorCujaEsperaVenceu) {
    OpcoesEndpoint o;
    o.timers.t1 = 20ms;  // Timer F = 1,28 s
    Fixture f(o);
    ClienteRegistro cliente(f.ep, CredencialDigest{"7001", "s", std::nullopt});
    const auto uri = montar_uri_sip("7001", "central.teste", 5060, Protocolo::udp);
    auto com_prazo = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
        auto r = co_await (cliente.registrar(uri, 60) || timer.async_wait(asio::use_awaitable));
        co_return r.index() == 1;
    };
    ASSERT_TRUE(rodar(f.rt.executor(), com_prazo(), 10s));
    const auto antigo = branch_de(f.t->enviados().front().bytes);

    auto sem_prazo = [&]() -> asio::awaitable<std::optional<nucleo::Resultado<Mensagem, ErroSip>>> {
        co_return co_await cliente.registrar(uri, 60);
    };
    auto segundo = asio::co_spawn(f.rt.executor(), sem_prazo(), asio::use_future);
    auto achar_em = [](const std::vector<teste::TransporteFalso::Envio>& env) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < env.size(); ++i)
            if (env[i].bytes.find("CSeq: 2 REGISTER") != std::string::npos) return i;
        return std::nullopt;
    };
    auto achar_novo = [&] { return achar_em(f.t->enviados()); };
    const auto inicio = std::chrono::steady_clock::now();
    f.t->esperar_enviados_ate([&](const auto& env) { return achar_em(env).has_value(); });
    ASSERT_TRUE(achar_novo());
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 500ms);
    auto novo = f.t->enviados()[*achar_novo()].bytes;
    EXPECT_EQ(valor(*analisar_mensagem(novo), "Call-ID"), valor(*analisar_mensagem(f.t->enviados().front().bytes), "Call-ID"));
    f.t->injetar(ok_ao_registro(novo), central_falsa);
    ASSERT_EQ(segundo.wait_for(5s), std::future_status::ready);
    auto r = segundo.get();
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ((*r)->status, 200);

    std::this_thread::sleep_for(300ms);
    auto env = f.t->enviados();
    for (auto i = *achar_novo(); i < env.size(); ++i) EXPECT_EQ(env[i].bytes.find(antigo), std::string::npos) << antigo << "\n" << env[i].bytes;
}

std::string pedido_do_par(const std::string& metodo, const std::string& branch, int cseq,
                          const std::string& tag_to = {}) {
    return fmt::format("{0} sip:7001@127.0.0.1:5070 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.9:5060;branch={1}\r\n"
                       "From: <sip:central.teste>;tag=par\r\nTo: <sip:7001@central.teste>{2}\r\n"
                       "Call-ID: mescla@teste\r\nCSeq: {3} {0}\r\nMax-Forwards: 70\r\n"
                       "Content-Length: 0\r\n\r\n",
                       metodo, branch, tag_to.empty() ? "" : ";tag=" + tag_to, cseq);
}

// §8.2.2.2: a mesma requisição (Call-ID, tag do From e CSeq) chegando por outro ramo, sem tag no
// To, recebe 482 pela transação nova; a repetição do primeiro ramo, outro CSeq e um pedido com
// tag no To seguem o caminho normal.
TEST(EndpointFalso, PedidoMescladoPorOutroRamoRecebe482) {
    for (std::string metodo : {"INVITE", "MESSAGE"}) {
        SCOPED_TRACE(metodo);
        Fixture f;
        f.t->injetar(pedido_do_par(metodo, "z9hG4bKm1", 1), central_falsa);
        auto primeira = f.requisicao(2s);
        ASSERT_TRUE(primeira && *primeira);
        f.t->injetar(pedido_do_par(metodo, "z9hG4bKm2", 1), central_falsa);
        f.t->injetar(pedido_do_par(metodo, "z9hG4bKm1", 1), central_falsa);
        f.t->injetar(pedido_do_par(metodo, "z9hG4bKm3", 2), central_falsa);
        f.t->injetar(pedido_do_par(metodo, "z9hG4bKm4", 1, "nossa"), central_falsa);
        std::set<std::string> entregues;
        while (auto tx = f.requisicao(300ms)) entregues.insert(branch_de(std::string(*(*tx)->requisicao().valor("Via"))));
        EXPECT_EQ(entregues, (std::set<std::string>{"branch=z9hG4bKm3", "branch=z9hG4bKm4"}));
        std::size_t mesclados = 0;
        for (auto& e : f.t->enviados()) {
            if (e.bytes.rfind("SIP/2.0 482", 0) != 0) continue;
            ++mesclados;
            EXPECT_EQ(branch_de(e.bytes), "branch=z9hG4bKm2");
            EXPECT_NE(e.bytes.find("To: <sip:7001@central.teste>;tag="), std::string::npos);
        }
        EXPECT_GE(mesclados, 1u);
    }
}

// O corpo de um pedido fica na tabela enquanto o agente tem a transação; com a resposta final
// dada e a ponta largada (ou num 482, que o agente nunca vê) ele sai, sem esperar os 64·T1 da
// transação servidor.
TEST(EndpointFalso, CorpoGrandeSaiDaTabelaQuandoNinguemMaisPrecisaDele) {
    Fixture f;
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
    tx.reset();
    // A ponta solta o corpo por um post ao strand do endpoint, e a última cópia dela pode sair
    // numa thread do runtime: a tabela mostra a mudança logo depois, não no mesmo instante.
    auto limite = std::chrono::steady_clock::now() + 2s;
    while (linha("z9hG4bKc1") != "z9hG4bKc1" && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(linha("z9hG4bKc1"), "z9hG4bKc1");
    f.t->injetar(com_corpo("z9hG4bKc2"), central_falsa);  // o mesmo pedido por outro ramo: 482
    EXPECT_EQ(linha("z9hG4bKc2"), "z9hG4bKc2");
    EXPECT_EQ(f.t->esperar_enviados(2).size(), 2u);
}

TEST(EndpointFalso, ByeDoDialogoPassaAFrenteDeUmaEnxurradaDeInvites) {
    OpcoesEndpoint o;
    o.max_transacoes_servidor = 5000;
    o.max_transacoes_por_origem = 5000;
    Fixture f(o);
    for (int i = 0; i < 300; ++i) {
        auto inv = options_entrando(i);
        inv.replace(0, 7, "INVITE");
        inv.replace(inv.find("1 OPTIONS"), 9, "1 INVITE");
        f.t->injetar(std::move(inv), central_falsa);
    }
    f.t->injetar("BYE sip:7001@127.0.0.1:5070 SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bKbye\r\n"
                 "From: <sip:central.teste>;tag=par\r\nTo: <sip:7001@central.teste>;tag=nossa\r\n"
                 "Call-ID: viva@teste\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n",
                 central_falsa);
    rodar(f.rt.executor(), f.ep->descrever(), 10s);  // tudo já passou pelo strand
    auto primeira = f.requisicao(5s);
    ASSERT_TRUE(primeira && *primeira);
    EXPECT_EQ((*primeira)->requisicao().metodo, "BYE");
    std::size_t recusas = 0;
    for (auto& e : f.t->enviados()) {
        if (e.bytes.rfind("SIP/2.0 503", 0) != 0) continue;
        ++recusas;
        EXPECT_EQ(e.bytes.find("BYE"), std::string::npos);
    }
    EXPECT_EQ(recusas, 300u - 256u);  // só a fila dos INVITEs transbordou
}

}  // namespace
