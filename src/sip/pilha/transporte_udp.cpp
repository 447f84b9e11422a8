// O transporte UDP: um socket só, um datagrama por mensagem.
#include "sip/pilha/transporte.hpp"

#include "diagnostico/log.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace brivo::sip::pilha {

std::string escrever_ip_porta(const asio::ip::address& ip, std::uint16_t porta) {
    if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(porta);
    return ip.to_string() + ":" + std::to_string(porta);
}

std::string exibir(const EnderecoTransporte& e) {
    return std::string(nome_protocolo(e.protocolo)) + " " + escrever_ip_porta(e.ip, e.porta);
}

void Transporte::vincular(const nucleo::TokenCancelamento& token) {
    registro_cancelamento_ = token.ao_cancelar([fraco = weak_from_this()] {
        if (auto t = fraco.lock()) t->fechar();
    });
}

namespace {

// Espaço para o maior datagrama (64 KiB), mapeado à parte e não no heap: das páginas, só as que
// um datagrama alcança viram memória do processo. A primeira, que as mensagens comuns usam, é
// tocada já na criação, e a leitura do primeiro datagrama não espera uma falta de página.
class BufferDatagrama {
public:
    static constexpr std::size_t tamanho = 65536;

    BufferDatagrama() {
        void* p = ::mmap(nullptr, tamanho, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        dados_ = static_cast<char*>(p);
        dados_[0] = 0;
    }
    ~BufferDatagrama() { ::munmap(dados_, tamanho); }
    BufferDatagrama(const BufferDatagrama&) = delete;
    BufferDatagrama& operator=(const BufferDatagrama&) = delete;

    char* dados() const { return dados_; }

private:
    char* dados_;
};

class TransporteUdp final : public Transporte {
public:
    TransporteUdp(asio::strand<asio::any_io_executor> strand, asio::ip::udp::socket s)
        : strand_(std::move(strand)), socket_(std::move(s)) {
        auto ep = socket_.local_endpoint();
        local_ = {Protocolo::udp, ep.address(), ep.port()};
    }

    EnderecoTransporte local() const override { return local_; }
    std::optional<EnderecoTransporte> remoto() const override { return std::nullopt; }

    void iniciar(ReceptorTransporte receptor) override {
        asio::post(strand_, [self = std::static_pointer_cast<TransporteUdp>(shared_from_this()),
                             r = std::move(receptor)]() mutable {
            self->receptor_ = std::move(r);
            self->ler();
        });
    }

    // Na thread do runtime, com o strand livre, o envio sai na hora, sem mais uma volta pela fila
    // (e pelo epoll) entre a mensagem pronta e o sendto. A conclusão sempre vai para a fila.
    void enviar(std::string bytes, const EnderecoTransporte& destino) override {
        asio::dispatch(strand_, [self = std::static_pointer_cast<TransporteUdp>(shared_from_this()),
                                 b = std::make_shared<std::string>(std::move(bytes)), destino] {
            if (!self->socket_.is_open()) return;
            self->socket_.async_send_to(
                asio::buffer(*b), asio::ip::udp::endpoint(destino.ip, destino.porta),
                [self, b, destino](std::error_code ec, std::size_t) {
                    if (ec && ec != asio::error::operation_aborted)
                        LOG_WARN("pilha_sip", "[sip] envio UDP para {} falhou: {}",
                                 escrever_ip_porta(destino.ip, destino.porta), ec.message());
                });
        });
    }

    void fechar() override {
        asio::post(strand_, [self = std::static_pointer_cast<TransporteUdp>(shared_from_this())] {
            self->encerrar(erro_generico("transporte fechado"));
        });
    }

private:
    void ler() {
        auto self = std::static_pointer_cast<TransporteUdp>(shared_from_this());
        socket_.async_receive_from(
            asio::buffer(buffer_.dados(), BufferDatagrama::tamanho), origem_, [self](std::error_code ec, std::size_t n) {
                if (ec) {
                    // ICMP "port unreachable" de um envio anterior aparece aqui no Linux; não
                    // encerra o socket, que continua servindo.
                    if (ec == asio::error::connection_refused) return self->ler();
                    self->encerrar({TipoErroSip::transporte, ec.message(), exibir(self->local_)});
                    return;
                }
                if (self->receptor_.ao_receber)
                    self->receptor_.ao_receber(
                        std::string(self->buffer_.dados(), n),
                        {Protocolo::udp, self->origem_.address(), self->origem_.port()});
                self->ler();
            });
    }

    void encerrar(ErroSip motivo) {
        if (encerrado_) return;
        encerrado_ = true;
        std::error_code ignorado;
        socket_.close(ignorado);
        if (receptor_.ao_encerrar) receptor_.ao_encerrar(std::move(motivo));
        receptor_ = {};
    }

    asio::strand<asio::any_io_executor> strand_;
    asio::ip::udp::socket socket_;
    EnderecoTransporte local_;
    ReceptorTransporte receptor_;
    BufferDatagrama buffer_;
    asio::ip::udp::endpoint origem_;
    bool encerrado_ = false;
};

}  // namespace

nucleo::Resultado<std::shared_ptr<Transporte>, ErroSip> abrir_udp(
    asio::any_io_executor ex, const asio::ip::address& ip_local,
    const nucleo::TokenCancelamento& token) {
    std::error_code ec;
    auto strand = asio::make_strand(ex);
    asio::ip::udp::socket s(strand);
    auto protocolo = ip_local.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
    s.open(protocolo, ec);
    if (!ec) s.non_blocking(true, ec);
    if (!ec) s.bind({ip_local, 0}, ec);
    if (ec)
        return nucleo::falha(ErroSip{TipoErroSip::transporte, ec.message(),
                                     "UDP " + escrever_ip_porta(ip_local, 0)});
    std::shared_ptr<Transporte> t = std::make_shared<TransporteUdp>(strand, std::move(s));
    t->vincular(token);
    return t;
}

}  // namespace brivo::sip::pilha
