// Conexões TCP e TLS abertas por este cliente: leitura enquadrada por Content-Length, fila de
// escrita limitada e com prazo, ping CRLFCRLF periódico com espera do pong e pong aos pings da
// central (RFC 5626 §4.4.1).
#include "sip/pilha/enquadrador.hpp"
#include "sip/pilha/openssl_tardio.hpp"
#include "sip/pilha/transporte.hpp"

#include "diagnostico/log.hpp"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <fmt/format.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>

namespace brivo::sip::pilha {

namespace {

using asio::ip::tcp;
using asio::experimental::as_tuple;

template <class Fluxo>
class ConexaoFluxo final : public Transporte {
public:
    ConexaoFluxo(asio::strand<asio::any_io_executor> strand, Fluxo fluxo, Protocolo protocolo,
                 OpcoesFluxo opcoes, std::shared_ptr<asio::ssl::context> ctx = nullptr)
        : strand_(std::move(strand)),
          ctx_(std::move(ctx)),
          fluxo_(std::move(fluxo)),
          opcoes_(opcoes),
          keepalive_(strand_),
          prazo_pong_(strand_),
          prazo_escrita_(strand_) {
        auto& s = camada_tcp();
        auto l = s.local_endpoint();
        auto r = s.remote_endpoint();
        local_ = {protocolo, l.address(), l.port()};
        remoto_ = {protocolo, r.address(), r.port()};
    }

    EnderecoTransporte local() const override { return local_; }
    std::optional<EnderecoTransporte> remoto() const override { return remoto_; }

    void iniciar(ReceptorTransporte receptor) override {
        asio::post(strand_, [self = eu(), r = std::move(receptor)]() mutable {
            self->receptor_ = std::move(r);
            self->ler();
            self->armar_keepalive();
        });
    }

    void enviar(std::string bytes, const EnderecoTransporte&) override {
        asio::post(strand_, [self = eu(), b = std::move(bytes)]() mutable {
            self->enfileirar(std::move(b));
        });
    }

    void fechar() override {
        asio::post(strand_, [self = eu()] { self->encerrar(erro_generico("transporte fechado")); });
    }

private:
    std::shared_ptr<ConexaoFluxo> eu() {
        return std::static_pointer_cast<ConexaoFluxo>(shared_from_this());
    }

    tcp::socket& camada_tcp() {
        if constexpr (std::is_same_v<Fluxo, tcp::socket>)
            return fluxo_;
        else
            return fluxo_.next_layer();
    }

    void ler() {
        fluxo_.async_read_some(asio::buffer(buffer_), [self = eu()](std::error_code ec, std::size_t n) {
            if (ec) {
                auto texto = ec == asio::error::eof ? std::string("conexão encerrada pela central")
                                                    : ec.message();
                self->encerrar({TipoErroSip::transporte, texto, exibir(self->remoto_)});
                return;
            }
            self->enquadrador_.alimentar(std::string_view(self->buffer_.data(), n));
            if (!self->consumir()) return;
            self->ler();
        });
    }

    /// Entrega o que o enquadrador já separou; false quando o fluxo ficou sem fronteira.
    bool consumir() {
        for (;;) {
            auto item = enquadrador_.proximo();
            if (!item.ok()) {
                encerrar({TipoErroSip::transporte, std::string(descrever(item.erro())),
                          exibir(remoto_)});
                return false;
            }
            if (std::holds_alternative<FaltamBytes>(*item)) return true;
            if (std::holds_alternative<KeepAlivePing>(*item)) {
                enfileirar("\r\n");
            } else if (std::holds_alternative<KeepAlivePong>(*item)) {
                aguardando_pong_ = false;
                prazo_pong_.cancel();
            } else if (auto* q = std::get_if<QuadroMensagem>(&*item)) {
                if (receptor_.ao_receber) receptor_.ao_receber(std::string(q->bruto), remoto_);
                if (encerrado_) return false;
            }
        }
    }

    /// O que chega durante uma escrita se junta num buffer só (um pong são 2 bytes: nada de um
    /// objeto por pong); esse buffer tem teto.
    void enfileirar(std::string_view bytes) {
        if (encerrado_) return;
        if (pendente_.size() + bytes.size() > opcoes_.fila_maxima) {
            encerrar(falha_fluxo(fmt::format("fila de escrita cheia: mais de {} bytes sem o outro lado ler",
                                             opcoes_.fila_maxima)));
            return;
        }
        pendente_ += bytes;
        if (!em_escrita_) escrever();
    }

