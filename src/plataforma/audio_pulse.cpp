#include "plataforma/audio_pulse.hpp"

#include "diagnostico/log.hpp"
#include "plataforma/aparo_reproducao.hpp"
#include "plataforma/conexao_pulse_interno.hpp"
#include "plataforma/eventos_pulse.hpp"
#include "plataforma/tempo_real_rtkit.hpp"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <pthread.h>
#include <sys/poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace brivo::plataforma {

using detalhe::Laco;
using detalhe::LacoServido;
using detalhe::TravaLaco;
using midia::ConfiguracaoFluxo;
using midia::Direcao;
using midia::Dispositivo;
using midia::FormatoAmostra;

namespace {

constexpr std::string_view alvo = "app_tui_lib::sip::audio";
/// Um fragmento: um quadro. É o pedaço que a captura pede e o que a reprodução num laço servido
/// escreve a cada tique.
constexpr std::uint32_t ms_fragmento = 20;
/// A reprodução num laço servido mede a fila do servidor a cada tantos quadros (100 ms): o que
/// a faz crescer (a deriva entre o relógio do dispositivo e o do tique, um buraco do dispositivo)
/// anda devagar, e cada medida é uma chamada a mais à libpulse.
constexpr int quadros_por_medida = 5;
/// Medidas numa janela do aparo (meio segundo).
constexpr std::size_t medidas_por_janela = 5;
/// Acima do alvo, o que a fila tolera antes de aparar: um quadro. Um tique que atrasou mais que
/// a fila deixa o dispositivo sem som por um instante, e a fila volta uns 15 ms mais funda; essa
/// folga fica para o próximo atraso, e só a deriva, que não para de crescer, passa dela.
constexpr std::chrono::microseconds folga_aparo{ms_fragmento * 1000};
/// O máximo aparado de uma vez: meio quadro.
constexpr std::chrono::microseconds teto_aparo{ms_fragmento * 1000 / 2};
/// O aparo depressa: com a fila meio quadro além da folga em toda a janela, o excesso inteiro
/// sai, até cinco quadros, um quadro por escrita nas escritas seguintes. Sem tempo real, cada
/// tique parado deixa a fila uns quadros mais funda (a grade escreve de uma vez os quadros que
/// venceram sobre uma fila que voltou a encher), e com meio quadro por janela o excesso levaria
/// segundos para sair; o próximo tique parado chegaria antes. A deriva (a fila crescendo uns ms
/// por janela) é aparada antes de chegar aqui.
constexpr AparoReproducao::Depressa aparo_depressa{std::chrono::microseconds{ms_fragmento * 1000 * 3 / 2},
                                                  std::chrono::microseconds{ms_fragmento * 1000 * 5}};
/// Abaixo do alvo, o que a fila tolera antes de pedir um quadro a mais, e em quantas medidas
/// seguidas (200 ms). A folga é curta: uns 9 ms abaixo do alvo o servidor já pede mais que um
/// quadro, e o que passa do quadro sai em silêncio. Com o quadro a mais a fila fica abaixo do
/// que o aparo corta (o alvo mais a folga dele).
constexpr std::chrono::microseconds folga_recarga{3000};
constexpr std::size_t medidas_recarga = 2;
/// Depois do fim previsto de um fragmento da captura, o tempo para o último pedaço dele chegar.
constexpr std::chrono::milliseconds folga_captura{2};
/// O pedido de tempo real corre na thread da chamada antes de ela abrir os dispositivos: um
/// serviço que não responde atrasa o começo do áudio, no máximo, isto.
constexpr std::chrono::milliseconds prazo_tempo_real{500};

using relogio = std::chrono::steady_clock;

/// Uma trava só para todos os laços: a libpulse roda numa thread de cada vez, como com um laço
/// único. Ela tem estado global (as listas livres de pacotes e blocos) que as conexões dividem.
std::mutex& trava_da_libpulse() {
    static std::mutex m;
    return m;
}

/// O main loop da libpulse numa thread própria, com a trava, a espera e o sinal do
/// pa_threaded_mainloop, e um descanso: antes de dormir no poll, a thread espera o prazo que um
/// fluxo marcou, e o que o servidor mandou nesse meio tempo é tratado de uma vez. Sem descanso,
/// um microfone que entrega pedaços de 1 ms acordaria a thread a cada milissegundo. Pedidos de
/// outras threads, e quem espera resposta do servidor, acordam o laço na hora.
class LacoPulse final : public Laco {
public:
    LacoPulse() : laco_(pa_mainloop_new()) {
        if (laco_) pa_mainloop_set_poll_func(laco_, sondar, this);
    }
    ~LacoPulse() override {
        parar();
        if (laco_) pa_mainloop_free(laco_);
    }
    LacoPulse(const LacoPulse&) = delete;
    LacoPulse& operator=(const LacoPulse&) = delete;

