#include "plataforma/audio_pulse.hpp"

#include "diagnostico/log.hpp"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <cstring>

namespace brivo::plataforma {

using midia::ConfiguracaoFluxo;
using midia::Direcao;
using midia::Dispositivo;
using midia::FormatoAmostra;

namespace {

constexpr std::string_view alvo = "app_tui_lib::sip::audio";

/// Segura a trava do main loop (os retornos da libpulse rodam com ela tomada).
class TravaLaco {
public:
    explicit TravaLaco(pa_threaded_mainloop* laco) : laco_(laco) { pa_threaded_mainloop_lock(laco_); }
    ~TravaLaco() { pa_threaded_mainloop_unlock(laco_); }
    TravaLaco(const TravaLaco&) = delete;
    TravaLaco& operator=(const TravaLaco&) = delete;

private:
    pa_threaded_mainloop* laco_;
};

FormatoAmostra formato_de(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return FormatoAmostra::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return FormatoAmostra::F32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE: return FormatoAmostra::I24;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return FormatoAmostra::I32;
        default: return FormatoAmostra::U8;  // u8, a-law, µ-law: 8 bits
    }
}

}  // namespace

struct AudioPulse::Conexao {
    pa_threaded_mainloop* laco = nullptr;
    pa_context* contexto = nullptr;

    ~Conexao() {
        if (laco) pa_threaded_mainloop_stop(laco);
        if (contexto) {
            pa_context_disconnect(contexto);
            pa_context_unref(contexto);
        }
        if (laco) pa_threaded_mainloop_free(laco);
    }

    bool viva() {
        TravaLaco t(laco);
        return pa_context_get_state(contexto) == PA_CONTEXT_READY;
    }

    std::string erro() { return pa_strerror(pa_context_errno(contexto)); }

    /// Com a trava tomada: espera a operação terminar (ou o contexto cair, que a cancela).
    void esperar(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(laco);
        pa_operation_unref(op);
    }

    static void sinalizar_contexto(pa_context*, void* laco) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(laco), 0);
    }
};

namespace {

struct Pedido {
    explicit Pedido(pa_threaded_mainloop* l) : laco(l) {}
    pa_threaded_mainloop* laco;
    std::vector<Dispositivo> lista;
    std::optional<ConfiguracaoFluxo> configuracao;
    /// O nome interno do padrão da direção `captura`, lido das informações do servidor.
    bool captura = false;
    std::string padrao;
    bool monitor = false;
    bool achado = false;
};

template <class Info>
void coletar(const Info* info, int fim, Pedido& p, bool pular_monitores) {
    if (fim || !info) {
        pa_threaded_mainloop_signal(p.laco, 0);
        return;
    }
    p.achado = true;
    bool monitor = false;
    if constexpr (std::is_same_v<Info, pa_source_info>) monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    p.monitor = monitor;
    p.configuracao = ConfiguracaoFluxo{info->sample_spec.rate, info->sample_spec.channels,
                                       formato_de(info->sample_spec.format)};
    if (pular_monitores && monitor) return;
    Dispositivo d{info->name ? info->name : "", std::nullopt};
    if (info->description) d.nome = info->description;
    p.lista.push_back(std::move(d));
}

void ao_listar_fontes(pa_context*, const pa_source_info* i, int fim, void* u) {
    coletar(i, fim, *static_cast<Pedido*>(u), true);
}
void ao_listar_saidas(pa_context*, const pa_sink_info* i, int fim, void* u) {
    coletar(i, fim, *static_cast<Pedido*>(u), true);
}
void ao_ler_fonte(pa_context*, const pa_source_info* i, int fim, void* u) {
    coletar(i, fim, *static_cast<Pedido*>(u), false);
}
void ao_ler_saida(pa_context*, const pa_sink_info* i, int fim, void* u) {
    coletar(i, fim, *static_cast<Pedido*>(u), false);
}
void ao_ler_servidor(pa_context*, const pa_server_info* i, void* u) {
    auto& p = *static_cast<Pedido*>(u);
    const char* padrao = i ? (p.captura ? i->default_source_name : i->default_sink_name) : nullptr;
    if (padrao) p.padrao = padrao;
    pa_threaded_mainloop_signal(p.laco, 0);
}

/// O dispositivo pelo id, com a trava tomada.
Pedido ler_dispositivo(AudioPulse::Conexao& c, const std::string& id, Direcao direcao) {
    Pedido p{c.laco};
    c.esperar(direcao == Direcao::captura
                  ? pa_context_get_source_info_by_name(c.contexto, id.c_str(), ao_ler_fonte, &p)
                  : pa_context_get_sink_info_by_name(c.contexto, id.c_str(), ao_ler_saida, &p));
    return p;
}

/// Um fluxo da libpulse. Os retornos de dados e de estado rodam na thread do main loop; o
/// destrutor os desliga com a trava tomada, então nenhum roda depois dele.
class FluxoPulse final : public midia::FluxoAudio {
public:
    FluxoPulse(std::shared_ptr<AudioPulse::Conexao> conexao, pa_stream* fluxo, Direcao direcao,
               FormatoAmostra formato, std::size_t bytes_quadro, std::shared_ptr<midia::RetornosFluxo> retornos)
        : conexao_(std::move(conexao)), fluxo_(fluxo), direcao_(direcao), formato_(formato),
          bytes_quadro_(bytes_quadro), retornos_(std::move(retornos)) {}