    void escrever() {
        escrevendo_.swap(pendente_);
        pendente_.clear();
        em_escrita_ = true;
        auto geracao = ++geracao_escrita_;
        if (opcoes_.prazo_escrita.count() > 0) {
            prazo_escrita_.expires_after(opcoes_.prazo_escrita);
            prazo_escrita_.async_wait([self = eu(), geracao](std::error_code ec) {
                if (ec || self->encerrado_ || !self->em_escrita_ || geracao != self->geracao_escrita_) return;
                self->encerrar(self->falha_fluxo(
                    fmt::format("escrita sem conclusão em {} ms", self->opcoes_.prazo_escrita.count())));
            });
        }
        asio::async_write(fluxo_, asio::buffer(escrevendo_),
                          [self = eu()](std::error_code ec, std::size_t) {
                              self->em_escrita_ = false;
                              self->prazo_escrita_.cancel();
                              // Uma escrita que termina depois de encerrar() (mesmo com
                              // sucesso) só solta o buffer que estava em uso.
                              if (ec || self->encerrado_) {
                                  self->encerrar(self->falha_fluxo(ec.message()));
                                  std::string().swap(self->escrevendo_);
                                  return;
                              }
                              if (!self->pendente_.empty()) self->escrever();
                          });
    }

    void armar_keepalive() {
        if (opcoes_.intervalo_keepalive.count() <= 0 || encerrado_) return;
        keepalive_.expires_after(opcoes_.intervalo_keepalive);
        keepalive_.async_wait([self = eu()](std::error_code ec) {
            if (ec || self->encerrado_) return;
            self->enfileirar("\r\n\r\n");
            self->esperar_pong();
            self->armar_keepalive();
        });
    }

    /// RFC 5626 §4.4.1: sem pong depois do ping, o fluxo falhou. Um ping novo enquanto se
    /// espera não adia o prazo do primeiro.
    void esperar_pong() {
        if (encerrado_ || aguardando_pong_ || opcoes_.espera_pong.count() <= 0) return;
        aguardando_pong_ = true;
        auto geracao = ++geracao_pong_;
        prazo_pong_.expires_after(opcoes_.espera_pong);
        prazo_pong_.async_wait([self = eu(), geracao](std::error_code ec) {
            if (ec || self->encerrado_ || !self->aguardando_pong_ || geracao != self->geracao_pong_) return;
            self->encerrar(self->falha_fluxo(
                fmt::format("sem pong do keep-alive em {} ms", self->opcoes_.espera_pong.count())));
        });
    }

    ErroSip falha_fluxo(std::string texto) const {
        return {TipoErroSip::transporte, std::move(texto), exibir(remoto_)};
    }

    void encerrar(ErroSip motivo) {
        if (encerrado_) return;
        encerrado_ = true;
        keepalive_.cancel();
        prazo_pong_.cancel();
        prazo_escrita_.cancel();
        std::error_code ignorado;
        camada_tcp().shutdown(tcp::socket::shutdown_both, ignorado);
        camada_tcp().close(ignorado);
        // O buffer da escrita em curso fica até o handler dela; o que esperava sai já.
        std::string().swap(pendente_);
        if (receptor_.ao_encerrar) receptor_.ao_encerrar(std::move(motivo));
        receptor_ = {};
    }

    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<asio::ssl::context> ctx_;  // vive tanto quanto o fluxo TLS que o usa
    Fluxo fluxo_;
    OpcoesFluxo opcoes_;
    asio::steady_timer keepalive_;
    asio::steady_timer prazo_pong_;
    asio::steady_timer prazo_escrita_;
    EnderecoTransporte local_, remoto_;
    ReceptorTransporte receptor_;
    Enquadrador enquadrador_;
    std::array<char, 16384> buffer_{};
    std::string escrevendo_;  // o buffer da escrita em curso
    std::string pendente_;    // o que chegou durante ela
    bool em_escrita_ = false;
    bool aguardando_pong_ = false;
    std::uint64_t geracao_escrita_ = 0;
    std::uint64_t geracao_pong_ = 0;
    bool encerrado_ = false;
};

ErroSip erro_conexao(const std::string& texto, Protocolo p, const tcp::endpoint& destino) {
    return {TipoErroSip::transporte, texto, exibir({p, destino.address(), destino.port()})};
}

/// Conecta o socket TCP (já no strand). Cancelar fecha o socket: o async_connect termina
/// com operation_aborted.
asio::awaitable<std::error_code> conectar_socket(tcp::socket& s, const tcp::endpoint& destino) {
    auto [ec] = co_await s.async_connect(destino, as_tuple(asio::use_awaitable));
    co_return ec;
}

/// conectar_socket sob o token: cancelado, conclui com operation_aborted.
asio::awaitable<std::error_code> conectar_sob(const nucleo::TokenCancelamento& token, tcp::socket& s,
                                              const tcp::endpoint& destino) {
    auto r = co_await nucleo::ate_cancelar(token, conectar_socket(s, destino));
    co_return r ? *r : std::error_code(asio::error::operation_aborted);
}

/// O texto de uma falha do handshake: o motivo da verificação do certificado, quando foi ela.
std::string texto_falha_tls(SSL* ssl, const std::error_code& ec) {
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) {
        std::string texto = "certificado recusado: ";
        texto += X509_verify_cert_error_string(v);
        return texto;
    }
    return ec.message();
}

}  // namespace

