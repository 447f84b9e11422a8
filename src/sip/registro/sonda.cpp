/*
 * Checks on demand whether the central answers over UDP, TCP and TLS, and turns the outcomes into
 * a text report. The address and domain are copied from the connected session under its lock,
 * which is released before any network work; the UDP and TCP steps then run together, and TLS
 * after them. UDP and TCP send an OPTIONS request and look only for some reply, without reading
 * its content, while TLS stops at the handshake. Connects and reads are bounded by a time limit,
 * and network errors come back as values.
 */
#include "sip/registro/sonda.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <array>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

namespace {

constexpr std::size_t tamanho_buffer = 2048;

std::string ip_porta(const asio::ip::address& ip, std::uint16_t porta) {
    return escrever(EnderecoCentral{ip, porta});
}

asio::awaitable<ResultadoSonda> passo_udp(asio::any_io_executor ex, EnderecoCentral alvo, std::string dominio,
                                          std::chrono::steady_clock::duration limite) {
    using R = ResultadoSonda::Tipo;
    asio::error_code ec;
    // Um socket da família da central: uma central IPv6 ganha uma linha UDP de verdade.
    asio::ip::udp::socket s(ex);
    auto familia = alvo.ip.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
    s.open(familia, ec);
    // Port 0 lets the system pick a free port. Binding before the send makes that port known in
    // time to be written into the request.
    if (!ec) s.bind({familia, 0}, ec);
    if (ec) co_return ResultadoSonda{R::erro, ec.message()};
    auto local = s.local_endpoint(ec);
    if (ec) co_return ResultadoSonda{R::erro, "sem porta local"};
    auto pedido = montar_options_sonda(dominio, "UDP", ip_porta(local.address(), local.port()),
                                       numero_sonda(local.port()));
    auto envio = s.async_send_to(asio::buffer(pedido), {alvo.ip, alvo.porta}, as_tuple(asio::use_awaitable));
    auto [erro_envio, n] = co_await std::move(envio);
    (void)n;
    if (erro_envio) co_return ResultadoSonda{R::erro, erro_envio.message()};
    // The buffer and origem must stay alive until the receive completes or is cancelled; living in
    // the coroutine frame, they do.
    std::array<char, tamanho_buffer> buffer{};
    asio::ip::udp::endpoint origem;
    auto recebe = s.async_receive_from(asio::buffer(buffer), origem, as_tuple(asio::use_awaitable));
    auto espera = nucleo::prazo(limite);
    auto r = co_await (std::move(recebe) || std::move(espera));
    // The outer index tells whether the receive beat the deadline, and the first element of the
    // inner tuple is its error code. A receive error and an expired deadline both end as
    // sem_resposta.
    if (r.index() == 0 && !std::get<0>(std::get<0>(r))) co_return ResultadoSonda{R::respondeu, {}};
    co_return ResultadoSonda{R::sem_resposta, {}};
}

asio::awaitable<ResultadoSonda> passo_tcp(asio::any_io_executor ex, EnderecoCentral alvo, std::string dominio,
                                          std::chrono::steady_clock::duration limite) {
    using R = ResultadoSonda::Tipo;
    asio::ip::tcp::socket s(ex);
    // The socket was not opened beforehand: async_connect opens it in the family of the
    // destination, so IPv4 and IPv6 need no separate handling.
    auto conecta = s.async_connect({alvo.ip, alvo.porta}, as_tuple(asio::use_awaitable));
    auto espera = nucleo::prazo(limite);
    auto c = co_await (std::move(conecta) || std::move(espera));
    if (c.index() == 1) co_return ResultadoSonda{R::erro, "tempo esgotado no handshake"};
    if (auto [ec] = std::get<0>(c); ec) co_return ResultadoSonda{R::erro, ec.message()};
    asio::error_code ec;
    auto local = s.local_endpoint(ec);
    if (ec) co_return ResultadoSonda{R::erro, "sem porta local"};
    auto pedido = montar_options_sonda(dominio, "TCP", ip_porta(local.address(), local.port()),
                                       numero_sonda(local.port()));
    auto escreve = asio::async_write(s, asio::buffer(pedido), as_tuple(asio::use_awaitable));
    auto [erro_escrita, n] = co_await std::move(escreve);
    (void)n;
    if (erro_escrita) co_return ResultadoSonda{R::erro, erro_escrita.message()};
    std::array<char, tamanho_buffer> buffer{};
    auto le = s.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    // The read gets a fresh deadline of the same length as the connect. With a limit of 3 seconds,
    // the two waits may take up to 6.
    auto espera_leitura = nucleo::prazo(limite);
    auto r = co_await (std::move(le) || std::move(espera_leitura));
    if (r.index() == 0) {
        auto [erro_leitura, lidos] = std::get<0>(r);
        // A single byte is enough to count as a reply. If the central closes the connection, the
        // read ends with an error and falls through to conectou_sem_resposta, as does an expired
        // deadline.
        if (!erro_leitura && lidos > 0) co_return ResultadoSonda{R::respondeu, {}};
    }
    co_return ResultadoSonda{R::conectou_sem_resposta, {}};
}

asio::awaitable<bool> passo_tls(asio::any_io_executor ex, EnderecoCentral alvo, std::string dominio,
                                std::chrono::steady_clock::duration limite) {
    pilha::OpcoesTls opcoes;
    opcoes.nome_servidor = std::move(dominio);
    // A token of its own, not the session's, so cancelling it after the attempt leaves the
    // connected session alone.
    nucleo::TokenCancelamento token;
    auto conecta = pilha::conectar_tls(ex, {alvo.ip, alvo.porta}, std::move(opcoes), token);
    auto espera = nucleo::prazo(limite);
    auto r = co_await (std::move(conecta) || std::move(espera));
    token.cancelar();
    // The index is tested first because std::get<0> would throw if the deadline had won. Timeout,
    // refused connection and failed handshake all become false.
    if (r.index() == 1 || !std::get<0>(r)) co_return false;
    (*std::get<0>(r))->fechar();
    co_return true;
}

}  // namespace