    bool valido() const override { return laco_ != nullptr; }
    pa_mainloop_api* api() override { return pa_mainloop_get_api(laco_); }

    void iniciar() override {
        thread_ = std::thread([this] {
            // Os sinais do processo ficam para as outras threads, como no laço da libpulse.
            sigset_t todos;
            sigfillset(&todos);
            pthread_sigmask(SIG_BLOCK, &todos, nullptr);
            pthread_setname_np(pthread_self(), "laco-pulse");
            std::lock_guard g(m_);
            pa_mainloop_run(laco_, nullptr);
        });
    }

    void parar() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard g(*this);
            pa_mainloop_quit(laco_, 0);
        }
        thread_.join();
    }

    /// Fora da thread do laço, que roda os retornos com ela tomada.
    void lock() override {
        m_.lock();
        pedido_ = true;
        repouso_.notify_one();
    }
    void unlock() override { m_.unlock(); }

    /// Solta a trava até um `sinalizar`; o laço não descansa enquanto alguém espera.
    void esperar() override {
        ++esperando_;
        repouso_.notify_one();
        sinal_.wait(m_);
        --esperando_;
    }
    void sinalizar() override { sinal_.notify_all(); }

    /// O próximo descanso vai até `prazo`.
    void descansar_ate(relogio::time_point prazo) override { prazo_ = prazo; }

private:
    /// Roda na thread do laço, com a trava tomada.
    static int sondar(pollfd* fds, unsigned long n, int limite_ms, void* u) {
        auto& l = *static_cast<LacoPulse*>(u);
        if (limite_ms != 0 && l.prazo_) {
            // Ainda há o que tratar: segue sem descansar.
            if (int r = ::poll(fds, n, 0); r != 0) return r;
            const auto agora = relogio::now();
            auto prazo = *l.prazo_;
            if (limite_ms > 0) prazo = std::min(prazo, agora + std::chrono::milliseconds(limite_ms));
            l.repouso_.wait_until(l.m_, prazo, [&] { return l.pedido_ || l.esperando_ > 0; });
            if (limite_ms > 0) {
                const auto resta = std::chrono::ceil<std::chrono::milliseconds>(
                    agora + std::chrono::milliseconds(limite_ms) - relogio::now());
                limite_ms = static_cast<int>(std::max<std::int64_t>(0, resta.count()));
            }
        }
        l.pedido_ = false;
        l.m_.unlock();
        const int r = ::poll(fds, n, limite_ms);
        l.m_.lock();
        l.prazo_.reset();
        return r;
    }

    pa_mainloop* laco_;
    std::mutex& m_ = trava_da_libpulse();
    std::condition_variable_any sinal_;
    std::condition_variable_any repouso_;
    bool pedido_ = false;
    int esperando_ = 0;
    std::optional<relogio::time_point> prazo_;
    std::thread thread_;
};

class FluxoPulse;

}  // namespace

namespace detalhe {

/// Um laço sem thread, que anda quando a thread que o serve o atende: sem esperar em `atender`,
/// esperando o servidor só nas esperas da abertura e do fechamento de fluxos. Entre uma vez e
/// outra ninguém olha os descritores da conexão, e o que o servidor manda nesse meio tempo (os
/// pedaços da captura, os pedidos da reprodução) fica na fila até a próxima.
class LacoServido final : public Laco {
public:
    bool valido() const override { return true; }
    pa_mainloop_api* api() override { return eventos_.api(); }
    void lock() override { m_.lock(); }
    void unlock() override { m_.unlock(); }
    void esperar() override { eventos_.iterar(true, m_); }
    void sinalizar() override {}
    /// Quem serve o laço já acorda a cada quadro.
    void descansar_ate(relogio::time_point) override {}