    ~FluxoPulse() override {
        {
            TravaLaco t(conexao_->laco);
            pa_stream_set_state_callback(fluxo_, nullptr, nullptr);
            pa_stream_set_read_callback(fluxo_, nullptr, nullptr);
            pa_stream_set_write_callback(fluxo_, nullptr, nullptr);
            pa_stream_disconnect(fluxo_);
            pa_stream_unref(fluxo_);
        }
        retornos_.reset();
    }

    /// Com a trava tomada, antes de conectar.
    void ligar() {
        pa_stream_set_state_callback(fluxo_, ao_estado, this);
        if (direcao_ == Direcao::captura) pa_stream_set_read_callback(fluxo_, ao_ler, this);
        else pa_stream_set_write_callback(fluxo_, ao_escrever, this);
    }

    nucleo::Resultado<void> iniciar() override {
        TravaLaco t(conexao_->laco);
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
        pa_threaded_mainloop_signal(f->conexao_->laco, 0);
    }

    static void ao_estado(pa_stream* s, void* u) {
        auto* f = static_cast<FluxoPulse*>(u);
        if (pa_stream_get_state(s) == PA_STREAM_FAILED)
            f->retornos_->erro(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
        pa_threaded_mainloop_signal(f->conexao_->laco, 0);
    }

    static void ao_ler(pa_stream* s, std::size_t, void* u) {
        auto* f = static_cast<FluxoPulse*>(u);
        // Só peek/drop até esvaziar: cada chamada da libpulse confere fork com um getpid, e a
        // thread do main loop é quase toda a CPU de uma chamada.
        for (;;) {
            const void* dados = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &dados, &bytes) < 0 || bytes == 0) return;
            // Sem dados e com tamanho: um buraco no buffer, que não vira amostra.
            if (dados) {
                if (f->formato_ == FormatoAmostra::I16)
                    f->retornos_->capturado(std::span(static_cast<const std::int16_t*>(dados), bytes / 2));
                else
                    f->retornos_->capturado(std::span(static_cast<const float*>(dados), bytes / 4));
            }
            pa_stream_drop(s);
        }
    }