std::string descrever_resultado_sonda(const ResultadoSonda& r) {
    switch (r.tipo) {
        case ResultadoSonda::Tipo::respondeu: return "respondeu";
        case ResultadoSonda::Tipo::conectou_sem_resposta: return "conectou mas não respondeu (a central recebeu e descartou)";
        case ResultadoSonda::Tipo::sem_resposta: return "sem resposta";
        // Leaves the switch so that the line after it can add the error text, the one outcome that
        // carries any.
        case ResultadoSonda::Tipo::erro: break;
    }
    return fmt::format("não conectou: {}", r.erro);
}

std::uint64_t numero_sonda(std::uint16_t porta_local) {
    // The port is widened to 64 bits before multiplying, since the product exceeds 32 bits. Port
    // 40000 gives 106177430440000, whose remainder is 440000; the same port always gives the same
    // number.
    return (std::uint64_t(porta_local) * 2654435761ull) % 1000000ull;
}

std::string montar_options_sonda(std::string_view dominio, std::string_view transporte, std::string_view local,
                                 std::uint64_t n) {
    // The number n goes into the branch, the From tag and the Call-ID, so they vary together.
    // z9hG4bK is the prefix RFC 3261 requires of a branch, and rport asks for the reply to go to
    // the port the packet came from. The final blank line ends the headers; without it the request
    // would be incomplete.
    return fmt::format(
        "OPTIONS sip:{0} SIP/2.0\r\n"
        "Via: SIP/2.0/{1} {2};branch=z9hG4bKsonda{3};rport\r\n"
        "Max-Forwards: 70\r\n"
        "From: <sip:sonda@{0}>;tag=sonda{3}\r\n"
        "To: <sip:{0}>\r\n"
        "Call-ID: sonda{3}@brivotui\r\n"
        "CSeq: 1 OPTIONS\r\n"
        "Contact: <sip:sonda@{2}>\r\n"
        "Accept: application/sdp\r\n"
        "Content-Length: 0\r\n"
        "\r\n",
        dominio, transporte, local, n);
}

