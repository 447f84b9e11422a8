#include "midia/captura_audio.hpp"

#include "midia/anel_spsc.hpp"
#include "midia/conversor_taxa.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/fluxo_interno.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace brivo::midia {
namespace detalhe {

using BlocoCaptura = std::array<std::int16_t, amostras_por_quadro>;

/// A fila de captura. O retorno de áudio empurra no anel e, fora de um laço servido, sinaliza um
/// eventfd (a escrita não espera nem trava), que o consumidor espera com poll e prazo. Num laço
/// servido não há eventfd: quem serve o laço é o consumidor e lê a fila logo depois. Cheio o anel
/// (o consumidor parou por mais de um segundo), o quadro novo se perde.
struct FilaCaptura {
    AnelSpsc<BlocoCaptura> anel{64};
    int sinal;
    std::atomic<bool> fechada{false};
    ErroGuardado erro;
    /// Publicados pela captura a cada pedaço; `adiar` é pedido pelo consumidor.
    std::atomic<std::uint32_t> parcial{0};
    /// O maior pedaço desde a última leitura dele, que o zera.
    std::atomic<std::uint32_t> maior_pedaco{0};
    std::atomic<std::uint32_t> adiar{0};

    explicit FilaCaptura(bool com_sinal) : sinal(com_sinal ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {}
    FilaCaptura(const FilaCaptura&) = delete;
    FilaCaptura& operator=(const FilaCaptura&) = delete;
    ~FilaCaptura() {
        if (sinal >= 0) ::close(sinal);
    }
    void sinalizar() noexcept {
        if (sinal >= 0) ::eventfd_write(sinal, 1);
    }
    void fechar() noexcept {
        fechada.store(true, std::memory_order_release);
        sinalizar();
    }
};

namespace {

constexpr std::string_view prefixo_erro = "[audio] erro na captura: ";
/// Abaixo disto (cerca de -48 dBFS) uma amostra conta como silêncio, com o ruído de um microfone.
constexpr int limiar_silencio = 128;

/// O estado de trabalho de um fluxo de captura. Depois do início só o retorno de áudio o usa
/// (o servidor chama os retornos de um fluxo um de cada vez), então não precisa de trava.
class RetornosCaptura final : public RetornosFluxo {
public:
    RetornosCaptura(std::shared_ptr<FilaCaptura> fila, std::uint16_t canais, std::optional<ConversorTaxa> conversor)
        : fila_(std::move(fila)), canais_(canais), conversor_(std::move(conversor)) {
        if (conversor_) {
            pendentes_.resize(conversor_->bloco());
            convertidas_.resize(conversor_->saida());
        }
    }
    ~RetornosCaptura() override { fila_->fechar(); }

    void capturado(std::span<const float> dados) noexcept override { processar(dados); }
    void capturado(std::span<const std::int16_t> dados) noexcept override { processar(dados); }
    void preencher(std::span<float>) noexcept override {}
    void preencher(std::span<std::int16_t>) noexcept override {}
    void erro(std::string_view texto) noexcept override { fila_->erro.guardar(texto); }

private:
    template <class T>
    void processar(std::span<const T> dados) noexcept {
        // Uma falha aqui dentro envenena o estado: dali em diante cada buffer se perde.
        if (envenenado_) return;
        if (const auto adiar = fila_->adiar.exchange(0, std::memory_order_relaxed); adiar > 0) {
            // Só silêncio sai: cortar o meio de um som seria um estalo (e um salto de fase num tom).
            const std::size_t n = std::min<std::size_t>(adiar, n_quadro_);
            const auto inicio = quadro_.begin(), fim = quadro_.begin() + static_cast<std::ptrdiff_t>(n);
            if (std::all_of(inicio, fim, [](std::int16_t v) { return std::abs(v) <= limiar_silencio; })) {
                std::copy(fim, quadro_.begin() + static_cast<std::ptrdiff_t>(n_quadro_), inicio);
                n_quadro_ -= n;
            }
        }
        const std::size_t antes = juntadas_;
        try {
            std::size_t grupo = canais_ < 2 ? 1 : canais_;
            for (std::size_t i = 0; i < dados.size(); i += grupo) {
                std::size_t n = std::min(grupo, dados.size() - i);
                float soma = 0.0f;
                for (std::size_t j = 0; j < n; ++j) soma += para_float(dados[i + j]);
                acrescentar(soma / float(n));
            }
        } catch (...) {
            envenenado_ = true;
        }
        const auto pedaco = static_cast<std::uint32_t>(juntadas_ - antes);
        if (pedaco > fila_->maior_pedaco.load(std::memory_order_relaxed))
            fila_->maior_pedaco.store(pedaco, std::memory_order_relaxed);
        fila_->parcial.store(static_cast<std::uint32_t>(n_quadro_), std::memory_order_relaxed);
    }

    void acrescentar(float amostra) noexcept {
        if (!conversor_) {
            juntar(para_i16(amostra));
            return;
        }
        pendentes_[n_pendentes_++] = amostra;
        if (n_pendentes_ < pendentes_.size()) return;
        n_pendentes_ = 0;
        // Uma falha do reamostrador perde o bloco.
        if (!conversor_->reamostrar(pendentes_, convertidas_)) return;
        for (float v : convertidas_) juntar(para_i16(v));
    }

