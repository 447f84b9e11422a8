#include "midia/sessao_rtp.hpp"

#include "diagnostico/log.hpp"
#include "midia/fluxo_interno.hpp"
#include "midia/grade_tique.hpp"
#include "nucleo/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace brivo::midia::detalhe {

namespace {

using asio::experimental::as_tuple;
using std::chrono::steady_clock;

constexpr std::string_view alvo = "app_tui_lib::sip::rtp";
// Entre a captura e o envio: 8 quadros (160 ms). É a única contrapressão do envio, que fica
// sem pegar quadros enquanto manda um dígito (260 ms) e depois manda os acumulados.
constexpr std::size_t capacidade_quadros = 8;
constexpr auto periodo = periodo_tique;
// A captura só anda no tique (ver alinhar_captura): a sobra que fica é até um pedaço, no máximo
// 10 ms; a primeira janela tem 10 tiques, e depois de alinhada a captura é conferida a cada
// segundo, com 5 ms de folga.
constexpr std::size_t sobra_maxima_captura = 80;
constexpr std::size_t folga_fase_captura = 40;
constexpr int tiques_para_alinhar_captura = 10;
constexpr int tiques_para_realinhar_captura = 50;

// Erros de envio que dizem que o socket acabou; qualquer outro é passageiro.
bool socket_morto(const std::error_code& ec) {
    return ec == asio::error::bad_descriptor || ec == asio::error::not_socket ||
           ec == asio::error::operation_aborted || ec == asio::error::shut_down;
}

}  // namespace

EstatisticasMidia ContadoresSessao::ler() const {
    const auto l = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
    return {l(enviados),  l(envios_perdidos), l(recebidos),   l(de_outra_origem), l(tocados),    l(perdidos),
            l(atrasados), l(duplicados),     l(descartados), l(pendentes_saida), l(capturados),
            l(aparadas_saida), l(recargas_saida)};
}

SessaoRtp::SessaoRtp(ConfiguracaoSessaoRtp c, DispositivosAbertos dispositivos, nucleo::ReceptorFila<char> dtmf,
                     std::shared_ptr<ContadoresSessao> contadores)
    : SessaoRtp(std::move(c), std::move(dispositivos), nucleo::canal_limitado<Quadro>(capacidade_quadros),
                std::move(dtmf), std::move(contadores)) {}

SessaoRtp::SessaoRtp(ConfiguracaoSessaoRtp c, DispositivosAbertos dispositivos,
                     std::pair<nucleo::EmissorLimitado<Quadro>, nucleo::ReceptorFila<Quadro>> fila_envio,
                     nucleo::ReceptorFila<char> dtmf, std::shared_ptr<ContadoresSessao> contadores)
    : strand_(asio::make_strand(c.socket->get_executor())),
      socket_(std::move(c.socket)),
      destino_(c.destino),
      sem_envio_(std::move(c.sem_envio)),
      mudo_(std::move(c.mudo)),
      em_espera_(std::move(c.em_espera)),
      captura_(std::move(dispositivos.captura)),
      para_envio_(std::move(fila_envio.first)),
      quadros_(std::move(fila_envio.second)),
      dtmf_(std::move(dtmf)),
      reprodutor_(std::move(dispositivos.reprodutor)),
      laco_audio_(std::move(dispositivos.laco)),
      espera_servidor_som_(c.espera_servidor_som),
      sem_audio_(std::move(c.sem_audio)),
      audio_(std::move(c.audio)),
      dispositivos_(std::move(c.dispositivos)),
      envio_(c.codec, c.evento_pt, c.ssrc, c.sequencia_inicial, c.timestamp_inicial),
      recepcao_(c.destino.address()),
      pausa_(strand_),
      tique_(strand_),
      contadores_(std::move(contadores)) {
    // Envios saem na hora, do strand, sem passar pelo reator; um socket cheio perde o pacote.
    std::error_code ec;
    socket_->non_blocking(true, ec);
}

void SessaoRtp::iniciar(const nucleo::TokenCancelamento& token, std::shared_ptr<asio::io_context> contexto) {
    auto self = shared_from_this();
    // Três corrotinas; a última a terminar solta o que a sessão ainda tem.
    correndo_ = 3;
    auto envio = [self]() -> asio::awaitable<void> {
        co_await self->enviar();
        self->terminou();
    };
    auto recepcao = [self]() -> asio::awaitable<void> {
        co_await self->receber();
        self->terminou();
    };
    auto toque = [self]() -> asio::awaitable<void> {
        co_await self->tocar();
        self->terminou();
    };
    asio::co_spawn(strand_, std::move(envio), asio::detached);
    asio::co_spawn(strand_, std::move(recepcao), asio::detached);
    asio::co_spawn(strand_, std::move(toque), asio::detached);
    // O aviso roda na thread de quem cancela e só posta no laço, que ele segura enquanto isso: a
    // sessão (e com ela este registro, que espera um aviso em curso) só sai dentro do laço, e
    // nada que fica na fila dele segura a sessão.
    registro_ = token.ao_cancelar([contexto = std::move(contexto), fraca = weak_from_this()] {
        asio::post(*contexto, [fraca] {
            if (auto s = fraca.lock()) asio::dispatch(s->strand_, [s] { s->parar(); });
        });
    });
}

