/*
 * Answers three questions about sound devices (the list for a direction, the default one, and the
 * sample configuration of a given one) by turning asynchronous libpulse queries into blocking
 * calls. A public method gets the connection, takes the loop lock, puts a `Pedido` on its stack
 * and starts a query, then waits in `Conexao::esperar` while the callbacks fill that `Pedido`. The
 * lock has to be held from the request until the result is read, since the callbacks run under it.
 */
#include "plataforma/audio_pulse.hpp"

#include "plataforma/conexao_pulse_interno.hpp"

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brivo::plataforma {

using detalhe::Laco;
using detalhe::TravaLaco;
using midia::ConfiguracaoFluxo;
using midia::Direcao;
using midia::Dispositivo;
using midia::FormatoAmostra;

namespace {

// Byte order is dropped here. The S24_32 formats go to I32 rather than I24 because each of their
// samples occupies four bytes.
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

// The callbacks reach this object through a raw pointer to the waiting caller's stack, so it must
// outlive the operation it was passed to.
struct Pedido {
    explicit Pedido(Laco& l) : laco(l) {}
    Laco& laco;
    std::vector<Dispositivo> lista;
    // Stays empty when the server returned no entry, which `configuracao_padrao` reports as a
    // failure.
    std::optional<ConfiguracaoFluxo> configuracao;
    /// O nome interno do padrão da direção `captura`, lido das informações do servidor.
    bool captura = false;
    std::string padrao;
    bool monitor = false;
    bool achado = false;
};

template <class Info>
void coletar(const Info* info, int fim, Pedido& p, bool pular_monitores) {
    // libpulse calls once per entry and then a last time with no entry and `fim` nonzero: positive
    // at the end of the list, negative on error. That last call wakes the waiter.
    if (fim || !info) {
        p.laco.sinalizar();
        return;
    }
    p.achado = true;
    bool monitor = false;
    // Only sources have `monitor_of_sink`; `if constexpr` lets the same template compile for
    // sinks, which keep false.
    if constexpr (std::is_same_v<Info, pa_source_info>) monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    p.monitor = monitor;
    // Overwritten at each entry, so after a listing it describes only the last device. It is read
    // only after a query by name.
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
    // A null `i` is a failed query; `padrao` then stays empty and `dispositivo_padrao` returns
    // nothing.
    const char* padrao = i ? (p.captura ? i->default_source_name : i->default_sink_name) : nullptr;
    if (padrao) p.padrao = padrao;
    p.laco.sinalizar();
}

/// O dispositivo pelo id, com a trava tomada.
Pedido ler_dispositivo(AudioPulse::Conexao& c, const std::string& id, Direcao direcao) {
    Pedido p{*c.laco};
    c.esperar(direcao == Direcao::captura
                  ? pa_context_get_source_info_by_name(c.contexto, id.c_str(), ao_ler_fonte, &p)
                  : pa_context_get_sink_info_by_name(c.contexto, id.c_str(), ao_ler_saida, &p));
    return p;
}

}  // namespace

std::optional<std::vector<Dispositivo>> AudioPulse::dispositivos(Direcao direcao) {
    auto c = conexao();
    if (!c) return std::nullopt;
    TravaLaco t(*c->laco);
    Pedido p{*c->laco};
    pa_operation* op = direcao == Direcao::captura
                           ? pa_context_get_source_info_list(c->contexto, ao_listar_fontes, &p)
                           : pa_context_get_sink_info_list(c->contexto, ao_listar_saidas, &p);
    // A request that could not be started gives nullopt, unlike a listing that finished without
    // devices, which gives an empty vector.
    if (!op) return std::nullopt;
    c->esperar(op);
    return std::move(p.lista);
}

std::optional<Dispositivo> AudioPulse::dispositivo_padrao(Direcao direcao) {
    auto c = conexao();
    if (!c) return std::nullopt;
    TravaLaco t(*c->laco);
    Pedido servidor{*c->laco};
    servidor.captura = direcao == Direcao::captura;
    // The server information carries just the default's name, so a second query by that name
    // fetches the device itself.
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
    TravaLaco t(*c->laco);
    Pedido p = ler_dispositivo(*c, dispositivo.id, direcao);
    if (!p.configuracao) return nucleo::falha(c->erro());
    return *p.configuracao;
}

}  // namespace brivo::plataforma
