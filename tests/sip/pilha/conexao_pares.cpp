// Conexões TCP contra um par de teste em 127.0.0.1 que se comporta mal: não responde aos
// nossos pings (RFC 5626 §4.4.1) ou nunca lê o que mandamos enquanto nos inunda de pings.
#include "sip/pilha/transporte.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

using namespace brivo::sip::pilha;
using namespace std::chrono_literals;

namespace {

/// Uma conexão nossa aberta contra um aceitador local; `fd` é o lado do par.
struct Conexao {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> trabalho{io.get_executor()};
    std::thread laco;
    std::shared_ptr<Transporte> nossa;
    int fd = -1;
    std::promise<ErroSip> encerrada;
    std::future<ErroSip> fim = encerrada.get_future();

    explicit Conexao(OpcoesFluxo opcoes, int buffer_do_par = 0) {
        asio::ip::tcp::acceptor aceitador(io, {asio::ip::make_address("127.0.0.1"), 0});
        // Um buffer de recepção pequeno no par: a janela fecha logo quando ele não lê.
        if (buffer_do_par) aceitador.set_option(asio::socket_base::receive_buffer_size(buffer_do_par));
        auto destino = aceitador.local_endpoint();
        laco = std::thread([this] { io.run(); });
        using R = brivo::nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip>;
        auto conectar = [&]() -> asio::awaitable<std::optional<R>> {
            co_return co_await conectar_tcp(io.get_executor(), destino, opcoes);
        };
        auto t = asio::co_spawn(io, conectar, asio::use_future);
        asio::ip::tcp::socket s(io);
        aceitador.accept(s);
        fd = s.release();
        auto r = *t.get();
        if (!r) throw std::runtime_error(r.erro().exibir());
        nossa = *r;
        nossa->iniciar({[](std::string, EnderecoTransporte) {},
                        [this](ErroSip motivo) { encerrada.set_value(std::move(motivo)); }});
    }
    ~Conexao() {
        nossa->fechar();
        trabalho.reset();
        laco.join();
        ::close(fd);
    }

    /// Lê o que chegar no par por `prazo`, respondendo cada ping nosso com um pong se pedido.
    void ler_por(std::chrono::milliseconds prazo, bool responder_pong) {
        auto limite = std::chrono::steady_clock::now() + prazo;
        while (std::chrono::steady_clock::now() < limite) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char b[256];
            auto n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) return;
            if (responder_pong) ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
        }
    }
};

TEST(FluxoKeepAlive, PingSemPongFechaAConexaoComoFalhaEPongAMantem) {
    OpcoesFluxo opcoes;
    opcoes.intervalo_keepalive = 100ms;
    opcoes.espera_pong = 300ms;
    {
        Conexao c(opcoes);
        c.ler_por(1000ms, true);
        EXPECT_EQ(c.fim.wait_for(0s), std::future_status::timeout) << "fechou mesmo com os pongs";
    }
    Conexao c(opcoes);
    auto inicio = std::chrono::steady_clock::now();
    c.ler_por(1000ms, false);
    ASSERT_EQ(c.fim.wait_for(2s), std::future_status::ready);
    auto motivo = c.fim.get();
    EXPECT_EQ(motivo.tipo, TipoErroSip::transporte);
    EXPECT_EQ(motivo.texto, "sem pong do keep-alive em 300 ms");
    // O primeiro ping sai em 100 ms; o prazo conta dele, não dos pings seguintes.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1500ms);
}

/// O par manda pings sem parar e nunca lê: cada ping pede um pong, que não tem para onde ir.
ErroSip inundar_de_pings(Conexao& c) {
    std::string pings;
    for (int i = 0; i < 16384; ++i) pings += "\r\n\r\n";
    auto limite = std::chrono::steady_clock::now() + 20s;
    while (c.fim.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < limite) {
        pollfd p{c.fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (::send(c.fd, pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
    }
    if (c.fim.wait_for(2s) != std::future_status::ready) throw std::runtime_error("a conexão não fechou");
    return c.fim.get();
}

TEST(FluxoEscrita, ParQueNaoLeFechaAConexaoPeloTetoDaFilaOuPeloPrazo) {
    {
        OpcoesFluxo opcoes;
        opcoes.intervalo_keepalive = 0ms;
        opcoes.fila_maxima = 64 * 1024;
        opcoes.prazo_escrita = 60s;
        Conexao c(opcoes, 4096);
        auto motivo = inundar_de_pings(c);
        EXPECT_EQ(motivo.tipo, TipoErroSip::transporte);
        EXPECT_EQ(motivo.texto, "fila de escrita cheia: mais de 65536 bytes sem o outro lado ler");
    }
    OpcoesFluxo opcoes;
    opcoes.intervalo_keepalive = 0ms;
    opcoes.fila_maxima = 1u << 30;
    opcoes.prazo_escrita = 500ms;
    Conexao c(opcoes, 4096);
    auto motivo = inundar_de_pings(c);
    EXPECT_EQ(motivo.tipo, TipoErroSip::transporte);
    EXPECT_EQ(motivo.texto, "escrita sem conclusão em 500 ms");
}

}  // namespace