    /// Com a trava tomada: trata o que já chegou, sem esperar, e manda o que isso deixou a
    /// mandar. O que chegar depois do poll fica para a próxima vez. O limite só protege de um
    /// evento que nunca se desliga.
    void atender() {
        if (receber()) despachar();
    }
    /// Com a trava tomada: só a volta do laço, sem mandar ainda o que ela deixou a mandar.
    bool receber() { return eventos_.iterar(false, m_) > 0; }
    /// Com a trava tomada: o que os fluxos deixaram a mandar (a libpulse só escreve na conexão
    /// quando o laço anda) sai agora, numa leva só.
    void despachar() {
        for (int i = 0; i < 256 && eventos_.despachar_adiados() > 0; ++i) {
        }
    }

    /// As reproduções do laço, que `abastecer` alimenta (com a trava tomada).
    std::vector<FluxoPulse*> reproducoes;
    /// Um fluxo do laço falhou (com a trava tomada, no retorno de estado dele).
    bool fluxo_falhou = false;

private:
    EventosPulse eventos_;
    std::mutex& m_ = trava_da_libpulse();
};

}  // namespace detalhe

namespace {

/// Um fluxo da libpulse. Os retornos de dados e de estado rodam na thread do main loop; o
/// destrutor os desliga com a trava tomada, então nenhum roda depois dele.
class FluxoPulse final : public midia::FluxoAudio {
public:
    FluxoPulse(std::shared_ptr<AudioPulse::Conexao> conexao, pa_stream* fluxo, Direcao direcao,
               FormatoAmostra formato, const pa_sample_spec& amostragem, std::shared_ptr<midia::RetornosFluxo> retornos)
        : conexao_(std::move(conexao)), fluxo_(fluxo), direcao_(direcao), formato_(formato),
          bytes_quadro_(pa_frame_size(&amostragem)), bytes_por_segundo_(pa_bytes_per_second(&amostragem)),
          fragmento_(static_cast<std::size_t>(pa_usec_to_bytes(ms_fragmento * 1000, &amostragem))),
          retornos_(std::move(retornos)) {}

    std::size_t fragmento() const { return fragmento_; }

    ~FluxoPulse() override {
        {
            TravaLaco t(*conexao_->laco);
            if (auto* servido = conexao_->servido) std::erase(servido->reproducoes, this);
            pa_stream_set_state_callback(fluxo_, nullptr, nullptr);
            pa_stream_set_read_callback(fluxo_, nullptr, nullptr);
            pa_stream_set_write_callback(fluxo_, nullptr, nullptr);
            pa_stream_disconnect(fluxo_);
            pa_stream_unref(fluxo_);
        }
        retornos_.reset();
    }

    /// Com a trava tomada, antes de conectar. Num laço servido a reprodução não atende os
    /// pedidos do servidor quando chegam, mas quando quem a serve a abastece (logo depois de
    /// pôr áudio novo na fila): atendidos na hora, pedidos que chegassem entre um quadro e
    /// outro levariam silêncio.
    void ligar() {
        pa_stream_set_state_callback(fluxo_, ao_estado, this);
        if (direcao_ == Direcao::captura) pa_stream_set_read_callback(fluxo_, ao_ler, this);
        else if (auto* servido = conexao_->servido) servido->reproducoes.push_back(this);
        else pa_stream_set_write_callback(fluxo_, ao_escrever, this);
    }

