#pragma once
// A mídia de uma chamada estabelecida: microfone → G.711 → RTP → par, e par → buffer de jitter
// → alto-falante, com mudo, espera, dígitos DTMF como eventos RFC 4733 e o relógio da chamada.
//
// Cada chamada tem um laço de eventos próprio, numa thread só dela (nunca no pool de bloqueio,
// que um chaveiro lento ou um teste de áudio podem ocupar, nem nas threads do runtime, que se
// acordariam umas às outras a cada pacote): nele rodam o envio, a recepção e o tique de 20 ms
// (que serve também o laço de áudio), num strand que é o único dono do socket. O relógio da
// chamada roda no runtime. Todos param quando o token `cancelamento` é cancelado. A thread é dona de
// tudo o que roda nela (o laço, o socket, os fluxos e a conexão com o servidor de som) e
// termina sozinha, soltando tudo, quando a mídia para: ninguém espera por ela.

#include "midia/dispositivos_audio.hpp"
#include "midia/estado_chamada.hpp"
#include "midia/plataforma_audio.hpp"
#include "midia/quadro.hpp"
#include "nucleo/canal.hpp"
#include "nucleo/cancelamento.hpp"
#include "nucleo/resultado.hpp"
#include "nucleo/vigia.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::midia {

namespace detalhe {

class SessaoRtp;

struct ContadoresSessao;

}  // namespace detalhe

/// Contadores da mídia de uma chamada, lidos sem parar nada (valores aproximados).
struct EstatisticasMidia {
    std::uint64_t enviados = 0;         // pacotes RTP que saíram (áudio e eventos)
    std::uint64_t envios_perdidos = 0;  // pacotes que um erro passageiro de envio perdeu
    std::uint64_t recebidos = 0;        // pacotes PCMU/PCMA aceitos no buffer de jitter
    std::uint64_t de_outra_origem = 0;  // datagramas recusados por não virem do IP do par
    std::uint64_t tocados = 0;          // quadros entregues ao alto-falante
    std::uint64_t perdidos = 0, atrasados = 0, duplicados = 0;
    std::uint64_t descartados = 0;      // aceitos que nunca tocam: excesso, aparo, recomeço
    std::uint64_t pendentes_saida = 0;  // amostras esperando o alto-falante, no último tique
    std::uint64_t capturados = 0;       // quadros do microfone que o envio pegou, mandados ou não
    std::uint64_t aparadas_saida = 0;   // amostras (a 8000 Hz) que o aparo da reprodução jogou fora
    std::uint64_t recargas_saida = 0;   // quadros a mais que a reprodução pediu (alto-falante mais rápido)
};

/// Quando o servidor de som cai no meio de uma chamada (parou, reiniciou), ela segue mandando
/// silêncio pelo RTP e tenta abrir o microfone e o alto-falante de novo na hora e a cada
/// `intervalo`; passado `prazo` sem ele voltar, desiste e o estado da chamada leva o aviso
/// `aviso_sem_audio`.
struct EsperaServidorSom {
    std::chrono::milliseconds prazo{30'000};
    std::chrono::milliseconds intervalo{500};
};

/// O handle da mídia de uma chamada, guardado pelo agente SIP (atrás de um shared_ptr) enquanto
/// a chamada existe. Os diálogos SIP da chamada ficam com o agente SIP, que está acima desta
/// camada.
class MidiaChamada {
public:
    MidiaChamada(const MidiaChamada&) = delete;
    MidiaChamada& operator=(const MidiaChamada&) = delete;
    /// Cancela `cancelamento` e volta sem esperar: o laço da chamada para (um dígito em curso
    /// também), solta o socket, o microfone, o alto-falante e a conexão com o servidor de som
    /// na sua própria thread e termina (`aguardar_lacos_de_chamada` espera por isso). O relógio
    /// termina logo depois, no runtime.
    ~MidiaChamada();

