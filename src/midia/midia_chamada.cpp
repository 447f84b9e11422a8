#include "midia/midia_chamada.hpp"

#include "midia/captura_audio.hpp"
#include "midia/saida_audio.hpp"
#include "midia/sdp.hpp"
#include "midia/sessao_rtp.hpp"
#include "nucleo/aleatorio.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <pthread.h>
#include <thread>


namespace brivo::midia {

namespace {

/// O microfone e o alto-falante abertos pela thread do laço, para `iniciar_midia`, e o laço de
/// áudio em que os dois andam (nenhum quando a plataforma não tem).
struct DispositivosAbertos {
    std::shared_ptr<LacoAudio> laco;
    Captura captura;
    Reprodutor reprodutor;
};

// A thread do laço: abre o microfone e o alto-falante (a abertura pode demorar o quanto o
// servidor de som levar, e aqui não ocupa nenhuma thread do runtime), entrega-os a
// `iniciar_midia` e roda o laço até a mídia da chamada terminar. Os dois ficam num laço de
// áudio servido por esta thread, que já acorda no ritmo dos quadros: nenhuma outra thread
// acorda pelo áudio da chamada.
void executar_laco(std::shared_ptr<PlataformaAudio> audio, Dispositivos dispositivos,
                   nucleo::EmissorUnico<nucleo::Resultado<DispositivosAbertos>> aviso,
                   asio::io_context& contexto) {
    pthread_setname_np(pthread_self(), "midia-chamada");
    audio->pedir_tempo_real();
    {
        auto laco = audio->criar_laco();
        auto captura = abrir_captura_audio(*audio, dispositivos.microfone, laco.get());
        if (!captura) {
            aviso.enviar(nucleo::falha(captura.erro()));
            return;
        }
        auto saida = abrir_saida_audio(*audio, dispositivos.alto_falante, atraso_maximo_saida, laco.get());
        if (!saida) {
            { Captura solta = std::move(*captura); }  // o microfone fecha antes da resposta
            aviso.enviar(nucleo::falha(saida.erro()));
            return;
        }
        // Ninguém mais espera: solta tudo.
        if (!aviso.enviar(DispositivosAbertos{std::move(laco), std::move(*captura), std::move(*saida)})) return;
    }
    contexto.run();
}

}  // namespace

namespace detalhe {

/// O laço de eventos de uma chamada e a sua thread. A thread roda enquanto houver trabalho
/// (as corrotinas da sessão) ou a guarda existir; o destrutor solta a guarda e junta a thread.
/// Nada que roda no laço guarda a `MidiaChamada`, então o destrutor nunca roda nessa thread.
struct LacoChamada {
    LacoChamada() = default;
    LacoChamada(const LacoChamada&) = delete;
    LacoChamada& operator=(const LacoChamada&) = delete;
    ~LacoChamada() {
        guarda.reset();
        if (thread.joinable()) thread.join();
    }