    /// Com a trava tomada, uma vez a cada quadro de 20 ms: escreve um fragmento, ou o que o
    /// servidor já pediu, se for mais. Os pedidos vêm de `minreq` em `minreq` e chegam atrasados
    /// até um deles; escrevendo só o pedido, o buffer do servidor desceria esse tanto abaixo do
    /// alvo a cada tique e o alto-falante ficaria sem som. Com um fragmento por tique a fila
    /// fica onde está; se ela passou do alvo (o dispositivo mais devagar que o tique), o aparo
    /// joga fora o começo do fragmento. A fila é medida, nunca deduzida da falta de pedidos: com
    /// a máquina carregada o servidor pede atrasado, e aparar então cortaria o que ia tocar.
    /// Devolve true quando a fila ficou abaixo do alvo (o dispositivo mais rápido que o tique):
    /// quem serve o laço põe mais um quadro na fila e abastece de novo.
    bool abastecer() {
        const std::size_t pedidos = pa_stream_writable_size(fluxo_);
        if (pedidos == static_cast<std::size_t>(-1)) return false;
        bool recarregar = false;
        if (aparo_ && ++quadros_sem_medida_ == quadros_por_medida) {
            quadros_sem_medida_ = 0;
            const auto medida = profundidade();
            const auto aparar = aparo_->medir(medida);
            recarregar = recarga_->medir(medida);
            pedir_hora();
            if (aparar.count() > 0) {
                // Uma decisão nova vale pela fila medida agora: substitui o que faltava aparar.
                a_aparar_ = static_cast<std::size_t>(aparar.count()) * bytes_por_segundo_ / 1'000'000;
                a_aparar_ -= a_aparar_ % bytes_quadro_;
            }
        }
        a_aparar_ -= escrever(std::max(pedidos, fragmento_), std::min(a_aparar_, fragmento_));
        return recarregar;
    }

    /// Com a trava tomada, depois de o fluxo ficar pronto: só uma reprodução num laço servido
    /// apara. O alvo é o tlength que o servidor deu ao fluxo (a fila que ele acha bastante para o
    /// dispositivo não ficar sem som), e a folga acima dele fica para os atrasos.
    void preparar_aparo() {
        if (direcao_ != Direcao::reproducao || !conexao_->servido) return;
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(fluxo_);
        if (!attr || attr->tlength == static_cast<std::uint32_t>(-1)) return;
        const auto alvo = std::chrono::microseconds(std::uint64_t{attr->tlength} * 1'000'000 / bytes_por_segundo_);
        aparo_.emplace(alvo, folga_aparo, teto_aparo, medidas_por_janela, aparo_depressa);
        recarga_.emplace(alvo, folga_recarga, medidas_recarga);
        pedir_hora();
    }

    nucleo::Resultado<void> iniciar() override {
        TravaLaco t(*conexao_->laco);
        sucesso_ = -1;
        pa_operation* op = pa_stream_cork(fluxo_, 0, ao_concluir, this);
        if (!op) return nucleo::falha(conexao_->erro());
        conexao_->esperar(op);
        if (sucesso_ != 1) return nucleo::falha(conexao_->erro());
        return {};
    }

private:
    static void ao_concluir(pa_stream*, int sucesso, void* u) {
        auto* f = static_cast<FluxoPulse*>(u);
        f->sucesso_ = sucesso ? 1 : 0;
        f->conexao_->laco->sinalizar();
    }

    static void ao_estado(pa_stream* s, void* u) {
        auto* f = static_cast<FluxoPulse*>(u);
        const auto estado = pa_stream_get_state(s);
        if (estado == PA_STREAM_FAILED)
            f->retornos_->erro(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        // Só o nosso destrutor desconecta um fluxo, e ele desliga este retorno antes: um fluxo que
        // termina aqui foi terminado pelo servidor (o dispositivo sumiu).
        if (!PA_STREAM_IS_GOOD(estado))
            if (auto* servido = f->conexao_->servido) servido->fluxo_falhou = true;
        f->conexao_->laco->sinalizar();
    }

    static void ao_ler(pa_stream* s, std::size_t legiveis, void* u) {
        auto* f = static_cast<FluxoPulse*>(u);
        // Só peek/drop do que o servidor disse haver, sem um peek a mais para ver a fila vazia:
        // cada chamada da libpulse confere fork com um getpid.
        while (legiveis > 0) {
            const void* dados = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &dados, &bytes) < 0) return;
            if (bytes == 0) break;
            // Sem dados e com tamanho: um buraco no buffer, que não vira amostra.
            if (dados) {
                if (f->formato_ == FormatoAmostra::I16)
                    f->retornos_->capturado(std::span(static_cast<const std::int16_t*>(dados), bytes / 2));
                else
                    f->retornos_->capturado(std::span(static_cast<const float*>(dados), bytes / 4));
            }
            f->lidos_ += bytes;
            legiveis -= std::min(bytes, legiveis);
            pa_stream_drop(s);
        }
        // O laço volta quando o próximo fragmento deve estar completo, com folga para o último
        // pedaço dele chegar: um quadro por acordada, qualquer que seja o pedaço da fonte.
        const auto falta = f->fragmento_ - f->lidos_ % f->fragmento_;
        f->conexao_->laco->descansar_ate(relogio::now() +
                                        std::chrono::microseconds(falta * 1'000'000 / f->bytes_por_segundo_) +
                                        folga_captura);
    }