    /// O nosso SDP da chamada (a oferta de uma chamada feita, a resposta de uma atendida),
    /// base de todo SDP seguinte.
    std::string sdp_local;
    /// em_chamada{numero, segundos} enquanto roda; encerrada{"Chamada encerrada", N} no fim.
    nucleo::ReceptorVigia<EstadoChamada> estado_chamada;
    /// Dígitos a mandar como eventos; fecha quando o envio termina.
    nucleo::EmissorIlimitado<char> dtmf;
    std::shared_ptr<std::atomic<std::uint64_t>> versao_sdp;
    /// Em espera por nós: o envio manda silêncio e o recebido é jogado fora.
    std::shared_ptr<std::atomic<bool>> em_espera;
    nucleo::TokenCancelamento cancelamento;
    /// O par não quer receber (a=sendonly/inactive na última oferta ou resposta dele): nada sai,
    /// nem silêncio. A recepção segue.
    std::shared_ptr<std::atomic<bool>> sem_envio;
    /// O microfone mudo: o envio manda silêncio.
    std::shared_ptr<std::atomic<bool>> mudo;
    /// O servidor de som caiu e não voltou no prazo: a chamada segue sem áudio.
    std::shared_ptr<std::atomic<bool>> sem_audio;
    bool evento_presente = false;
    std::uint8_t evento_pt = 0;

    /// A próxima versão do nosso SDP: +1, parando no maior valor de 64 bits.
    std::uint64_t proxima_versao_sdp();

    /// O SDP do par num re-INVITE: quando ele move a mídia para outro endereço, o envio passa
    /// a ir para lá e só esse IP é aceito na recepção. Codec, eventos e direção não mudam, e
    /// c=0.0.0.0 (a espera da RFC 2543) não move nada.
    /// Falha com as frases de `iniciar_midia` sobre o SDP e o endereço; então nada muda.
    nucleo::Resultado<void> atualizar_par(std::string_view sdp_remoto);

    EstatisticasMidia estatisticas() const;

private:
    friend asio::awaitable<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> iniciar_midia(
        std::shared_ptr<PlataformaAudio>, std::string, std::shared_ptr<asio::ip::udp::socket>,
        std::string, Dispositivos, std::string, EsperaServidorSom);

    MidiaChamada(std::string sdp_local, nucleo::ReceptorVigia<EstadoChamada> estado_chamada,
                 nucleo::EmissorIlimitado<char> dtmf, nucleo::TokenCancelamento cancelamento,
                 bool evento_presente, std::uint8_t evento_pt);

    /// O laço da chamada, dividido com a thread dele: vivo enquanto um dos dois o segurar, para
    /// `atualizar_par` postar nele mesmo depois de a thread acabar (o que fica na fila sai com ele).
    std::shared_ptr<asio::io_context> laco_;
    /// A sessão é só do laço (as corrotinas a seguram); daqui, só se posta para ela.
    std::weak_ptr<detalhe::SessaoRtp> sessao_;
    std::shared_ptr<const detalhe::ContadoresSessao> contadores_;
};

/// Espera até `prazo` que toda thread de mídia de chamada tenha terminado (cada uma termina
/// sozinha depois de cancelada); chamado no fim do processo antes de fechar a biblioteca de
/// áudio, e pelos testes que conferem que tudo foi solto. false no prazo vencido.
bool aguardar_lacos_de_chamada(std::chrono::milliseconds prazo);

/// Começa a mídia de uma chamada com oferta e resposta acertadas. Lê o SDP do par, passa o
/// socket para o laço da chamada, abre o microfone e depois o alto-falante (na thread desse
/// laço, que segue viva) e lança nela envio, recepção e tique; o relógio
/// da chamada vai para o executor em que o socket estava.
///
/// Conclui uma vez: com a mídia rodando, ou com a frase da primeira falha — as do SDP
/// (`interpretar_sdp_remoto`), a de `destino_da_midia` (IPv6, nome, multicast ou broadcast em
/// vez de um IPv4 de um destino só) e as de abrir microfone e saída de áudio. Com c=0.0.0.0 a
/// chamada começa sem enviar nada, até um re-INVITE dar um endereço. Na falha, nada fica
/// rodando e o socket, o microfone e o alto-falante são soltos. Retoma no executor de quem
/// aguarda. Cancelar a espera não espera os dispositivos: a thread da chamada, ao ver que
/// ninguém mais espera, para e solta tudo sozinha. Depois de aberta, a mídia sobrevive a uma
/// queda do servidor de som como `espera` diz.
asio::awaitable<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> iniciar_midia(
    std::shared_ptr<PlataformaAudio> audio, std::string sdp_local,
    std::shared_ptr<asio::ip::udp::socket> socket, std::string numero, Dispositivos dispositivos,
    std::string sdp_remoto, EsperaServidorSom espera = {});

}  // namespace brivo::midia
