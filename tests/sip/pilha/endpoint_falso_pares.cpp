// O endpoint sobre o transporte falso, no que só o relógio mostra: o que ele deixa de mandar
// ou de entregar depois de um tempo.
#include "sip/pilha/endpoint.hpp"

#include "com_endpoint_falso.hpp"

#include "sip/pilha/analisador.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace brivo;
using namespace brivo::sip::pilha;
using namespace brivo::teste_pilha;

namespace {

using teste::central_falsa;

TEST(EndpointFalso, TransacaoClienteEncerradaParaDeRetransmitirESaiDaTabela) {
    OpcoesEndpoint o;
    o.timers.t1 = 20ms;
    ComEndpointFalso f(o);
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

// A espera do primeiro REGISTER vence o prazo de quem chama; o próximo registrar() encerra a
// transação antiga (que para de retransmitir) e manda o seu na hora, no mesmo Call-ID com CSeq
// maior, em vez de esperar o Timer F da antiga.
TEST(EndpointFalso, RegistroNovoEncerraOAnteriorCujaEsperaVenceu) {
    OpcoesEndpoint o;
    o.timers.t1 = 20ms;  // Timer F = 1,28 s
    ComEndpointFalso f(o);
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

// §8.2.2.2: a mesma requisição (Call-ID, tag do From e CSeq) chegando por outro ramo, sem tag no
// To, recebe 482 pela transação nova; a repetição do primeiro ramo, outro CSeq e um pedido com
// tag no To seguem o caminho normal.
TEST(EndpointFalso, PedidoMescladoPorOutroRamoRecebe482) {
    for (std::string metodo : {"INVITE", "MESSAGE"}) {
        SCOPED_TRACE(metodo);
        ComEndpointFalso f;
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

}  // namespace