    asio::io_context contexto{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guarda{contexto.get_executor()};
    std::thread thread;
};

}  // namespace detalhe

MidiaChamada::MidiaChamada(std::string sdp, nucleo::ReceptorVigia<EstadoChamada> estado,
                           nucleo::EmissorIlimitado<char> digitos,
                           nucleo::TokenCancelamento token, bool com_evento, std::uint8_t pt,
                           std::unique_ptr<detalhe::LacoChamada> laco)
    : sdp_local(std::move(sdp)),
      estado_chamada(std::move(estado)),
      dtmf(std::move(digitos)),
      versao_sdp(std::make_shared<std::atomic<std::uint64_t>>(ler_versao_sdp(sdp_local).value_or(1))),
      em_espera(std::make_shared<std::atomic<bool>>(false)),
      cancelamento(std::move(token)),
      sem_envio(std::make_shared<std::atomic<bool>>(false)),
      mudo(std::make_shared<std::atomic<bool>>(false)),
      evento_presente(com_evento),
      evento_pt(pt),
      laco_(std::move(laco)) {}

MidiaChamada::~MidiaChamada() {
    cancelamento.cancelar();
    // A sessão é do laço: sai com as corrotinas, antes do io_context que tem o socket.
    sessao_.reset();
    laco_.reset();
}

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
    if (sessao_) sessao_->mudar_par(*destino);
    return {};
}

EstatisticasMidia MidiaChamada::estatisticas() const {
    return sessao_ ? sessao_->estatisticas() : EstatisticasMidia{};
}

asio::awaitable<nucleo::Resultado<std::shared_ptr<MidiaChamada>>> iniciar_midia(
    std::shared_ptr<PlataformaAudio> audio, std::string sdp_local,
    std::shared_ptr<asio::ip::udp::socket> socket, std::string numero, Dispositivos dispositivos,
    std::string sdp_remoto) {
    auto sdp = interpretar_sdp_remoto(sdp_remoto);
    if (!sdp) co_return nucleo::falha(sdp.erro());
    auto destino = destino_da_midia(*sdp);
    if (!destino) co_return nucleo::falha(destino.erro());

    nucleo::TokenCancelamento cancelamento;
    auto [aviso, espera_aviso] = nucleo::canal_unico<nucleo::Resultado<DispositivosAbertos>>();
    auto laco = std::make_unique<detalhe::LacoChamada>();
    laco->thread = std::thread(executar_laco, std::move(audio), std::move(dispositivos), std::move(aviso),
                               std::ref(laco->contexto));
    auto abertos = co_await espera_aviso.receber();
    if (!abertos || !*abertos) {
        // A thread já terminou (ou termina agora, sem dispositivos): `laco` a junta.
        co_return nucleo::falha(abertos ? abertos->erro() : std::string("Erro interno ao abrir o áudio."));
    }

    // SSRC, sequência e timestamp iniciais sorteados (RFC 3550 §5.1); sem fonte aleatória, sem mídia.
    std::array<std::uint32_t, 3> sorteio{};
    for (auto& valor : sorteio) {
        auto v = nucleo::sortear_u32();
        if (!v) co_return nucleo::falha(std::move(v.erro()));
        valor = *v;
    }

    const auto inicio = std::chrono::steady_clock::now();
    auto [emissor_estado, receptor_estado] =
        nucleo::canal_vigia<EstadoChamada>(fase_chamada::EmChamada{numero, 0});
    auto [emissor_dtmf, receptor_dtmf] = nucleo::canal_ilimitado<char>();
    const auto executor = socket->get_executor();
    // O socket passa para o laço da chamada: o mesmo descritor, agora servido pela thread dela.
    std::error_code ec;
    const auto protocolo = socket->local_endpoint(ec).protocol();
    if (ec) co_return nucleo::falha(fmt::format("Não foi possível usar a porta de áudio: {}", ec.message()));
    auto socket_laco = std::make_shared<asio::ip::udp::socket>(laco->contexto);
    socket_laco->assign(protocolo, socket->release(ec), ec);
    socket.reset();
    if (ec) co_return nucleo::falha(fmt::format("Não foi possível usar a porta de áudio: {}", ec.message()));
    auto& guarda_laco = laco->guarda;
    auto midia = std::shared_ptr<MidiaChamada>(new MidiaChamada(
        std::move(sdp_local), std::move(receptor_estado), std::move(emissor_dtmf), cancelamento,
        sdp->evento_presente, sdp->evento_pt, std::move(laco)));
    midia->sem_envio->store(sdp->sem_envio, std::memory_order_relaxed);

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
    };
    midia->sessao_ = std::make_shared<detalhe::SessaoRtp>(
        std::move(configuracao), std::move((*abertos)->captura), std::move(receptor_dtmf),
        std::move((*abertos)->reprodutor), std::move((*abertos)->laco));
    midia->sessao_->iniciar(cancelamento.filho());
    // Dali em diante o laço vive enquanto as corrotinas da sessão viverem.
    guarda_laco.reset();

    auto relogio = relogio_da_chamada(std::move(numero), inicio, cancelamento.filho(),
                                      std::move(emissor_estado));
    // Num strand: o relógio espera o cancelamento junto com o prazo (duas operações em grupo), e
    // o executor do socket pode ter várias threads.
    asio::co_spawn(asio::make_strand(executor), std::move(relogio), asio::detached);
    co_return midia;
}

}  // namespace brivo::midia
