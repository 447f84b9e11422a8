#include "midia/midia_chamada.hpp"

#include "midia/captura_audio.hpp"
#include "midia/saida_audio.hpp"
#include "midia/sdp.hpp"
#include "midia/sessao_rtp.hpp"
#include "nucleo/aleatorio.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>

namespace brivo::midia {

namespace {

// Entre a ponte e o envio: 8 quadros (160 ms). É a única contrapressão do envio, que fica
// sem pegar quadros enquanto manda um dígito (260 ms) e depois manda os acumulados.
constexpr std::size_t capacidade_quadros = 8;
// A ponte confere o token pelo menos a cada isto, mesmo com o microfone parado.
constexpr auto espera_captura = std::chrono::milliseconds(200);

// Ponte de captura: microfone → fila limitada do envio. Termina com o token, com a captura
// fechada ou com a fila de quadros fechada (o quadro em mão é perdido); ao terminar fecha a
// fila, para o envio saber, e solta a captura, o que para o microfone.
void encaminhar_captura(Captura captura, nucleo::EmissorLimitado<Quadro> quadros,
                        const nucleo::TokenCancelamento& token) {
    while (!token.cancelado()) {
        auto quadro = captura.receptor.receber_bloqueante(espera_captura);
        if (!quadro) {
            if (captura.receptor.fechado()) break;
            continue;
        }
        if (!quadros.enviar_bloqueante(std::move(*quadro))) break;
    }
    quadros.fechar();
}

// A thread da ponte: abre o microfone e o alto-falante (a abertura pode demorar o quanto o
// servidor de som levar, e aqui não ocupa nenhuma thread do runtime), entrega o reprodutor a
// `iniciar_midia` e vira a ponte.
void executar_ponte(std::shared_ptr<PlataformaAudio> audio, Dispositivos dispositivos,
                    nucleo::EmissorUnico<nucleo::Resultado<Reprodutor>> aviso,
                    nucleo::EmissorLimitado<Quadro> quadros, nucleo::TokenCancelamento token) {
    auto captura = abrir_captura_audio(*audio, dispositivos.microfone);
    if (!captura) {
        aviso.enviar(nucleo::falha(captura.erro()));
        return;
    }
    auto saida = abrir_saida_audio(*audio, dispositivos.alto_falante);
    if (!saida) {
        { Captura solta = std::move(*captura); }  // o microfone fecha antes da resposta
        aviso.enviar(nucleo::falha(saida.erro()));
        return;
    }
    if (!aviso.enviar(std::move(*saida))) return;  // ninguém mais espera: solta tudo
    encaminhar_captura(std::move(*captura), std::move(quadros), token);
}

nucleo::Resultado<asio::ip::udp::endpoint> destino_do_sdp(const SdpRemoto& sdp) {
    // Só IPv4 literal: o "c=" escreve IPv6 sem colchetes, e um nome exigiria resolver.
    std::error_code ec;
    const auto ip = asio::ip::make_address_v4(sdp.endereco, ec);
    if (ec) {
        return nucleo::falha(fmt::format("A central informou um endereço de áudio inválido: {}:{}",
                                         recortar_texto_do_par(sdp.endereco), sdp.porta));
    }
    return asio::ip::udp::endpoint(ip, sdp.porta);
}

}  // namespace

namespace detalhe {

PonteCaptura::~PonteCaptura() {
    token.cancelar();
    quadros.fechar();
    if (thread.joinable()) thread.join();
}

}  // namespace detalhe

MidiaChamada::MidiaChamada(std::string sdp, nucleo::ReceptorVigia<EstadoChamada> estado,
                           nucleo::EmissorIlimitado<char> digitos,
                           nucleo::TokenCancelamento token, bool com_evento, std::uint8_t pt,
                           std::unique_ptr<detalhe::PonteCaptura> ponte)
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
      ponte_(std::move(ponte)) {}

MidiaChamada::~MidiaChamada() {
    cancelamento.cancelar();
    ponte_.reset();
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
    auto destino = destino_do_sdp(*sdp);
    if (!destino) return nucleo::falha(destino.erro());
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
    auto destino = destino_do_sdp(*sdp);
    if (!destino) co_return nucleo::falha(destino.erro());

    nucleo::TokenCancelamento cancelamento;
    auto [emissor_quadros, receptor_quadros] = nucleo::canal_limitado<Quadro>(capacidade_quadros);
    auto [aviso, espera_aviso] = nucleo::canal_unico<nucleo::Resultado<Reprodutor>>();
    auto ponte = std::make_unique<detalhe::PonteCaptura>(cancelamento.filho(), emissor_quadros);
    ponte->thread = std::thread(executar_ponte, std::move(audio), std::move(dispositivos),
                                std::move(aviso),
                                std::move(emissor_quadros), ponte->token);
    auto saida = co_await espera_aviso.receber();
    if (!saida || !*saida) {
        // A ponte já terminou (ou termina agora, sem dispositivos): `ponte` a junta.
        co_return nucleo::falha(saida ? saida->erro() : std::string("Erro interno ao abrir o áudio."));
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
    auto midia = std::shared_ptr<MidiaChamada>(new MidiaChamada(
        std::move(sdp_local), std::move(receptor_estado), std::move(emissor_dtmf), cancelamento,
        sdp->evento_presente, sdp->evento_pt, std::move(ponte)));
    midia->sem_envio->store(sdp->sem_envio, std::memory_order_relaxed);

    detalhe::ConfiguracaoSessaoRtp configuracao{
        .socket = std::move(socket),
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
        std::move(configuracao), std::move(receptor_quadros), std::move(receptor_dtmf),
        std::move(**saida));
    midia->sessao_->iniciar(cancelamento.filho());

    auto relogio = relogio_da_chamada(std::move(numero), inicio, cancelamento.filho(),
                                      std::move(emissor_estado));
    asio::co_spawn(executor, std::move(relogio), asio::detached);
    co_return midia;
}

}  // namespace brivo::midia
