/*
 * Draws a random even port, binds a UDP socket to it and builds the SDP offer that announces the
 * port actually obtained. If the drawn port is refused, the search walks upward through
 * neighbouring even ports, then lets the system choose. The draw and the bind come in through the
 * resources argument, and the shorter overload supplies the system ones. The offer is written last
 * because it needs the bound port.
 */
#include "midia/porta_rtp.hpp"

#include "midia/sdp.hpp"
#include "nucleo/aleatorio.hpp"

namespace brivo::midia {

namespace {

constexpr std::uint32_t portas_pares = (ultima_porta_rtp - primeira_porta_rtp) / 2 + 1;  // 5000

// Steps by 2 to stay on even ports and wraps at the top: 19996 gives 19998, which gives 10000.
std::uint16_t proxima_porta(std::uint16_t porta) {
    return porta >= ultima_porta_rtp ? primeira_porta_rtp : static_cast<std::uint16_t>(porta + 2);
}

}  // namespace

RecursosPortaRtp RecursosPortaRtp::do_sistema() {
    return {
        [] { return nucleo::sortear_u32(); },
        [](asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& ponto) {
            // The error_code overload keeps a refused bind from throwing, so the caller can try
            // another port.
            std::error_code erro;
            socket.bind(ponto, erro);
            return erro;
        },
    };
}

nucleo::Resultado<PortaRtp> abrir_porta_rtp(const asio::any_io_executor& executor,
                                            const asio::ip::address& ip_local,
                                            const asio::ip::address& ip_anunciado) {
    return abrir_porta_rtp(executor, ip_local, ip_anunciado, RecursosPortaRtp::do_sistema());
}

nucleo::Resultado<PortaRtp> abrir_porta_rtp(const asio::any_io_executor& executor,
                                            const asio::ip::address& ip_local,
                                            const asio::ip::address& ip_anunciado,
                                            const RecursosPortaRtp& recursos) {
    auto socket = std::make_shared<asio::ip::udp::socket>(executor);
    std::error_code erro;
    socket->open(ip_local.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), erro);
    if (erro) {
        return nucleo::falha("Não foi possível abrir a porta de áudio: " + erro.message());
    }

    auto sorteio = recursos.sortear();
    if (!sorteio) return nucleo::falha("Não foi possível abrir a porta de áudio: " + sorteio.erro());
    const std::uint32_t r = *sorteio & 0xFFFF;
    // Maps the draw to an even port inside the range: r = 12345 leaves 2345, giving 10000 + 4690 =
    // 14690.
    auto porta = static_cast<std::uint16_t>(primeira_porta_rtp + 2 * (r % portas_pares));
    bool ligado = false;
    // Um bind que falha deixa o socket aberto e livre: ele serve para a próxima tentativa.
    for (int tentativa = 0; tentativa < tentativas_porta_rtp; ++tentativa) {
        // An empty error code converts to false, so the negation means the bind succeeded.
        if (!recursos.vincular(*socket, {ip_local, porta})) {
            ligado = true;
            break;
        }
        porta = proxima_porta(porta);
    }
    if (!ligado) {
        // A faixa está tomada: qualquer porta livre, par ou ímpar, que o sistema escolher.
        if (auto e = recursos.vincular(*socket, {ip_local, 0})) {
            return nucleo::falha("Não foi possível abrir a porta de áudio: " + e.message());
        }
    }

    // Read back from the socket because after the port 0 fallback `porta` doesn't hold the number
    // the system chose.
    const auto local = socket->local_endpoint(erro);
    if (erro) {
        return nucleo::falha("Não foi possível ler a porta de áudio: " + erro.message());
    }
    auto oferta = montar_oferta_sdp(ip_anunciado, local.port());
    if (!oferta) return nucleo::falha("Não foi possível abrir a porta de áudio: " + oferta.erro());
    return PortaRtp{std::move(oferta->texto), std::move(socket), oferta->id_sessao};
}

}  // namespace brivo::midia
