// O servidor de teste da página: a página embutida (casca::tabela_pagina()) por HTTP em
// 127.0.0.1, numa porta que o sistema escolhe, com os mesmos bytes, tipos e política de
// conteúdo que a janela serve pelo esquema brivo:// (os dois respondem pela mesma função,
// casca::responder_pedido_pagina). Os testes da página no navegador carregam dele a página de
// verdade. Imprime "http://127.0.0.1:PORTA/" na saída padrão e serve até a entrada padrão
// fechar (quem o iniciou saiu) ou chegar SIGTERM. Cada pedido vai para a saída de erro.
//
// HTTP/1.1 mínimo: GET e HEAD, cabeçalho de no máximo 16 KiB, conexões persistentes.

#include "casca/contexto.hpp"
#include "casca/tabela_recursos.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace {

using namespace brivo;
using asio::ip::tcp;
constexpr auto com_erro = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t maximo_cabecalho = 16 * 1024;

struct Pedido {
    std::string metodo;
    std::string alvo;
    bool manter_conexao = true;
};

std::string minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

/// A linha de pedido e o que importa dos cabeçalhos; nenhum quando a linha não é HTTP.
std::optional<Pedido> ler_pedido(std::string_view cabecalho) {
    const auto fim_linha = cabecalho.find("\r\n");
    const std::string_view linha = cabecalho.substr(0, fim_linha);
    const auto a = linha.find(' ');
    const auto b = a == std::string_view::npos ? a : linha.find(' ', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    Pedido p{std::string(linha.substr(0, a)), std::string(linha.substr(a + 1, b - a - 1))};
    const std::string_view versao = linha.substr(b + 1);
    if (!versao.starts_with("HTTP/1.") || p.alvo.empty() || p.alvo.front() != '/') return std::nullopt;
    const std::string resto = minusculas(cabecalho.substr(fim_linha));
    p.manter_conexao = versao == "HTTP/1.1" && resto.find("\r\nconnection: close") == std::string::npos;
    // Um corpo não é lido: um pedido com corpo não é da página.
    if (resto.find("\r\ncontent-length:") != std::string::npos || resto.find("\r\ntransfer-encoding:") != std::string::npos)
        return std::nullopt;
    return p;
}

std::string resposta_curta(int status, std::string_view motivo) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       status, motivo, motivo.size(), motivo);
}

asio::awaitable<void> atender(tcp::socket socket, const casca::ContextoAplicacao& contexto) {
    std::string entrada;
    for (;;) {
        auto [erro, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(entrada, maximo_cabecalho),
                                                          "\r\n\r\n", com_erro);
        if (erro) co_return;  // fechada, ou cabeçalho grande demais
        const std::string cabecalho = entrada.substr(0, n);
        entrada.erase(0, n);
        const auto pedido = ler_pedido(cabecalho);
        std::string saida;
        bool fechar = true;
        if (!pedido) {
            saida = resposta_curta(400, "Bad Request");
        } else if (pedido->metodo != "GET" && pedido->metodo != "HEAD") {
            saida = resposta_curta(405, "Method Not Allowed");
        } else {
            // O esquema da janela recebe o caminho sem a consulta e sem o fragmento.
            const std::string caminho = pedido->alvo.substr(0, pedido->alvo.find_first_of("?#"));
            auto servida = casca::responder_pedido_pagina(*contexto.tabela, contexto.politica_conteudo, caminho);
            if (!servida) {
                saida = resposta_curta(404, "Not Found");
            } else {
                fechar = !pedido->manter_conexao;
                saida = "HTTP/1.1 200 OK\r\n";
                for (const auto& [nome, valor] : servida->cabecalhos) saida += fmt::format("{}: {}\r\n", nome, valor);
                saida += fmt::format("Content-Length: {}\r\n", servida->recurso.bytes.size());
                saida += fechar ? "Connection: close\r\n\r\n" : "\r\n";
                if (pedido->metodo == "GET") saida.append(servida->recurso.bytes.begin(), servida->recurso.bytes.end());
            }
            std::fprintf(stderr, "%s %s -> %.*s\n", pedido->metodo.c_str(), pedido->alvo.c_str(),
                         int(saida.find("\r\n") - 9), saida.c_str() + 9);
        }
        auto [erro_escrita, _] = co_await asio::async_write(socket, asio::buffer(saida), com_erro);
        if (erro_escrita || fechar) co_return;
    }
}

asio::awaitable<void> aceitar(tcp::acceptor& aceitador, const casca::ContextoAplicacao& contexto) {
    for (;;) {
        auto [erro, socket] = co_await aceitador.async_accept(com_erro);
        if (erro == asio::error::operation_aborted) co_return;
        if (erro) continue;
        asio::co_spawn(aceitador.get_executor(), atender(std::move(socket), contexto), asio::detached);
    }
}

}  // namespace

int main() {
    auto contexto = casca::montar_contexto_em_thread(casca::tabela_pagina());
    if (!contexto) {
        std::fprintf(stderr, "brivo-tui-servir-pagina: %s\n", contexto.erro().c_str());
        return 1;
    }
    asio::io_context io;
    tcp::acceptor aceitador(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::printf("http://127.0.0.1:%u/\n", unsigned(aceitador.local_endpoint().port()));
    std::fflush(stdout);

    asio::signal_set sinais(io, SIGTERM, SIGINT);
    sinais.async_wait([&](const asio::error_code&, int) { io.stop(); });
    // A entrada padrão fechada: quem iniciou o servidor já não existe.
    std::thread([&io] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        asio::post(io, [&io] { io.stop(); });
    }).detach();

    asio::co_spawn(io, aceitar(aceitador, *contexto), asio::detached);
    io.run();
    std::_Exit(0);
}
