#include "midia/saida_audio.hpp"

#include "midia/anel_spsc.hpp"
#include "midia/conversor_taxa.hpp"
#include "midia/dispositivos_audio.hpp"
#include "midia/fluxo_interno.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brivo::midia {
namespace detalhe {

/// A fila de reprodução: amostras a 8000 Hz, do emissor (fora do áudio) para o retorno de áudio.
struct FilaReproducao {
    explicit FilaReproducao(std::size_t limite) : anel(std::max<std::size_t>(limite * 2, 8192)), limite(limite) {}
    AnelSpsc<std::int16_t> anel;
    /// O que pode esperar pelo alto-falante, em amostras a 8000 Hz.
    std::size_t limite;
    std::atomic<bool> fechada{false};
    /// Amostras a 8000 Hz que a reprodução tirou da fila e jogou fora sem tocar.
    std::atomic<std::uint64_t> aparadas{0};
    ErroGuardado erro;
};

namespace {

constexpr std::string_view prefixo_erro = "[audio] erro na reprodução: ";

class RetornosReproducao final : public RetornosFluxo {
public:
    RetornosReproducao(std::shared_ptr<FilaReproducao> fila, std::uint32_t taxa, std::uint16_t canais,
                       std::optional<ConversorTaxa> conversor)
        : fila_(std::move(fila)), taxa_(taxa == 0 ? taxa_quadro : taxa), canais_(canais), conversor_(std::move(conversor)) {
        if (conversor_) {
            entrada_.resize(conversor_->bloco());
            saida_.resize(conversor_->saida());
            lidas_ = saida_.size();
        }
    }
    ~RetornosReproducao() override { fila_->fechada.store(true, std::memory_order_release); }

    void capturado(std::span<const float>) noexcept override {}
    void capturado(std::span<const std::int16_t>) noexcept override {}
    void preencher(std::span<float> dados) noexcept override { tocar(dados); }
    void preencher(std::span<std::int16_t> dados) noexcept override { tocar(dados); }
    void descartado(std::size_t amostras) noexcept override {
        // Contadas na taxa do dispositivo e convertidas no total, sem arredondar cada aparo.
        quadros_aparados_ += amostras / (canais_ == 0 ? 1 : canais_);
        fila_->aparadas.store(quadros_aparados_ * taxa_quadro / taxa_, std::memory_order_relaxed);
    }
    void erro(std::string_view texto) noexcept override { fila_->erro.guardar(texto); }

private:
    template <class T>
    void tocar(std::span<T> dados) noexcept {
        std::fill(dados.begin(), dados.end(), T{});
        if (envenenado_) return;
        try {
            // Além do limite, o mais antigo sai: a rede e o dispositivo têm relógios próprios.
            auto& anel = fila_->anel;
            if (std::size_t n = anel.tamanho(); n > fila_->limite) anel.descartar(n - fila_->limite);
            std::size_t canais = canais_ == 0 ? 1 : canais_;
            for (std::size_t i = 0; i + canais <= dados.size(); i += canais) {
                float v = proxima();
                for (std::size_t c = 0; c < canais; ++c) escrever_amostra(dados[i + c], v);
            }
        } catch (...) {
            envenenado_ = true;
        }
    }

    /// A próxima amostra na taxa do dispositivo; silêncio quando não há o bastante.
    float proxima() noexcept {
        auto& anel = fila_->anel;
        std::int16_t s = 0;
        if (!conversor_) return anel.retirar(s) ? para_float(s) : 0.0f;
        while (lidas_ == saida_.size()) {
            std::size_t ha = anel.tamanho();
            if (ha == 0) {
                // Sem nada na fila, silêncio entra no conversor: o fim do som que já está dentro
                // dele (o atraso do filtro) sai agora, e não quando o próximo quadro chegar.
                std::fill(entrada_.begin(), entrada_.end(), 0.0f);
            } else if (ha < entrada_.size()) {
                return 0.0f;
            } else {
                for (float& v : entrada_) {
                    anel.retirar(s);
                    v = para_float(s);
                }
            }
            // Uma falha do reamostrador perde o bloco.
            if (conversor_->reamostrar(entrada_, saida_)) lidas_ = 0;
        }
        return saida_[lidas_++];
    }

