#pragma once
// Plataforma de áudio em memória: dispositivos, padrões, configurações e falhas roteirizados;
// cada fluxo criado fica à mão do teste. Fora de um laço, o teste chama os retornos como a
// thread de áudio chamaria. Num laço servido (o da mídia de uma chamada, o do medidor do
// microfone), como o do PulseAudio: o que o teste captura espera no laço até quem o serve
// atendê-lo, e cada abastecimento toca 20 ms da reprodução, que o teste lê depois. Cada vez que
// um laço é servido, e cada fluxo ou laço solto, acorda quem espera em `esperar`.

#include "midia/plataforma_audio.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
class LacoAudioFalso;

class FluxoFalso final : public midia::FluxoAudio {
public:
    FluxoFalso(PlataformaAudioFalsa& dona, midia::Direcao direcao, midia::ConfiguracaoFluxo configuracao,
               std::shared_ptr<midia::RetornosFluxo> retornos, std::optional<std::string> erro_iniciar,
               LacoAudioFalso* laco);
    ~FluxoFalso() override;
    nucleo::Resultado<void> iniciar() override;

    /// Fora de um laço, chamam os retornos como a thread de áudio da libpulse: sob a trava do
    /// fluxo, que o destrutor também toma, então um fluxo solto em outra thread nunca está no
    /// meio de um. Num laço servido, a captura espera no fluxo até o laço ser atendido.
    void capturar(std::span<const float> dados);
    void capturar(std::span<const std::int16_t> dados);
    void tocar(std::span<float> dados);
    void tocar(std::span<std::int16_t> dados);
    /// Os retornos sem trava, para quem chama na mesma thread que solta o fluxo.
    midia::RetornosFluxo& retornos() { return *retornos_; }
    const midia::ConfiguracaoFluxo& configuracao() const { return configuracao_; }
    midia::Direcao direcao() const { return direcao_; }
    bool iniciado() const { return iniciado_; }
    /// O que a reprodução de um laço servido tocou desde a última leitura, em float, intercalado.
    std::vector<float> tocado();

private:
    friend class LacoAudioFalso;
    /// Na thread que serve o laço: entrega a captura que esperava / toca 20 ms.
    void entregar_captura();
    void abastecer();

    struct Pedaco {
        std::vector<float> f;
        std::vector<std::int16_t> i;
    };

    PlataformaAudioFalsa& dona_;
    midia::Direcao direcao_;
    midia::ConfiguracaoFluxo configuracao_;
    LacoAudioFalso* laco_;
    std::mutex trava_;
    std::shared_ptr<midia::RetornosFluxo> retornos_;
    std::deque<Pedaco> pendentes_;
    std::vector<float> tocado_;
    std::optional<std::string> erro_iniciar_;
    bool iniciado_ = false;
};

/// O laço servido da plataforma falsa. Os fluxos nele são criados, servidos e soltos pela
/// thread que o serve.
class LacoAudioFalso final : public midia::LacoAudio {
public:
    explicit LacoAudioFalso(PlataformaAudioFalsa& dona);
    ~LacoAudioFalso() override;
    void atender() override;
    /// Pede um quadro a mais enquanto `PlataformaAudioFalsa::recargas` for maior que zero
    /// (descontando uma), como a reprodução do servidor com o dispositivo mais rápido que o tique.
    bool abastecer() override;

    /// Vezes que o laço foi atendido (abastecer conta uma).
    std::uint64_t atendimentos();

private:
    friend class FluxoFalso;
    PlataformaAudioFalsa& dona_;
    std::mutex trava_;
    std::vector<FluxoFalso*> fluxos_;
    std::uint64_t atendimentos_ = 0;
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
    std::shared_ptr<midia::LacoAudio> criar_laco() override;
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
    /// Quadros a mais que as próximas chamadas a `abastecer` de um laço pedem, um por chamada.
    std::atomic<int> recargas{0};

    /// O fluxo vivo mais novo da direção, ou nulo. Só para usar enquanto ele vive.
    FluxoFalso* fluxo(midia::Direcao direcao);
    /// Captura `dados` no microfone vivo mais novo, se houver (com a trava da plataforma: um
    /// fluxo solto ao mesmo tempo em outra thread não é tocado). false sem microfone.
    bool capturar(std::span<const float> dados);
    /// Quantos fluxos estão vivos.
    std::size_t vivos();
    /// Quantos laços servidos estão vivos (cada um é uma conexão com o servidor).
    std::size_t lacos_vivos();
    /// O dispositivo do último fluxo criado na direção.
    std::optional<std::string> ultimo_aberto(midia::Direcao direcao);

    /// Espera `condicao` valer, olhando-a de novo a cada laço atendido e a cada fluxo ou laço
    /// solto; false quando `limite` (só uma proteção) passa antes. `condicao` roda com uma trava
    /// própria da espera e pode chamar qualquer função da plataforma.
    bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite = std::chrono::seconds(10));

    std::mutex trava;

private:
    friend class FluxoFalso;
    friend class LacoAudioFalso;
    /// Acorda quem espera. Nunca com `trava` tomada.
    void avisar();

    std::vector<FluxoFalso*> fluxos_;
    std::size_t lacos_ = 0;
    std::optional<std::string> ultimo_aberto_[2];
    std::mutex sinal_m_;
    std::condition_variable sinal_;
};

}  // namespace brivo::testes
