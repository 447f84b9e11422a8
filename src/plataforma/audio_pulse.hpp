#pragma once
// A plataforma de áudio sobre a libpulse (API assíncrona com main loop em thread nossa, ou na
// thread de quem serve um laço). Fala com o PulseAudio e com o PipeWire (pelo pipewire-pulse),
// que é o que um desktop Debian roda. A conexão comum é feita na primeira necessidade e refeita
// quando o servidor cai; sem servidor, as listas vêm vazias e não há padrão. Cada fluxo segura
// a conexão em que nasceu (a captura fora de um laço tem uma só sua, e cada laço servido
// também), então a biblioteca só fecha depois do último fluxo.

#include "midia/plataforma_audio.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace brivo::plataforma {

class AudioPulse final : public midia::PlataformaAudio {
public:
    explicit AudioPulse(std::string nome_aplicativo);
    ~AudioPulse() override;

    std::optional<std::vector<midia::Dispositivo>> dispositivos(midia::Direcao direcao) override;
    std::optional<midia::Dispositivo> dispositivo_padrao(midia::Direcao direcao) override;
    nucleo::Resultado<midia::ConfiguracaoFluxo> configuracao_padrao(const midia::Dispositivo& dispositivo,
                                                                    midia::Direcao direcao) override;
    /// Uma conexão só do laço, servida pela thread de quem o usa.
    std::shared_ptr<midia::LacoAudio> criar_laco() override;
    nucleo::Resultado<std::unique_ptr<midia::FluxoAudio>, midia::ErroFluxo> criar_fluxo(
        const midia::Dispositivo& dispositivo, midia::Direcao direcao, const midia::ConfiguracaoFluxo& configuracao,
        std::shared_ptr<midia::RetornosFluxo> retornos, midia::LacoAudio* laco) override;
    /// Pelo RealtimeKit (plataforma/tempo_real_rtkit.hpp), em até meio segundo.
    void pedir_tempo_real() override;

    struct Conexao;

private:
    /// A conexão pronta, refeita quando a anterior caiu; nula sem servidor.
    std::shared_ptr<Conexao> conexao();

    std::string nome_aplicativo_;
    std::mutex m_;
    std::shared_ptr<Conexao> conexao_;
};

}  // namespace brivo::plataforma
