/*
 * Checks two things about the SIP endpoint: which public address is read from the Via of a
 * response, and what happens when no random bytes can be drawn. The first is a table test, in
 * which each Via is placed in a full 200 OK, parsed and compared with the expected address. The
 * second swaps in a random source that fails, starts an OPTIONS and a REGISTER on one io_context
 * and runs it until both have ended.
 */
#include "sip/pilha/endpoint.hpp"

#include <gtest/gtest.h>

#include "nucleo/aleatorio.hpp"
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

using namespace brivo::sip::pilha;

namespace {

struct CasoPublico {
    const char* nome;
    const char* via;
    // Empty means that no public address was learned. That differs from an address whose port is
    // empty, which is the result when received comes without rport.
    std::optional<EnderecoPublico> esperado;
};

const CasoPublico casos[] = {
    {"received e rport", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;received=203.0.113.9;rport=40123",
     EnderecoPublico{"203.0.113.9", 40123}},
    {"só rport: o host do Via", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;rport=5062",
     EnderecoPublico{"10.0.0.5", 5062}},
    {"received sem rport", "SIP/2.0/TCP 10.0.0.5:5060;branch=z9hG4bKa;received=2001:db8::1",
     EnderecoPublico{"2001:db8::1", std::nullopt}},
    {"rport sem valor não diz nada", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa;rport", std::nullopt},
    {"sem parâmetros", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKa", std::nullopt},
};

class PublicoDaResposta : public testing::TestWithParam<CasoPublico> {};

TEST_P(PublicoDaResposta, LidoDoViaDoTopo) {
    auto bruto = std::string("SIP/2.0 200 OK\r\nVia: ") + GetParam().via +
                 "\r\nVia: SIP/2.0/UDP 192.0.2.1;received=198.51.100.1;rport=1\r\n"
                 "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\nCSeq: 1 REGISTER\r\n"
                 "Content-Length: 0\r\n\r\n";
    auto m = analisar_mensagem(bruto);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(endereco_publico_da_resposta(*m), GetParam().esperado);
}

// Named by index because gtest accepts only ASCII letters, digits and underscores in these names,
// and nome has spaces and accents.
INSTANTIATE_TEST_SUITE_P(Tabela, PublicoDaResposta, testing::ValuesIn(casos),
                         [](const auto& info) { return "caso" + std::to_string(info.index); });

}  // namespace

namespace {

bool fonte_quebrada(unsigned char*, std::size_t) { return false; }

/// Roda o io_context até `pronto` ou 5 s.
template <class F>
void rodar_ate(asio::io_context& io, F pronto) {
    // Waiting in slices of 50 ms lets the loop look at pronto and the limit again when no handler
    // runs. A timeout just returns, so the caller has to check the condition itself.
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pronto() && std::chrono::steady_clock::now() < limite) io.run_one_for(std::chrono::milliseconds(50));
}

// Sem fonte aleatória não há branch, Call-ID nem tag: o pedido e o registro falham com o erro
// da fonte, e nada sai para a rede com um identificador previsível.
TEST(EndpointSorteio, SemFonteAleatoriaOPedidoEORegistroFalham) {
    asio::io_context io;
    auto ip = asio::ip::make_address("127.0.0.1");
    auto t = abrir_udp(io.get_executor(), ip);
    ASSERT_TRUE(t.ok()) << t.erro().exibir();
    auto ep = Endpoint::criar(io.get_executor(), {}, *t, {Protocolo::udp, ip, 9});
    // Swapped after the transport and the endpoint exist, so that the failure falls on the request
    // and the registration.
    auto anterior = brivo::nucleo::trocar_fonte_aleatoria(&fonte_quebrada);

    auto req = Mensagem::nova_requisicao("OPTIONS", "sip:127.0.0.1:9");
    req.adicionar("From", "<sip:7001@127.0.0.1>;tag=1");
    req.adicionar("To", "<sip:127.0.0.1:9>");
    // Call-ID and the From tag are set by hand, which leaves the branch as the identifier this
    // request still lacks.
    req.adicionar("Call-ID", "fixo@teste");
    req.adicionar("CSeq", "1 OPTIONS");
    auto transacao = ep->enviar(std::move(req));
    ClienteRegistro cliente(ep, CredencialDigest{"7001", "s", std::nullopt});
    std::optional<brivo::nucleo::Resultado<Mensagem, ErroSip>> pedido, registro;
    auto esperar_pedido = [&]() -> asio::awaitable<void> { pedido = co_await transacao->resposta_final(); };
    auto esperar_registro = [&]() -> asio::awaitable<void> {
        registro = co_await cliente.registrar(montar_uri_sip("7001", "127.0.0.1", 9, Protocolo::udp), 60);
    };
    asio::co_spawn(io, esperar_pedido, asio::detached);
    asio::co_spawn(io, esperar_registro, asio::detached);
    // Both coroutines write to locals captured by reference, so they have to end before the test
    // leaves this scope.
    rodar_ate(io, [&] { return pedido && registro; });
    // Put back before the assertions: a fatal ASSERT returns from the test at once and would leave
    // later tests with the failing source.
    brivo::nucleo::trocar_fonte_aleatoria(anterior);

    ASSERT_TRUE(pedido && registro);
    ASSERT_FALSE(pedido->ok());
    EXPECT_EQ(pedido->erro().texto, brivo::nucleo::erro_fonte_aleatoria);
    ASSERT_FALSE(registro->ok());
    EXPECT_EQ(registro->erro().texto, brivo::nucleo::erro_fonte_aleatoria);
    EXPECT_TRUE(cliente.call_id().empty());
    (*t)->fechar();
    // Closing the transport leaves cancelled operations to be delivered; this short run lets them
    // finish while the objects still exist.
    io.run_for(std::chrono::milliseconds(50));
}

}  // namespace