void SessaoRtp::parar() {
    nucleo::conferir_strand(strand_, "sessão RTP: parar");
    if (parado_) return;
    parado_ = true;
    std::error_code ec;
    pausa_.cancel();
    tique_.cancel();
    socket_->cancel(ec);
    quadros_.fechar();
}

void SessaoRtp::terminou() {
    nucleo::conferir_strand(strand_, "sessão RTP: terminou");
    if (--correndo_ > 0) return;
    // A mídia parou: o socket e a conexão com o servidor de som saem agora, e não quando o último
    // handle da chamada sair (quem desliga ainda o segura enquanto espera a central confirmar o
    // BYE). Nada mais os usa: parar() só cancela, e um socket fechado recusa o cancelamento sem
    // efeito.
    std::error_code ec;
    socket_->close(ec);
    if (reabertura_) reabertura_->encerrar();
    reabertura_.reset();
    captura_.reset();
    reprodutor_.reset();
    laco_audio_.reset();
}

void SessaoRtp::mudar_par(const asio::ip::udp::endpoint& destino) {
    asio::post(strand_, [s = shared_from_this(), destino] {
        s->destino_ = destino;
        s->recepcao_.mudar_par(destino.address());
    });
}

bool SessaoRtp::mandar(std::span<const std::uint8_t> pacote) {
    nucleo::conferir_strand(strand_, "sessão RTP: mandar");
    std::error_code ec;
    socket_->send_to(asio::buffer(pacote.data(), pacote.size()), destino_, 0, ec);
    if (!ec) {
        contadores_->enviados.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (socket_morto(ec)) return false;
    contadores_->envios_perdidos.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void SessaoRtp::passar_quadros() {
    nucleo::conferir_strand(strand_, "sessão RTP: passar_quadros");
    // O que a captura juntou vai à fila do envio enquanto houver vaga;
    // sem vaga (o envio ocupado com um dígito) fica no anel da captura para a próxima vez.
    if (!captura_) return;
    auto& receptor = captura_->receptor;
    while (para_envio_.tem_vaga()) {
        auto quadro = receptor.tentar_receber();
        if (!quadro) break;
        (void)para_envio_.tentar_enviar(std::move(*quadro));
    }
    if (receptor.fechado() || para_envio_.fechado()) soltar_captura();
}

void SessaoRtp::soltar_captura() {
    nucleo::conferir_strand(strand_, "sessão RTP: soltar_captura");
    para_envio_.fechar();
    captura_.reset();
}

asio::awaitable<void> SessaoRtp::enviar() {
    nucleo::conferir_strand(strand_, "sessão RTP: enviar");
    // Sem timer: o relógio do microfone dá o ritmo, um pacote por quadro capturado.
    for (;;) {
        auto quadro = co_await quadros_.receber();
        if (!quadro || parado_) break;
        // a=inactive/sendonly do par: nada sai, e os dígitos ficam na fila. O mesmo sem destino
        // (c=0.0.0.0 desde o começo): mandado para 0.0.0.0, o áudio iria para a nossa máquina.
        if (!sem_envio_->load(std::memory_order_relaxed) && !destino_.address().is_unspecified()) {
            const bool silencio = mudo_->load(std::memory_order_relaxed) ||
                                  em_espera_->load(std::memory_order_relaxed);
            if (const auto digito = dtmf_.tentar_receber()) {
                const auto eventos = envio_.eventos_do_digito(*digito);
                if (eventos && !co_await mandar_eventos(*eventos)) break;
            }
            if (!mandar(envio_.pacote_audio(*quadro, silencio))) break;
        }
        // Depois do envio: quem vê a conta já tem o pacote deste quadro no socket do par.
        contadores_->capturados.fetch_add(1, std::memory_order_relaxed);
    }
    encerrar_envio();
}

asio::awaitable<bool> SessaoRtp::mandar_eventos(
    const std::array<EventoTelefone, pacotes_por_digito>& eventos) {
    // Um evento a cada 20 ms em prazos absolutos, também depois do último.
    auto prazo = steady_clock::now();
    for (const auto& evento : eventos) {
        if (!mandar(envio_.pacote_evento(evento))) co_return false;
        prazo += periodo;
        pausa_.expires_at(prazo);
        co_await pausa_.async_wait(as_tuple(asio::use_awaitable));
        if (parado_) co_return false;
    }
    co_return true;
}

void SessaoRtp::encerrar_envio() {
    nucleo::conferir_strand(strand_, "sessão RTP: encerrar_envio");
    // Quem passa os quadros vê a fila fechada no próximo e solta o microfone; um dígito pedido daqui
    // em diante falha em vez de esperar para sempre.
    quadros_.fechar();
    dtmf_.fechar();
}

asio::awaitable<void> SessaoRtp::receber() {
    nucleo::conferir_strand(strand_, "sessão RTP: receber");
    asio::ip::udp::endpoint origem;
    for (;;) {
        auto [ec, n] = co_await socket_->async_receive_from(asio::buffer(recebido_), origem,
                                                            as_tuple(asio::use_awaitable));
        if (parado_) {
            const auto& b = recepcao_.buffer();
            if (b.perdidos() > 0 || b.atrasados() > 0) {
                LOG_INFO(alvo, "[chamada] qualidade: {} perdidos, {} atrasados, {} duplicados",
                         b.perdidos(), b.atrasados(), b.duplicados());
            }
            break;
        }
        // Um erro de recepção encerra a recepção (e o alto-falante) sem a linha de qualidade.
        if (ec) break;
        const bool aguardava = recepcao_.buffer().aguardando();
        const auto codec = recepcao_.receber(origem.address(), std::span(recebido_.data(), n));
        if (codec) LOG_INFO(alvo, "[chamada] codec recebido: {}", *codec);
        const auto& b = recepcao_.buffer();
        if (aguardava && !b.aguardando()) {
            // Com a grade de tiques presa à chegada dos pacotes, cada um espera pelo tique só o
            // jitter, e não até mais 20 ms de fase: o pré-buffer de 3 quadros fica em ~40 ms.
            realinhar_tique_ = true;
            tique_.cancel();
        }
        contadores_->recebidos.store(recepcao_.aceitos(), std::memory_order_relaxed);
        contadores_->de_outra_origem.store(recepcao_.de_outra_origem(), std::memory_order_relaxed);
        contadores_->atrasados.store(b.atrasados(), std::memory_order_relaxed);
        contadores_->duplicados.store(b.duplicados(), std::memory_order_relaxed);
        contadores_->descartados.store(b.descartados(), std::memory_order_relaxed);
    }
    recepcao_encerrada_ = true;
    tique_.cancel();
}

asio::awaitable<void> SessaoRtp::tocar() {
    nucleo::conferir_strand(strand_, "sessão RTP: tocar");
    // O primeiro tique é imediato; os seguintes em prazos absolutos de 20 em 20 ms.
    auto prazo = steady_clock::now();
    for (;;) {
        tique_.expires_at(prazo);
        co_await tique_.async_wait(as_tuple(asio::use_awaitable));
        if (parado_ || recepcao_encerrada_) break;
        const auto agora = steady_clock::now();
        // Um tique atrasado toca também os quadros cujos prazos já passaram: a grade anda no
        // ritmo do par, e o que ele mandou não se acumula no buffer de jitter.
        auto passo = avancar_grade(prazo, agora);
        if (realinhar_tique_) passo = {1, agora + periodo};
        realinhar_tique_ = false;
        prazo = passo.proximo;
        acompanhar_servidor_som();
        const bool em_espera = em_espera_->load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < passo.quadros; ++i) {
            if (auto quadro = recepcao_.tique(em_espera); quadro && reprodutor_) {
                // Falha só com o fluxo já solto; nada a fazer.
                (void)reprodutor_->emissor.enviar(std::move(*quadro));
                contadores_->tocados.fetch_add(1, std::memory_order_relaxed);
            }
            // Sem servidor de som, o que chegou é jogado fora no ritmo do par (o buffer de
            // jitter não cresce) e o envio recebe silêncio no lugar do microfone.
            if (!laco_audio_) {
                passar_silencio();
                continue;
            }
            // Com ou sem quadro novo, um abastecimento por quadro: o alto-falante leva da fila
            // um quadro por vez, e os recuperados, levados num abastecimento só, ficariam na
            // fila como atraso até o fim da chamada.
            if (laco_audio_->abastecer()) {
                // O dispositivo toca mais rápido que o tique: um quadro a mais, no ritmo dele.
                if (auto quadro = recepcao_.tique(em_espera)) {
                    (void)reprodutor_->emissor.enviar(std::move(*quadro));
                    contadores_->tocados.fetch_add(1, std::memory_order_relaxed);
                }
                (void)laco_audio_->abastecer();
                contadores_->recargas_saida.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // O laço andou também para a captura, e o quadro que ela completou agora sai já.
        if (passo.quadros > 0 && captura_) {
            passar_quadros();
            alinhar_captura();
        }
        contadores_->perdidos.store(recepcao_.buffer().perdidos(), std::memory_order_relaxed);
        contadores_->descartados.store(recepcao_.buffer().descartados(), std::memory_order_relaxed);
        if (reprodutor_) {
            contadores_->pendentes_saida.store(reprodutor_->pendentes(), std::memory_order_relaxed);
            contadores_->aparadas_saida.store(reprodutor_->aparadas(), std::memory_order_relaxed);
        }
    }
    // O alto-falante e o microfone param; o que ainda estava no buffer não toca.
    if (reabertura_) reabertura_->encerrar();
    reabertura_.reset();
    reprodutor_.reset();
    soltar_captura();
}

void SessaoRtp::acompanhar_servidor_som() {
    if (laco_audio_ && laco_audio_->perdido()) {
        // Só os fluxos e o laço saem: a fila do envio segue aberta (soltar_captura a fecharia).
        // A captura solta registra o erro que o servidor deu ("Connection terminated").
        captura_.reset();
        reprodutor_.reset();
        laco_audio_.reset();
        captura_alinhada_ = false;
        tiques_captura_ = 0;
        maior_pedaco_captura_ = 0;
        sobra_minima_captura_ = amostras_por_quadro;
        LOG_WARN(alvo_audio, "[audio] o servidor de som caiu: reabrindo o microfone e o alto-falante (a chamada "
                             "manda silêncio enquanto isso)");
        if (audio_)
            reabertura_ = ReaberturaAudio::iniciar(audio_, dispositivos_, espera_servidor_som_.intervalo,
                                                   espera_servidor_som_.prazo);
        if (!reabertura_) {
            sem_audio_->store(true, std::memory_order_relaxed);
            LOG_ERROR(alvo_audio, "[audio] não foi possível reabrir o áudio: a chamada segue sem áudio");
        }
    }
    if (!reabertura_) return;
    if (auto abertos = reabertura_->pegar()) {
        reabertura_.reset();
        captura_ = std::move(abertos->captura);
        reprodutor_ = std::move(abertos->reprodutor);
        laco_audio_ = std::move(abertos->laco);
        LOG_INFO(alvo_audio, "[audio] microfone e alto-falante reabertos no servidor de som");
    } else if (reabertura_->desistiu()) {
        reabertura_.reset();
        sem_audio_->store(true, std::memory_order_relaxed);
        LOG_ERROR(alvo_audio, "[audio] o servidor de som não voltou em {} s: a chamada segue sem áudio",
                  std::chrono::duration_cast<std::chrono::seconds>(espera_servidor_som_.prazo).count());
    }
}

void SessaoRtp::passar_silencio() {
    nucleo::conferir_strand(strand_, "sessão RTP: passar_silencio");
    // Sem vaga (o envio ocupado com um dígito), o quadro não faz falta: o silêncio não acumula.
    if (para_envio_.tem_vaga()) (void)para_envio_.tentar_enviar(Quadro(amostras_por_quadro, 0));
}

void SessaoRtp::alinhar_captura() {
    if (!captura_) return;
    auto& receptor = captura_->receptor;
    maior_pedaco_captura_ = std::max(maior_pedaco_captura_, receptor.maior_pedaco());
    if (maior_pedaco_captura_ == 0) return;
    // A sobra (o que a captura já trouxe do quadro seguinte) é quanto o quadro pronto esperou
    // pelo tique. Até um pedaço dela fica: um pedaço que chega um pouco atrasado ainda entra no
    // quadro. A menor sobra de uma janela de tiques é a que vale (o começo da captura chega aos
    // trancos); com mais que isso, o começo do quadro em curso sai, se for silêncio, e os
    // seguintes ficam prontos logo antes do tique. Um microfone noutro relógio desloca a sobra
    // aos poucos, e a janela seguinte a corrige no próximo silêncio.
    const std::size_t meta = std::min(maior_pedaco_captura_, sobra_maxima_captura);
    sobra_minima_captura_ = std::min(sobra_minima_captura_, receptor.parcial());
    const int janela = captura_alinhada_ ? tiques_para_realinhar_captura : tiques_para_alinhar_captura;
    if (++tiques_captura_ < janela) return;
    if (sobra_minima_captura_ > meta + (captura_alinhada_ ? folga_fase_captura : 0)) {
        receptor.adiar_quadro(sobra_minima_captura_ - meta);
        LOG_DEBUG(alvo, "[chamada] captura: {} amostras de sobra no tique", sobra_minima_captura_);
    } else {
        captura_alinhada_ = true;
    }
    tiques_captura_ = 0;
    maior_pedaco_captura_ = 0;
    sobra_minima_captura_ = amostras_por_quadro;
}

}  // namespace brivo::midia::detalhe