    void juntar(std::int16_t amostra) noexcept {
        ++juntadas_;
        quadro_[n_quadro_++] = amostra;
        if (n_quadro_ < quadro_.size()) return;
        n_quadro_ = 0;
        if (fila_->anel.empurrar(quadro_)) fila_->sinalizar();
    }

    std::shared_ptr<FilaCaptura> fila_;
    std::uint16_t canais_;
    std::optional<ConversorTaxa> conversor_;
    std::vector<float> pendentes_;
    std::size_t n_pendentes_ = 0;
    std::vector<float> convertidas_;
    BlocoCaptura quadro_{};
    std::size_t n_quadro_ = 0;
    std::size_t juntadas_ = 0;
    bool envenenado_ = false;
};

Quadro para_quadro(const BlocoCaptura& bloco) { return Quadro(bloco.begin(), bloco.end()); }

}  // namespace
}  // namespace detalhe

ReceptorQuadros::ReceptorQuadros(std::shared_ptr<detalhe::FilaCaptura> fila) : fila_(std::move(fila)) {}

ReceptorQuadros::~ReceptorQuadros() {
    if (fila_) fila_->erro.registrar(detalhe::prefixo_erro);
}

std::optional<Quadro> ReceptorQuadros::tentar_receber() {
    if (!fila_) return std::nullopt;
    fila_->erro.registrar(detalhe::prefixo_erro);
    detalhe::BlocoCaptura bloco;
    if (!fila_->anel.retirar(bloco)) return std::nullopt;
    return detalhe::para_quadro(bloco);
}

std::optional<Quadro> ReceptorQuadros::receber_bloqueante(std::chrono::steady_clock::duration limite) {
    if (!fila_) return std::nullopt;
    const auto prazo = std::chrono::steady_clock::now() + limite;
    for (;;) {
        // O que chegar depois daqui deixa o eventfd legível de novo.
        eventfd_t lido;
        if (fila_->sinal >= 0) (void)::eventfd_read(fila_->sinal, &lido);
        if (auto quadro = tentar_receber()) return quadro;
        // O que entrou antes de fechar já saiu acima.
        if (fila_->fechada.load(std::memory_order_acquire)) return std::nullopt;
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
        if (resta.count() <= 0) return std::nullopt;
        pollfd p{fila_->sinal, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(resta.count())) == 0) return tentar_receber();
    }
}

std::size_t ReceptorQuadros::parcial() const {
    return fila_ ? fila_->parcial.load(std::memory_order_relaxed) : 0;
}

std::size_t ReceptorQuadros::maior_pedaco() {
    return fila_ ? fila_->maior_pedaco.exchange(0, std::memory_order_relaxed) : 0;
}

void ReceptorQuadros::adiar_quadro(std::size_t amostras) {
    if (fila_) fila_->adiar.store(static_cast<std::uint32_t>(std::min<std::size_t>(amostras, amostras_por_quadro)),
                                  std::memory_order_relaxed);
}

bool ReceptorQuadros::fechado() const {
    return !fila_ || (fila_->fechada.load(std::memory_order_acquire) && fila_->anel.tamanho() == 0);
}

nucleo::Resultado<Captura> abrir_captura_audio(PlataformaAudio& plataforma, const std::optional<std::string>& nome,
                                               LacoAudio* laco) {
    auto dispositivo = buscar_dispositivo(plataforma, nome, Direcao::captura);
    if (!dispositivo) return nucleo::falha("Nenhum microfone disponível.");
    auto configuracao = plataforma.configuracao_padrao(*dispositivo, Direcao::captura);
    if (!configuracao)
        return nucleo::falha(fmt::format("Não foi possível ler a configuração do microfone: {}", configuracao.erro()));
    auto fila = std::make_shared<detalhe::FilaCaptura>(laco == nullptr);
    if (!laco && fila->sinal < 0) return nucleo::falha(fmt::format("Não foi possível abrir o microfone: {}", std::strerror(errno)));
    const auto pedida = detalhe::configuracao_do_fluxo(*configuracao, laco);
    auto conversor = preparar_conversao_taxa(pedida.taxa, taxa_quadro);
    if (!conversor) return nucleo::falha(std::move(conversor.erro()));

    auto retornos = std::make_shared<detalhe::RetornosCaptura>(fila, pedida.canais, std::move(*conversor));
    auto fluxo = plataforma.criar_fluxo(*dispositivo, Direcao::captura, pedida, std::move(retornos), laco);
    if (!fluxo) {
        if (fluxo.erro().formato_recusado)
            return nucleo::falha(
                fmt::format("Formato de áudio não suportado no microfone: {}", nome_formato(pedida.formato)));
        return nucleo::falha(fmt::format("Não foi possível abrir o microfone: {}", fluxo.erro().texto));
    }
    if (auto iniciado = (*fluxo)->iniciar(); !iniciado)
        return nucleo::falha(fmt::format("Não foi possível iniciar a captura: {}", iniciado.erro()));
    return Captura{std::move(*fluxo), ReceptorQuadros(std::move(fila))};
}

}  // namespace brivo::midia