std::string montar_relatorio(std::string_view endereco_sip, std::uint16_t porta_sip, std::uint16_t porta_tls,
                             std::string_view dominio, const ResultadoSonda& udp, const ResultadoSonda& tcp,
                             bool tls_ok) {
    using R = ResultadoSonda::Tipo;
    const std::string gap(14, ' ');
    std::string veredito;
    // The order matters: a reply on either transport settles the verdict, so UDP without an answer
    // and TCP with one still reads as open. An accepted but silent TCP connection is considered
    // only after that.
    if (udp.tipo == R::respondeu || tcp.tipo == R::respondeu)
        veredito = "A central responde: o caminho de rede está aberto.";
    else if (tcp.tipo == R::conectou_sem_resposta)
        veredito = "A conexão TCP foi aceita e a central não respondeu. O pacote chega até ela," + gap +
                   "então não é bloqueio de rede: confirme com quem administra o PABX se este IP" + gap +
                   "está liberado e se não há bloqueio por excesso de tentativas.";
    else
        veredito = "Nada respondeu em nenhum transporte. Verifique a conexão, o endereço e se a" + gap +
                   "rede local libera SIP na saída.";
    return fmt::format("Central: {} · domínio SIP: {}\nUDP {}: {}\nTCP {}: {}\nTLS {}: {}\n{}", endereco_sip, dominio,
                       porta_sip, descrever_resultado_sonda(udp), porta_sip, descrever_resultado_sonda(tcp), porta_tls,
                       tls_ok ? "handshake concluído" : "não estabeleceu", veredito);
}

asio::awaitable<nucleo::Resultado<std::string>> sondar_central(SlotSessaoSip& sessao_sip, const ServicosSip& servicos) {
    EnderecoCentral central;
    std::string dominio;
    {
        nucleo::OrdemTravas posse;
        auto guarda = co_await sessao_sip.travar(posse);
        // Both the slot's content and the pointer inside it can be empty, and either case means
        // there is no session to test.
        if (!*guarda || !**guarda) co_return nucleo::falha(std::string("Conecte o ramal antes de testar a central."));
        const auto& s = ***guarda;
        central = s.central;
        // Passing nullopt leaves the port out, so the domain goes into the request and the TLS
        // name as a bare host.
        dominio = pilha::escrever_hostport(s.uri_registro.host, s.uri_registro.tipo_host, std::nullopt);
    }
    EnderecoCentral sip = central, tls = central;
    // On either standard port, plain SIP is probed on 5060 and TLS on 5061. A custom port such as
    // 5080 is kept for all three steps.
    if (central.porta == 5060 || central.porta == 5061) {
        sip.porta = 5060;
        tls.porta = 5061;
    }
    const auto limite = servicos.tempos.em(servicos.tempos.passo_sonda);
    auto udp = passo_udp(servicos.executor, sip, dominio, limite);
    auto tcp = passo_tcp(servicos.executor, sip, dominio, limite);
    // && runs both steps at once and waits for both, so the slower one sets the duration; the
    // results keep the order UDP, TCP.
    auto ambos = co_await (std::move(udp) && std::move(tcp));
    bool tls_ok = co_await passo_tls(servicos.executor, tls, dominio, limite);
    auto relatorio = montar_relatorio(escrever(sip), sip.porta, tls.porta, dominio, std::get<0>(ambos),
                                      std::get<1>(ambos), tls_ok);
    LOG_INFO("app_tui_lib", "[sip] sondagem sob demanda:\n{}", relatorio);
    co_return relatorio;
}

}  // namespace brivo::sip