    static void ao_escrever(pa_stream*, std::size_t pedidos, void* u) {
        (void)static_cast<FluxoPulse*>(u)->escrever(pedidos, 0);
    }

    /// O que falta tocar do que já foi escrito, até o alto-falante, pela última hora do
    /// servidor: a fila do fluxo (o índice de escrita, que a libpulse avança a cada escrita, menos
    /// o de leitura), mais o que o dispositivo já tirou dela e ainda não tocou, menos o que tocou
    /// desde então. Uma resposta atrasada (o servidor ocupado) só fica mais velha, e a idade
    /// desconta o que tocou nesse meio tempo. Nenhuma antes da primeira resposta.
    /// A interpolação da própria libpulse (PA_STREAM_INTERPOLATE_TIMING) não serve: depois de
    /// uma escrita curta ela salta dezenas de ms para cima, e o aparo viraria um laço.
    std::optional<std::chrono::microseconds> profundidade() {
        const pa_timing_info* hora = pa_stream_get_timing_info(fluxo_);
        if (!hora || hora->write_index_corrupt || hora->read_index_corrupt) return std::nullopt;
        std::int64_t us = (hora->write_index - hora->read_index) * 1'000'000 /
                              static_cast<std::int64_t>(bytes_por_segundo_) +
                          static_cast<std::int64_t>(hora->sink_usec);
        if (hora->playing) us -= static_cast<std::int64_t>(pa_timeval_age(&hora->timestamp));
        return std::chrono::microseconds(std::max<std::int64_t>(us, 0));
    }

    /// Pede a hora do servidor para a próxima medida; a resposta entra numa volta do laço.
    void pedir_hora() {
        if (pa_operation* op = pa_stream_update_timing_info(fluxo_, nullptr, nullptr)) pa_operation_unref(op);
    }

    /// Preenche `bytes` e manda ao servidor tudo menos os `descartados` do começo, que os
    /// retornos ficam sabendo que não tocam. Devolve quantos bytes foram de fato descartados.
    std::size_t escrever(std::size_t bytes, std::size_t descartados) {
        void* dados = nullptr;
        if (pa_stream_begin_write(fluxo_, &dados, &bytes) < 0 || !dados) return 0;
        bytes -= bytes % bytes_quadro_;
        if (bytes == 0) {
            pa_stream_cancel_write(fluxo_);
            return 0;
        }
        const std::size_t bytes_amostra = formato_ == FormatoAmostra::I16 ? 2 : 4;
        if (bytes_amostra == 2)
            retornos_->preencher(std::span(static_cast<std::int16_t*>(dados), bytes / 2));
        else
            retornos_->preencher(std::span(static_cast<float*>(dados), bytes / 4));
        descartados = std::min(descartados, bytes);
        if (descartados > 0) retornos_->descartado(descartados / bytes_amostra);
        if (descartados == bytes) {
            pa_stream_cancel_write(fluxo_);
            return descartados;
        }
        pa_stream_write(fluxo_, static_cast<char*>(dados) + descartados, bytes - descartados, nullptr, 0,
                        PA_SEEK_RELATIVE);
        return descartados;
    }

    std::shared_ptr<AudioPulse::Conexao> conexao_;
    pa_stream* fluxo_;
    Direcao direcao_;
    FormatoAmostra formato_;
    std::size_t bytes_quadro_;
    std::size_t bytes_por_segundo_;
    std::size_t fragmento_;
    std::size_t lidos_ = 0;
    /// Só da reprodução num laço servido, depois de pronta.
    std::optional<AparoReproducao> aparo_;
    std::optional<RecargaReproducao> recarga_;
    int quadros_sem_medida_ = 0;
    /// O que o aparo decidiu e ainda não saiu, em bytes: no máximo um fragmento por escrita.
    std::size_t a_aparar_ = 0;
    std::shared_ptr<midia::RetornosFluxo> retornos_;
    int sucesso_ = -1;
};

}  // namespace