    std::shared_ptr<FilaReproducao> fila_;
    std::uint32_t taxa_;
    std::uint16_t canais_;
    std::optional<ConversorTaxa> conversor_;
    std::vector<float> entrada_;
    std::vector<float> saida_;
    std::size_t lidas_ = 0;
    std::uint64_t quadros_aparados_ = 0;
    bool envenenado_ = false;
};

}  // namespace
}  // namespace detalhe

EmissorQuadros::EmissorQuadros(std::shared_ptr<detalhe::FilaReproducao> fila) : fila_(std::move(fila)) {}

EmissorQuadros::~EmissorQuadros() {
    if (fila_) fila_->erro.registrar(detalhe::prefixo_erro);
}

bool EmissorQuadros::enviar(Quadro quadro) {
    if (!fila_ || fila_->fechada.load(std::memory_order_acquire)) return false;
    fila_->erro.registrar(detalhe::prefixo_erro);
    // O anel tem o dobro do limite: o que não coube seria descartado no próximo retorno.
    for (std::int16_t s : quadro)
        if (!fila_->anel.empurrar(s)) break;
    return true;
}

std::size_t EmissorQuadros::pendentes() const { return fila_ ? fila_->anel.tamanho() : 0; }

std::uint64_t EmissorQuadros::aparadas() const { return fila_ ? fila_->aparadas.load(std::memory_order_relaxed) : 0; }

nucleo::Resultado<Reprodutor> abrir_saida_audio(PlataformaAudio& plataforma, const std::optional<std::string>& nome,
                                                std::chrono::milliseconds atraso_maximo, LacoAudio* laco) {
    auto dispositivo = buscar_dispositivo(plataforma, nome, Direcao::reproducao);
    if (!dispositivo) return nucleo::falha("Nenhuma saída de áudio disponível.");
    auto configuracao = plataforma.configuracao_padrao(*dispositivo, Direcao::reproducao);
    if (!configuracao)
        return nucleo::falha(fmt::format("Não foi possível ler a configuração da saída: {}", configuracao.erro()));
    std::size_t limite = std::size_t(std::max<std::int64_t>(atraso_maximo.count(), 20)) * taxa_quadro / 1000;
    auto fila = std::make_shared<detalhe::FilaReproducao>(limite);
    // Blocos de 10 ms: o quadro que chega começa a tocar no pedido seguinte do servidor (que
    // vêm de 10 em 10 ms), sem esperar a metade anterior de um bloco de 20 ms sair.
    const auto pedida = detalhe::configuracao_do_fluxo(*configuracao, laco);
    auto conversor = preparar_conversao_taxa(taxa_quadro, pedida.taxa, 10);
    if (!conversor) return nucleo::falha(std::move(conversor.erro()));

    auto retornos = std::make_shared<detalhe::RetornosReproducao>(fila, pedida.taxa, pedida.canais, std::move(*conversor));
    auto fluxo = plataforma.criar_fluxo(*dispositivo, Direcao::reproducao, pedida, std::move(retornos), laco);
    if (!fluxo) {
        if (fluxo.erro().formato_recusado)
            return nucleo::falha(
                fmt::format("Formato de áudio não suportado na saída: {}", nome_formato(pedida.formato)));
        return nucleo::falha(fmt::format("Não foi possível abrir a saída de áudio: {}", fluxo.erro().texto));
    }
    if (auto iniciado = (*fluxo)->iniciar(); !iniciado)
        return nucleo::falha(fmt::format("Não foi possível iniciar a reprodução: {}", iniciado.erro()));
    return Reprodutor{std::move(*fluxo), EmissorQuadros(std::move(fila))};
}

}  // namespace brivo::midia