asio::awaitable<nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip>> conectar_tcp(
    asio::any_io_executor ex, tcp::endpoint destino, OpcoesFluxo opcoes,
    nucleo::TokenCancelamento token) {
    auto strand = asio::make_strand(ex);
    tcp::socket s(strand);
    auto ec = co_await conectar_sob(token, s, destino);
    if (ec) co_return nucleo::falha(erro_conexao(ec.message(), Protocolo::tcp, destino));
    s.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Transporte> t = std::make_shared<ConexaoFluxo<tcp::socket>>(
        strand, std::move(s), Protocolo::tcp, opcoes);
    t->vincular(token);
    co_return t;
}

asio::awaitable<nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip>> conectar_tls(
    asio::any_io_executor ex, tcp::endpoint destino, OpcoesTls opcoes,
    nucleo::TokenCancelamento token) {
    using FluxoTls = asio::ssl::stream<tcp::socket>;
    // Sem a libssl o contexto do Asio lançaria exceção: a falha vira uma conexão que não abriu.
    if (!carregar_openssl())
        co_return nucleo::falha(erro_conexao("a biblioteca TLS não abriu", Protocolo::tls, destino));
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code ec;
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    ctx->set_default_verify_paths(ec);
    if (!opcoes.arquivo_ancoras.empty()) ctx->load_verify_file(opcoes.arquivo_ancoras, ec);
    if (ec)
        co_return nucleo::falha(erro_conexao("âncoras de confiança: " + ec.message(),
                                             Protocolo::tls, destino));
    ctx->set_verify_mode(asio::ssl::verify_peer);

    auto strand = asio::make_strand(ex);
    FluxoTls fluxo(strand, *ctx);
    SSL* ssl = fluxo.native_handle();
    // Sem nome, o certificado ainda precisa valer para o endereço conectado: nunca se aceita
    // um certificado só porque a cadeia é boa.
    auto nome = opcoes.nome_servidor.empty() ? destino.address().to_string() : opcoes.nome_servidor;
    (void)asio::ip::make_address(nome, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (!ec) {
        // Um IP literal não vai no SNI (RFC 6066 §3) e é conferido contra os iPAddress do SAN.
        X509_VERIFY_PARAM_set1_ip_asc(param, nome.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, nome.c_str(), 0);
        SSL_set_tlsext_host_name(ssl, nome.c_str());
    }

    ec = co_await conectar_sob(token, fluxo.next_layer(), destino);
    if (ec) co_return nucleo::falha(erro_conexao(ec.message(), Protocolo::tls, destino));
    fluxo.next_layer().set_option(tcp::no_delay(true), ec);
    auto handshake = [&]() -> asio::awaitable<std::error_code> {
        auto [e] = co_await fluxo.async_handshake(asio::ssl::stream_base::client,
                                                  as_tuple(asio::use_awaitable));
        co_return e;
    };
    auto ec_hs = co_await nucleo::ate_cancelar(token, handshake());
    if (!ec_hs) co_return nucleo::falha(erro_conexao("conexão cancelada", Protocolo::tls, destino));
    if (*ec_hs)
        co_return nucleo::falha(erro_conexao(texto_falha_tls(ssl, *ec_hs), Protocolo::tls, destino));
    std::shared_ptr<Transporte> t = std::make_shared<ConexaoFluxo<FluxoTls>>(
        strand, std::move(fluxo), Protocolo::tls, opcoes, ctx);
    t->vincular(token);
    co_return t;
}

}  // namespace brivo::sip::pilha