AudioPulse::AudioPulse(std::string nome_aplicativo) : nome_aplicativo_(std::move(nome_aplicativo)) {}

AudioPulse::~AudioPulse() = default;

namespace {

/// Uma conexão nova e pronta com o servidor, com thread própria ou servida por quem a usa;
/// nula sem servidor.
std::shared_ptr<AudioPulse::Conexao> conectar(const std::string& nome_aplicativo, bool servida) {
    auto c = std::make_shared<AudioPulse::Conexao>();
    if (servida) {
        auto laco = std::make_unique<LacoServido>();
        c->servido = laco.get();
        c->laco = std::move(laco);
    } else {
        c->laco = std::make_unique<LacoPulse>();
    }
    if (!c->laco->valido()) return nullptr;
    TravaLaco t(*c->laco);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, nome_aplicativo.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    c->contexto = pa_context_new_with_proplist(c->laco->api(), nome_aplicativo.c_str(), props);
    pa_proplist_free(props);
    if (!c->contexto) return nullptr;
    pa_context_set_state_callback(c->contexto, AudioPulse::Conexao::sinalizar_contexto, c->laco.get());
    if (pa_context_connect(c->contexto, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        LOG_DEBUG(alvo, "[audio] servidor de som indisponível: {}", c->erro());
        return nullptr;
    }
    c->laco->iniciar();
    for (;;) {
        auto estado = pa_context_get_state(c->contexto);
        if (estado == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(estado)) {
            LOG_DEBUG(alvo, "[audio] servidor de som indisponível: {}", c->erro());
            return nullptr;
        }
        c->laco->esperar();
    }
    return c;
}

/// O laço servido que a plataforma entrega: uma conexão só dele, com os fluxos criados nele.
class LacoAudioPulse final : public midia::LacoAudio {
public:
    explicit LacoAudioPulse(std::shared_ptr<AudioPulse::Conexao> conexao) : conexao_(std::move(conexao)) {}

    void atender() override {
        TravaLaco t(*conexao_->laco);
        conexao_->servido->atender();
        conferir();
    }
    bool abastecer() override {
        TravaLaco t(*conexao_->laco);
        // O que a volta deixa a mandar (a devolução dos pedaços da captura lidos) sai junto
        // com o quadro escrito, numa leva só: cada leva acorda o servidor de som. Sem o
        // despacho, o quadro só sairia na volta seguinte, um tique depois.
        conexao_->servido->receber();
        bool recarregar = false;
        for (auto* fluxo : conexao_->servido->reproducoes) recarregar |= fluxo->abastecer();
        conexao_->servido->despachar();
        conferir();
        return recarregar;
    }
    bool perdido() const override { return perdido_; }

    const std::shared_ptr<AudioPulse::Conexao>& conexao() const { return conexao_; }

private:
    /// Com a trava tomada, depois de uma volta: a volta é que vê o servidor fechar a conexão.
    void conferir() {
        perdido_ = perdido_ || conexao_->servido->fluxo_falhou ||
                   pa_context_get_state(conexao_->contexto) != PA_CONTEXT_READY;
    }

    std::shared_ptr<AudioPulse::Conexao> conexao_;
    bool perdido_ = false;
};

}  // namespace

std::shared_ptr<midia::LacoAudio> AudioPulse::criar_laco() {
    auto c = conectar(nome_aplicativo_, true);
    if (!c) return nullptr;
    return std::make_shared<LacoAudioPulse>(std::move(c));
}

void AudioPulse::pedir_tempo_real() {
    const auto thread = ::gettid();
    auto r = pedir_tempo_real_rtkit(prioridade_tempo_real_padrao, prazo_tempo_real);
    if (r)
        LOG_DEBUG(alvo, "[audio] thread {} em tempo real (SCHED_RR, prioridade {})", thread, *r);
    else
        LOG_DEBUG(alvo, "[audio] thread {} sem tempo real: {}", thread, r.erro().detalhe);
}

std::shared_ptr<AudioPulse::Conexao> AudioPulse::conexao() {
    std::lock_guard g(m_);
    if (conexao_ && conexao_->viva()) return conexao_;
    conexao_.reset();
    conexao_ = conectar(nome_aplicativo_, false);
    return conexao_;
}

nucleo::Resultado<std::unique_ptr<midia::FluxoAudio>, midia::ErroFluxo> AudioPulse::criar_fluxo(
    const Dispositivo& dispositivo, Direcao direcao, const ConfiguracaoFluxo& configuracao,
    std::shared_ptr<midia::RetornosFluxo> retornos, midia::LacoAudio* laco) {
    const bool captura = direcao == Direcao::captura;
    // Sem laço servido, a captura tem conexão e laço próprios, que descansam até o próximo
    // fragmento: o servidor manda o que a fonte produz assim que produz (o fragsize é só o teto
    // do pedaço). A reprodução fica na conexão comum, que atende cada pedido do servidor na hora.
    std::shared_ptr<Conexao> c;
    if (laco) {
        auto* servido = dynamic_cast<LacoAudioPulse*>(laco);
        if (!servido) return nucleo::falha(midia::ErroFluxo{false, pa_strerror(PA_ERR_INVALID)});
        c = servido->conexao();
    } else {
        c = captura ? conectar(nome_aplicativo_, false) : conexao();
    }
    if (!c) return nucleo::falha(midia::ErroFluxo{false, "servidor de som indisponível"});
    pa_sample_spec amostragem{};
    amostragem.format = configuracao.formato == FormatoAmostra::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    amostragem.rate = configuracao.taxa;
    amostragem.channels = static_cast<std::uint8_t>(configuracao.canais);
    if (configuracao.canais > PA_CHANNELS_MAX || !pa_sample_spec_valid(&amostragem))
        return nucleo::falha(midia::ErroFluxo{false, pa_strerror(PA_ERR_INVALID)});

    auto t = std::make_optional<TravaLaco>(*c->laco);
    pa_stream* s = pa_stream_new(c->contexto, captura ? "Microfone" : "Alto-falante", &amostragem, nullptr);
    if (!s) return nucleo::falha(midia::ErroFluxo{false, c->erro()});
    auto fluxo = std::make_unique<FluxoPulse>(c, s, direcao, configuracao.formato, amostragem, std::move(retornos));
    fluxo->ligar();

    // Buffers de cerca de 20 ms: o bastante para não faltar, pouco para não atrasar a voz.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    std::uint32_t vinte_ms = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &amostragem));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int r;
    if (captura) {
        attr.fragsize = static_cast<std::uint32_t>(fluxo->fragmento());
        r = pa_stream_connect_record(s, dispositivo.id.c_str(), &attr, flags);
    } else {
        // Com ADJUST_LATENCY o servidor põe a latência do sink em cerca de tlength - 2·minreq:
        // 40 ms e pedidos de 10 ms deixam o sink em ~20 ms. Com tlength - 2·minreq perto de zero
        // o sink desce ao mínimo (0,5 ms) e acorda milhares de vezes por segundo.
        attr.tlength = 2 * vinte_ms;
        attr.minreq = vinte_ms / 2;
        r = pa_stream_connect_playback(s, dispositivo.id.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (r == 0) {
        for (;;) {
            auto estado = pa_stream_get_state(s);
            if (estado == PA_STREAM_READY) {
                fluxo->preparar_aparo();
                return std::unique_ptr<midia::FluxoAudio>(std::move(fluxo));
            }
            if (!PA_STREAM_IS_GOOD(estado)) break;
            c->laco->esperar();
        }
    }
    int erro = pa_context_errno(c->contexto);
    midia::ErroFluxo falhou{erro == PA_ERR_NOTSUPPORTED, pa_strerror(erro)};
    // O destrutor do fluxo toma a trava de novo: solta a desta função antes.
    t.reset();
    fluxo.reset();
    return nucleo::falha(std::move(falhou));
}

}  // namespace brivo::plataforma