    static void ao_escrever(pa_stream* s, std::size_t pedidos, void* u) {
        auto* f = static_cast<FluxoPulse*>(u);
        void* dados = nullptr;
        std::size_t bytes = pedidos;
        if (pa_stream_begin_write(s, &dados, &bytes) < 0 || !dados) return;
        bytes -= bytes % f->bytes_quadro_;
        if (bytes == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        if (f->formato_ == FormatoAmostra::I16)
            f->retornos_->preencher(std::span(static_cast<std::int16_t*>(dados), bytes / 2));
        else
            f->retornos_->preencher(std::span(static_cast<float*>(dados), bytes / 4));
        pa_stream_write(s, dados, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::shared_ptr<AudioPulse::Conexao> conexao_;
    pa_stream* fluxo_;
    Direcao direcao_;
    FormatoAmostra formato_;
    std::size_t bytes_quadro_;
    std::shared_ptr<midia::RetornosFluxo> retornos_;
    int sucesso_ = -1;
};

}  // namespace

AudioPulse::AudioPulse(std::string nome_aplicativo) : nome_aplicativo_(std::move(nome_aplicativo)) {}

AudioPulse::~AudioPulse() = default;

std::shared_ptr<AudioPulse::Conexao> AudioPulse::conexao() {
    std::lock_guard g(m_);
    if (conexao_ && conexao_->viva()) return conexao_;
    conexao_.reset();
    auto c = std::make_shared<Conexao>();
    c->laco = pa_threaded_mainloop_new();
    if (!c->laco) return nullptr;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, nome_aplicativo_.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    c->contexto = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->laco), nome_aplicativo_.c_str(), props);
    pa_proplist_free(props);
    if (!c->contexto) return nullptr;
    pa_context_set_state_callback(c->contexto, Conexao::sinalizar_contexto, c->laco);
    if (pa_context_connect(c->contexto, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        LOG_DEBUG(alvo, "[audio] servidor de som indisponível: {}", c->erro());
        return nullptr;
    }
    if (pa_threaded_mainloop_start(c->laco) < 0) return nullptr;
    {
        TravaLaco t(c->laco);
        for (;;) {
            auto estado = pa_context_get_state(c->contexto);
            if (estado == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(estado)) {
                LOG_DEBUG(alvo, "[audio] servidor de som indisponível: {}", c->erro());
                return nullptr;
            }
            pa_threaded_mainloop_wait(c->laco);
        }
    }
    conexao_ = c;
    return c;
}

std::optional<std::vector<Dispositivo>> AudioPulse::dispositivos(Direcao direcao) {
    auto c = conexao();
    if (!c) return std::nullopt;
    TravaLaco t(c->laco);
    Pedido p{c->laco};
    pa_operation* op = direcao == Direcao::captura
                           ? pa_context_get_source_info_list(c->contexto, ao_listar_fontes, &p)
                           : pa_context_get_sink_info_list(c->contexto, ao_listar_saidas, &p);
    if (!op) return std::nullopt;
    c->esperar(op);
    return std::move(p.lista);
}

std::optional<Dispositivo> AudioPulse::dispositivo_padrao(Direcao direcao) {
    auto c = conexao();
    if (!c) return std::nullopt;
    TravaLaco t(c->laco);
    Pedido servidor{c->laco};
    servidor.captura = direcao == Direcao::captura;
    c->esperar(pa_context_get_server_info(c->contexto, ao_ler_servidor, &servidor));
    if (servidor.padrao.empty()) return std::nullopt;
    Pedido p = ler_dispositivo(*c, servidor.padrao, direcao);
    // Um monitor não é microfone, nem quando o servidor o tem como padrão.
    if (!p.achado || p.monitor || p.lista.empty()) return std::nullopt;
    return std::move(p.lista.front());
}

nucleo::Resultado<ConfiguracaoFluxo> AudioPulse::configuracao_padrao(const Dispositivo& dispositivo,
                                                                     Direcao direcao) {
    auto c = conexao();
    if (!c) return nucleo::falha("servidor de som indisponível");
    TravaLaco t(c->laco);
    Pedido p = ler_dispositivo(*c, dispositivo.id, direcao);
    if (!p.configuracao) return nucleo::falha(c->erro());
    return *p.configuracao;
}

nucleo::Resultado<std::unique_ptr<midia::FluxoAudio>, midia::ErroFluxo> AudioPulse::criar_fluxo(
    const Dispositivo& dispositivo, Direcao direcao, const ConfiguracaoFluxo& configuracao,
    std::shared_ptr<midia::RetornosFluxo> retornos) {
    auto c = conexao();
    if (!c) return nucleo::falha(midia::ErroFluxo{false, "servidor de som indisponível"});
    pa_sample_spec amostragem{};
    amostragem.format = configuracao.formato == FormatoAmostra::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    amostragem.rate = configuracao.taxa;
    amostragem.channels = static_cast<std::uint8_t>(configuracao.canais);
    if (configuracao.canais > PA_CHANNELS_MAX || !pa_sample_spec_valid(&amostragem))
        return nucleo::falha(midia::ErroFluxo{false, pa_strerror(PA_ERR_INVALID)});

    auto t = std::make_optional<TravaLaco>(c->laco);
    bool captura = direcao == Direcao::captura;
    pa_stream* s = pa_stream_new(c->contexto, captura ? "Microfone" : "Alto-falante", &amostragem, nullptr);
    if (!s) return nucleo::falha(midia::ErroFluxo{false, c->erro()});
    std::size_t bytes_quadro = pa_frame_size(&amostragem);
    auto fluxo = std::make_unique<FluxoPulse>(c, s, direcao, configuracao.formato, bytes_quadro, std::move(retornos));
    fluxo->ligar();

    // Buffers de cerca de 20 ms: o bastante para não faltar, pouco para não atrasar a voz.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    std::uint32_t vinte_ms = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &amostragem));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int r;
    if (captura) {
        attr.fragsize = vinte_ms;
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
            if (estado == PA_STREAM_READY) return std::unique_ptr<midia::FluxoAudio>(std::move(fluxo));
            if (!PA_STREAM_IS_GOOD(estado)) break;
            pa_threaded_mainloop_wait(c->laco);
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
