#pragma once
// Os transportes da pilha: um socket UDP preso ao IP local, e conexões TCP e TLS abertas por
// este cliente até a central. Só movem bytes: quem recebe entrega cada datagrama ou quadro
// (separado pelo Enquadrador) ao receptor; a leitura das mensagens é de quem as consome.
//
// Cada transporte roda num strand próprio; enviar() e fechar() podem ser chamados de qualquer
// thread. As chamadas do receptor acontecem no strand do transporte, uma de cada vez.

#include "nucleo/cancelamento.hpp"
#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/protocolo.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brivo::sip::pilha {

/// Um endereço de transporte: protocolo, IP e porta.
struct EnderecoTransporte {
    Protocolo protocolo = Protocolo::udp;
    asio::ip::address ip;
    std::uint16_t porta = 0;

    bool operator==(const EnderecoTransporte&) const = default;
};

/// "10.0.0.5:5060", "[::1]:5060".
std::string escrever_ip_porta(const asio::ip::address& ip, std::uint16_t porta);
/// "UDP 10.0.0.5:53211": o nome do transporte em maiúsculas, um espaço e host:porta.
std::string exibir(const EnderecoTransporte& e);

/// O que o transporte entrega a quem o usa.
struct ReceptorTransporte {
    /// Um datagrama (UDP) ou uma mensagem inteira do fluxo (TCP/TLS), e de onde veio.
    std::function<void(std::string bruto, EnderecoTransporte origem)> ao_receber;
    /// O transporte acabou (erro, fim do fluxo ou fechar()); chamado no máximo uma vez.
    std::function<void(ErroSip motivo)> ao_encerrar;
};

class Transporte : public std::enable_shared_from_this<Transporte> {
public:
    virtual ~Transporte() = default;

    /// O endereço local (IP e porta que o sistema deu).
    virtual EnderecoTransporte local() const = 0;
    /// O outro lado de uma conexão; nulo para UDP, que fala com qualquer um.
    virtual std::optional<EnderecoTransporte> remoto() const = 0;
    Protocolo protocolo() const { return local().protocolo; }
    bool confiavel() const { return orientado_a_fluxo(protocolo()); }

    /// Começa a ler e a mandar keep-alives. Só uma vez.
    virtual void iniciar(ReceptorTransporte receptor) = 0;
    /// Enfileira os bytes; numa conexão, `destino` é ignorado. Uma falha de envio numa conexão
    /// a encerra (ao_encerrar); num datagrama só vai para o log.
    virtual void enviar(std::string bytes, const EnderecoTransporte& destino) = 0;
    /// Fecha o socket e encerra a leitura. Idempotente.
    virtual void fechar() = 0;

    /// Fecha o transporte quando `token` for cancelado (na hora, se já está).
    void vincular(const nucleo::TokenCancelamento& token);

private:
    nucleo::RegistroCancelamento registro_cancelamento_;
};

/// RFC 5626 §4.4.1: o ping CRLFCRLF a cada ~30 s mantém viva a conexão ociosa entre um
/// registro e outro (NATs e a própria central fecham conexões paradas); sem o pong dentro de
/// `espera_pong`, a conexão é dada como falha e fechada.
/// A escrita é limitada: um par que não lê (e, por exemplo, só manda pings, cada um pedindo um
/// pong) não faz a fila crescer sem fim. Passar de `fila_maxima` bytes à espera, ou uma escrita
/// não terminar em `prazo_escrita`, fecha a conexão como falha (ao_encerrar).
struct OpcoesFluxo {
    std::chrono::milliseconds intervalo_keepalive{30000};
    std::chrono::milliseconds espera_pong{10000};
    std::size_t fila_maxima = 1024 * 1024;
    std::chrono::milliseconds prazo_escrita{15000};
};

struct OpcoesTls : OpcoesFluxo {
    /// Nome esperado no certificado (e SNI, quando é um nome); um IP literal é conferido como IP.
    std::string nome_servidor;
    /// Âncoras de confiança além das do sistema (PEM); vazio = só as do sistema.
    std::string arquivo_ancoras;
};

/// Um socket UDP preso a `ip_local` com a porta que o sistema escolher, que fecha quando
/// `token` for cancelado. Sem SO_REUSEADDR: com porta 0, no Linux, dois sockets assim
/// poderiam dividir a porta e roubar respostas um do outro.
nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip> abrir_udp(
    asio::any_io_executor ex, const asio::ip::address& ip_local,
    const nucleo::TokenCancelamento& token = {});

/// Conecta por TCP a `destino` sob `token`: a conexão aberta fecha quando ele for cancelado.
/// Conclui uma vez: conectado ou erro de transporte (também quando o token cancela a meio);
/// retoma no executor de quem chama. Cancelar a espera (um `||` com um prazo) abandona a
/// tentativa e fecha o socket.
asio::awaitable<nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip>> conectar_tcp(
    asio::any_io_executor ex, asio::ip::tcp::endpoint destino, OpcoesFluxo opcoes = {},
    nucleo::TokenCancelamento token = {});

/// Conecta por TCP e faz o handshake TLS de cliente: sem certificado de cliente, cadeia
/// conferida nas âncoras do sistema e nome conferido contra `opcoes.nome_servidor`. Um
/// certificado recusado dá um erro cujo texto diz o problema ("hostname mismatch", ...).
/// Conclusão, executor e cancelamento como conectar_tcp.
asio::awaitable<nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip>> conectar_tls(
    asio::any_io_executor ex, asio::ip::tcp::endpoint destino, OpcoesTls opcoes,
    nucleo::TokenCancelamento token = {});

}  // namespace brivo::sip::pilha
