#pragma once
// Plataforma de áudio em memória: dispositivos, padrões, configurações e falhas roteirizados;
// cada fluxo criado fica à mão do teste, que chama os retornos como a thread de áudio chamaria.

#include "midia/plataforma_audio.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brivo::testes {

struct DispositivoFalso {
    DispositivoFalso(midia::Dispositivo d, midia::ConfiguracaoFluxo c = {48000, 1, midia::FormatoAmostra::F32})
        : dispositivo(std::move(d)), configuracao(c) {}

    midia::Dispositivo dispositivo;
    midia::ConfiguracaoFluxo configuracao;
    std::optional<std::string> erro_configuracao;
    std::optional<midia::ErroFluxo> erro_criar;
    std::optional<std::string> erro_iniciar;
};

class PlataformaAudioFalsa;

class FluxoFalso final : public midia::FluxoAudio {
public:
    FluxoFalso(PlataformaAudioFalsa& dona, midia::Direcao direcao, midia::ConfiguracaoFluxo configuracao,
               std::shared_ptr<midia::RetornosFluxo> retornos, std::optional<std::string> erro_iniciar);
    ~FluxoFalso() override;
    nucleo::Resultado<void> iniciar() override;

    /// Chamam os retornos como a thread de áudio da libpulse: sob a trava do fluxo, que o
    /// destrutor também toma, então um fluxo solto em outra thread nunca está no meio de um.
    void capturar(std::span<const float> dados);
    void capturar(std::span<const std::int16_t> dados);
    void tocar(std::span<float> dados);
    void tocar(std::span<std::int16_t> dados);
    /// Os retornos sem trava, para quem chama na mesma thread que solta o fluxo.
    midia::RetornosFluxo& retornos() { return *retornos_; }
    const midia::ConfiguracaoFluxo& configuracao() const { return configuracao_; }
    midia::Direcao direcao() const { return direcao_; }
    bool iniciado() const { return iniciado_; }

private:
    PlataformaAudioFalsa& dona_;
    midia::Direcao direcao_;
    midia::ConfiguracaoFluxo configuracao_;
    std::mutex laco_;
    std::shared_ptr<midia::RetornosFluxo> retornos_;
    std::optional<std::string> erro_iniciar_;
    bool iniciado_ = false;
};

class PlataformaAudioFalsa final : public midia::PlataformaAudio {
public:
    /// Um microfone e um alto-falante, os dois padrão.
    static std::shared_ptr<PlataformaAudioFalsa> com_padroes(midia::ConfiguracaoFluxo entrada = {48000, 1, midia::FormatoAmostra::F32},
                                                             midia::ConfiguracaoFluxo saida = {48000, 2, midia::FormatoAmostra::F32});

    std::optional<std::vector<midia::Dispositivo>> dispositivos(midia::Direcao direcao) override;
    std::optional<midia::Dispositivo> dispositivo_padrao(midia::Direcao direcao) override;
    nucleo::Resultado<midia::ConfiguracaoFluxo> configuracao_padrao(const midia::Dispositivo& dispositivo,
                                                                    midia::Direcao direcao) override;
    /// Sem laço servido: os retornos rodam na thread do teste que os chama.
    std::shared_ptr<midia::LacoAudio> criar_laco() override { return nullptr; }
    nucleo::Resultado<std::unique_ptr<midia::FluxoAudio>, midia::ErroFluxo> criar_fluxo(
        const midia::Dispositivo& dispositivo, midia::Direcao direcao, const midia::ConfiguracaoFluxo& configuracao,
        std::shared_ptr<midia::RetornosFluxo> retornos, midia::LacoAudio* laco) override;

    /// O roteiro, por direção (0 captura, 1 reprodução). Mude antes de abrir, ou com a trava.
    std::vector<DispositivoFalso> lista[2];
    bool lista_recusada[2] = {false, false};
    /// O padrão pode não estar na lista (sumiu entre as duas perguntas).
    std::optional<midia::Dispositivo> padrao[2];
    /// Roda dentro de criar_fluxo, antes de tudo (uma abertura lenta espera aqui).
    std::function<void()> ao_criar;

    /// O fluxo vivo mais novo da direção, ou nulo.
    FluxoFalso* fluxo(midia::Direcao direcao);
    /// Quantos fluxos estão vivos.
    std::size_t vivos();
    /// O dispositivo do último fluxo criado na direção.
    std::optional<std::string> ultimo_aberto(midia::Direcao direcao);

    std::mutex trava;

private:
    friend class FluxoFalso;
    std::vector<FluxoFalso*> fluxos_;
    std::optional<std::string> ultimo_aberto_[2];
};

}  // namespace brivo::testes
