#pragma once
// Interno da mídia da chamada (incluído só por midia_chamada.cpp e sessao_rtp.cpp): o dono do
// socket RTP. Envio, recepção e tique de 20 ms são três corrotinas num strand só, no laço da
// própria chamada: o socket nunca vê duas operações começarem ao mesmo tempo (o Asio não
// permite), e o buffer de jitter, dividido entre a recepção e o tique, não precisa de trava. O
// microfone e o alto-falante andam num laço de áudio servido por essa mesma thread, que só o
// tique abastece: uma volta da libpulse por quadro, com a captura e a reprodução juntas (cada
// acordada a mais custaria o epoll, o timer e as mensagens ao servidor de som). O tique passa ao
// envio o que a captura juntou, e o fim dos quadros da captura é posto logo antes do tique para
// eles não esperarem por ele.
//
// Quando o servidor de som cai no meio da chamada, o tique solta os dois e o laço de áudio e
// passa a mandar um quadro de silêncio por tique (o par e os NATs seguem vendo o fluxo), enquanto
// uma thread à parte (ReaberturaAudio) os abre de novo; o tique os pega de volta quando ela
// conseguir. Se o servidor não volta no prazo, a chamada segue em silêncio com o aviso ligado.

#include "midia/captura_audio.hpp"
#include "midia/envio_rtp.hpp"
#include "midia/g711.hpp"
#include "midia/midia_chamada.hpp"
#include "midia/reabertura_audio.hpp"
#include "midia/quadro.hpp"
#include "midia/recepcao_rtp.hpp"
#include "midia/saida_audio.hpp"
#include "nucleo/canal.hpp"
#include "nucleo/cancelamento.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace brivo::midia::detalhe {

struct ConfiguracaoSessaoRtp {
    std::shared_ptr<asio::ip::udp::socket> socket;
    asio::ip::udp::endpoint destino;
    CodecG711 codec = CodecG711::Pcmu;
    std::optional<std::uint8_t> evento_pt;  // vazio: o par não negociou eventos
    /// O par não quer o nosso áudio (a=sendonly/inactive); um re-INVITE dele pode mudar isso.
    std::shared_ptr<std::atomic<bool>> sem_envio;
    std::shared_ptr<std::atomic<bool>> mudo;
    std::shared_ptr<std::atomic<bool>> em_espera;
    /// Sorteados por quem monta a sessão: SSRC, primeiro número de sequência e timestamp.
    std::uint32_t ssrc = 0;
    std::uint16_t sequencia_inicial = 0;
    std::uint32_t timestamp_inicial = 0;
    /// Para abrir o microfone e o alto-falante de novo quando o servidor de som cai, e o aviso
    /// ligado quando ele não volta.
    EsperaServidorSom espera_servidor_som = {};
    std::shared_ptr<std::atomic<bool>> sem_audio = {};
    std::shared_ptr<PlataformaAudio> audio = {};
    Dispositivos dispositivos = {};
};

/// Espelhos dos contadores da sessão para quem olha de fora do strand (a mídia da chamada,
/// testes, medições). Divididos com a mídia da chamada, que pode sobreviver à sessão.
struct ContadoresSessao {
    std::atomic<std::uint64_t> enviados{0}, envios_perdidos{0}, recebidos{0}, de_outra_origem{0}, tocados{0},
        perdidos{0}, atrasados{0}, duplicados{0}, descartados{0}, pendentes_saida{0}, capturados{0},
        aparadas_saida{0}, recargas_saida{0};

    EstatisticasMidia ler() const;
};

class SessaoRtp : public std::enable_shared_from_this<SessaoRtp> {
public:
    /// O socket e o strand ficam no executor do socket: o do laço da chamada, que serve também
    /// `laco_audio`, onde a captura e o reprodutor andam.
    SessaoRtp(ConfiguracaoSessaoRtp configuracao, DispositivosAbertos dispositivos, nucleo::ReceptorFila<char> dtmf,
              std::shared_ptr<ContadoresSessao> contadores);

    /// Lança as corrotinas no strand e liga o cancelamento: quando `token` é cancelado,
    /// o strand para tudo (o dígito em curso também) e as corrotinas terminam; a última a
    /// terminar fecha o socket e solta o microfone, o alto-falante e o laço de áudio (a conexão
    /// com o servidor de som), mesmo que alguém ainda segure a mídia da chamada. `contexto` é o
    /// laço da chamada: o aviso do cancelamento, que roda em qualquer thread, o segura enquanto
    /// posta nele.
    void iniciar(const nucleo::TokenCancelamento& token, std::shared_ptr<asio::io_context> contexto);

