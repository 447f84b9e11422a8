#include "midia/midia_chamada.hpp"

#include "midia/captura_audio.hpp"
#include "midia/reabertura_audio.hpp"
#include "midia/saida_audio.hpp"
#include "midia/sdp.hpp"
#include "midia/sessao_rtp.hpp"
#include "nucleo/aleatorio.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>


namespace brivo::midia {

namespace {

using AvisoLaco = nucleo::EmissorUnico<nucleo::Resultado<std::weak_ptr<detalhe::SessaoRtp>>>;

// A thread do laço: abre o microfone e o alto-falante (a abertura pode demorar o quanto o
// servidor de som levar, e aqui não ocupa nenhuma thread do runtime), monta a sessão, avisa
// `iniciar_midia` e roda o laço até a mídia da chamada terminar. Os dois ficam num laço de
// áudio servido por esta thread, que já acorda no ritmo dos quadros: nenhuma outra thread
// acorda pelo áudio da chamada. Tudo o que foi aberto aqui sai aqui, antes de a thread acabar;
// só o io_context pode sobrar, com quem ainda o segura (a mídia da chamada).
void executar_laco(std::shared_ptr<asio::io_context> contexto, std::shared_ptr<PlataformaAudio> audio,
                   Dispositivos dispositivos, detalhe::ConfiguracaoSessaoRtp configuracao,
                   nucleo::ReceptorFila<char> dtmf, nucleo::TokenCancelamento token,
                   std::shared_ptr<detalhe::ContadoresSessao> contadores, AvisoLaco aviso) {
    pthread_setname_np(pthread_self(), "midia-chamada");
    audio->pedir_tempo_real();
    {
        auto abertos = detalhe::abrir_dispositivos(*audio, dispositivos);
        if (!abertos) {
            // O socket fecha antes da resposta, como os fluxos que chegaram a abrir.
            configuracao.socket.reset();
            aviso.enviar(nucleo::falha(std::move(abertos.erro())));
        } else {
            configuracao.audio = audio;
            configuracao.dispositivos = std::move(dispositivos);
            auto sessao = std::make_shared<detalhe::SessaoRtp>(std::move(configuracao), std::move(*abertos),
                                                               std::move(dtmf), std::move(contadores));
            sessao->iniciar(token, contexto);
            // Ninguém mais espera: a mídia para logo e o laço solta tudo.
            if (!aviso.enviar(std::weak_ptr(sessao))) token.cancelar();
            sessao.reset();
            contexto->run();
        }
    }
    // Os fluxos e o laço de áudio já saíram: só agora a plataforma pode ir embora.
    audio.reset();
    contexto.reset();
    detalhe::thread_de_chamada_saiu();
}

}  // namespace

MidiaChamada::MidiaChamada(std::string sdp, nucleo::ReceptorVigia<EstadoChamada> estado,
                           nucleo::EmissorIlimitado<char> digitos,
                           nucleo::TokenCancelamento token, bool com_evento, std::uint8_t pt)
    : sdp_local(std::move(sdp)),
      estado_chamada(std::move(estado)),
      dtmf(std::move(digitos)),
      versao_sdp(std::make_shared<std::atomic<std::uint64_t>>(ler_versao_sdp(sdp_local).value_or(1))),
      em_espera(std::make_shared<std::atomic<bool>>(false)),
      cancelamento(std::move(token)),
      sem_envio(std::make_shared<std::atomic<bool>>(false)),
      mudo(std::make_shared<std::atomic<bool>>(false)),
      sem_audio(std::make_shared<std::atomic<bool>>(false)),
      evento_presente(com_evento),
      evento_pt(pt) {}

MidiaChamada::~MidiaChamada() { cancelamento.cancelar(); }

bool aguardar_lacos_de_chamada(std::chrono::milliseconds prazo) { return detalhe::aguardar_threads_de_chamada(prazo); }

std::uint64_t MidiaChamada::proxima_versao_sdp() {
    auto atual = versao_sdp->load();
    std::uint64_t nova;
    do {
        nova = atual == std::numeric_limits<std::uint64_t>::max() ? atual : atual + 1;
    } while (!versao_sdp->compare_exchange_weak(atual, nova));
    return nova;
}

nucleo::Resultado<void> MidiaChamada::atualizar_par(std::string_view sdp_remoto) {
    auto sdp = interpretar_sdp_remoto(sdp_remoto);
    if (!sdp) return nucleo::falha(sdp.erro());
    auto destino = destino_da_midia(*sdp);
    if (!destino) return nucleo::falha(destino.erro());
    // A espera à moda antiga (c=0.0.0.0) não move nada: o áudio fica com o destino que tinha.
    if (destino->address().is_unspecified()) return {};
    // Terminada a mídia, o que é postado fica na fila do laço e sai com ele.
    asio::post(*laco_, [sessao = sessao_, destino = *destino] {
        if (auto s = sessao.lock()) s->mudar_par(destino);
    });
    return {};
}

EstatisticasMidia MidiaChamada::estatisticas() const { return contadores_->ler(); }

asio::awaitable<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> iniciar_midia(
    std::shared_ptr<PlataformaAudio> audio, std::string sdp_local,
    std::shared_ptr<asio::ip::udp::socket> socket, std::string numero, Dispositivos dispositivos,
    std::string sdp_remoto, EsperaServidorSom espera) {
    auto sdp = interpretar_sdp_remoto(sdp_remoto);
    if (!sdp) co_return nucleo::falha(sdp.erro());
    auto destino = destino_da_midia(*sdp);
    if (!destino) co_return nucleo::falha(destino.erro());

    // SSRC, sequência e timestamp iniciais sorteados (RFC 3550 §5.1); sem fonte aleatória, sem mídia.
    std::array<std::uint32_t, 3> sorteio{};
    for (auto& valor : sorteio) {
        auto v = nucleo::sortear_u32();
        if (!v) co_return nucleo::falha(std::move(v.erro()));
        valor = *v;
    }

    // O socket passa para o laço da chamada: o mesmo descritor, agora servido pela thread dela.
    auto contexto = std::make_shared<asio::io_context>(1);
    const auto executor = socket->get_executor();
    std::error_code ec;
    const auto protocolo = socket->local_endpoint(ec).protocol();
    if (ec) co_return nucleo::falha(fmt::format("Não foi possível usar a porta de áudio: {}", ec.message()));
    auto socket_laco = std::make_shared<asio::ip::udp::socket>(*contexto);
    socket_laco->assign(protocolo, socket->release(ec), ec);
    socket.reset();
    if (ec) co_return nucleo::falha(fmt::format("Não foi possível usar a porta de áudio: {}", ec.message()));

    nucleo::TokenCancelamento cancelamento;
    auto [emissor_dtmf, receptor_dtmf] = nucleo::canal_ilimitado<char>();
    auto [emissor_estado, receptor_estado] =
        nucleo::canal_vigia<EstadoChamada>(fase_chamada::EmChamada{numero, 0});
    auto midia = std::shared_ptr<MidiaChamada>(new MidiaChamada(std::move(sdp_local), std::move(receptor_estado),
                                                                std::move(emissor_dtmf), cancelamento,
                                                                sdp->evento_presente, sdp->evento_pt));
    midia->sem_envio->store(sdp->sem_envio, std::memory_order_relaxed);
    auto contadores = std::make_shared<detalhe::ContadoresSessao>();
    midia->laco_ = contexto;
    midia->contadores_ = contadores;

    detalhe::ConfiguracaoSessaoRtp configuracao{
        .socket = std::move(socket_laco),
        .destino = *destino,
        .codec = sdp->codec,
        .evento_pt = sdp->evento_presente ? std::optional(sdp->evento_pt) : std::nullopt,
        .sem_envio = midia->sem_envio,
        .mudo = midia->mudo,
        .em_espera = midia->em_espera,
        .ssrc = sorteio[0],
        .sequencia_inicial = static_cast<std::uint16_t>(sorteio[1]),
        .timestamp_inicial = sorteio[2],
        .espera_servidor_som = espera,
        .sem_audio = midia->sem_audio,
    };
    auto [aviso, espera_aviso] = nucleo::canal_unico<nucleo::Resultado<std::weak_ptr<detalhe::SessaoRtp>>>();
    detalhe::thread_de_chamada_entrou();
    try {
        std::thread(executar_laco, contexto, std::move(audio), std::move(dispositivos), std::move(configuracao),
                    std::move(receptor_dtmf), cancelamento.filho(), std::move(contadores), std::move(aviso))
            .detach();
    } catch (const std::system_error& e) {
        detalhe::thread_de_chamada_saiu();
        co_return nucleo::falha(fmt::format("Não foi possível abrir o áudio: {}", e.what()));
    }
    auto iniciada = co_await espera_aviso.receber();
    if (!iniciada || !*iniciada) {
        // A thread já soltou o que abriu (e termina agora, sem dispositivos).
        co_return nucleo::falha(iniciada ? iniciada->erro() : std::string("Erro interno ao abrir o áudio."));
    }
    midia->sessao_ = **iniciada;
    const auto inicio = std::chrono::steady_clock::now();

    auto relogio = relogio_da_chamada(std::move(numero), inicio, cancelamento.filho(),
                                      std::move(emissor_estado), midia->sem_audio);
    // Num strand: o relógio espera o cancelamento junto com o prazo (duas operações em grupo), e
    // o executor do socket pode ter várias threads.
    asio::co_spawn(asio::make_strand(executor), std::move(relogio), asio::detached);
    co_return midia;
}

}  // namespace brivo::midia