    /// No laço da chamada. Um re-INVITE moveu a mídia do par: novo destino e novo IP aceito na
    /// recepção.
    void mudar_par(const asio::ip::udp::endpoint& destino);

private:
    SessaoRtp(ConfiguracaoSessaoRtp configuracao, DispositivosAbertos dispositivos,
              std::pair<nucleo::EmissorLimitado<Quadro>, nucleo::ReceptorFila<Quadro>> fila_envio,
              nucleo::ReceptorFila<char> dtmf, std::shared_ptr<ContadoresSessao> contadores);

    asio::awaitable<void> enviar();
    asio::awaitable<void> receber();
    asio::awaitable<void> tocar();
    void passar_quadros();
    /// Depois de passar os quadros num tique: põe o fim dos quadros da captura logo antes do
    /// tique, para eles não esperarem por ele.
    void alinhar_captura();
    /// No começo de cada tique: solta os dispositivos de um laço perdido e começa a reabertura;
    /// pega os que ela abriu; liga o aviso quando ela desistiu.
    void acompanhar_servidor_som();
    /// Sem microfone (o servidor de som caiu): um quadro de silêncio para o envio, no lugar do
    /// que a captura mandaria.
    void passar_silencio();
    /// Fecha a fila do envio (para o envio saber) e solta a captura, o que para o microfone.
    void soltar_captura();
    /// Manda um pacote sem esperar. false só quando o socket morreu: um erro passageiro
    /// (ENETUNREACH, ENOBUFS numa troca de rede Wi-Fi) perde só este pacote.
    bool mandar(std::span<const std::uint8_t> pacote);
    /// Os 13 eventos de um dígito, um a cada 20 ms. false quando o envio deve terminar
    /// (socket morto ou cancelamento no meio do dígito).
    asio::awaitable<bool> mandar_eventos(const std::array<EventoTelefone, pacotes_por_digito>& eventos);
    void encerrar_envio();
    void parar();
    /// Uma corrotina da sessão acabou; a última solta socket, captura, reprodutor e laço de áudio.
    void terminou();

    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<asio::ip::udp::socket> socket_;
    asio::ip::udp::endpoint destino_;
    std::shared_ptr<std::atomic<bool>> sem_envio_;
    std::shared_ptr<std::atomic<bool>> mudo_;
    std::shared_ptr<std::atomic<bool>> em_espera_;
    std::optional<Captura> captura_;
    nucleo::EmissorLimitado<Quadro> para_envio_;
    nucleo::ReceptorFila<Quadro> quadros_;
    nucleo::ReceptorFila<char> dtmf_;
    std::optional<Reprodutor> reprodutor_;
    /// O laço em que a captura e o reprodutor andam, servido por esta thread. Os três ficam
    /// vazios enquanto o servidor de som está fora.
    std::shared_ptr<LacoAudio> laco_audio_;
    EsperaServidorSom espera_servidor_som_;
    std::shared_ptr<std::atomic<bool>> sem_audio_;
    std::shared_ptr<PlataformaAudio> audio_;
    Dispositivos dispositivos_;
    /// A reabertura em curso, depois de o servidor de som cair.
    std::shared_ptr<ReaberturaAudio> reabertura_;
    EnvioRtp envio_;
    RecepcaoRtp recepcao_;
    std::array<std::uint8_t, 2048> recebido_{};
    asio::steady_timer pausa_;
    asio::steady_timer tique_;
    bool parado_ = false;
    /// Corrotinas da sessão ainda rodando (só no strand).
    int correndo_ = 0;
    bool recepcao_encerrada_ = false;
    /// O pré-buffer se completou com um pacote: o próximo tique vem já e a grade recomeça dele.
    bool realinhar_tique_ = false;
    bool captura_alinhada_ = false;
    int tiques_captura_ = 0;
    std::size_t maior_pedaco_captura_ = 0;
    std::size_t sobra_minima_captura_ = amostras_por_quadro;
    nucleo::RegistroCancelamento registro_;
    std::shared_ptr<ContadoresSessao> contadores_;
};

}  // namespace brivo::midia::detalhe
