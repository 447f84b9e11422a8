#pragma once
// A reprodução: Quadro a 8000 Hz postos na fila tocam no alto-falante, convertidos para a taxa
// do dispositivo e copiados para todos os canais. O que espera pelo alto-falante é limitado
// (por padrão 200 ms): o relógio da rede e o do dispositivo andam diferente, e sem limite a
// latência cresceria ao longo de uma chamada longa; além dele, o mais antigo é descartado.

#include "midia/plataforma_audio.hpp"
#include "midia/quadro.hpp"
#include "nucleo/resultado.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brivo::midia {

namespace detalhe {
struct FilaReproducao;
}

/// A ponta que põe Quadro na fila de reprodução (um só produtor, fora da thread de áudio).
class EmissorQuadros {
public:
    explicit EmissorQuadros(std::shared_ptr<detalhe::FilaReproducao> fila);
    EmissorQuadros(EmissorQuadros&&) noexcept = default;
    EmissorQuadros& operator=(EmissorQuadros&&) noexcept = default;
    ~EmissorQuadros();

    /// Nunca espera. false quando o fluxo já foi solto (o quadro é descartado).
    bool enviar(Quadro quadro);
    /// Amostras a 8000 Hz que ainda esperam pelo alto-falante (leitura barata, aproximada).
    std::size_t pendentes() const;
    /// Amostras a 8000 Hz que a reprodução jogou fora sem tocar, para a fila do servidor de som
    /// voltar à profundidade alvo (leitura barata, aproximada).
    std::uint64_t aparadas() const;

private:
    std::shared_ptr<detalhe::FilaReproducao> fila_;
};

/// Enquanto existir, o alto-falante toca o que chega. Soltá-lo (em qualquer thread) solta
/// primeiro o emissor e depois para o fluxo; o que ainda esperava não toca mais.
struct Reprodutor {
    std::unique_ptr<FluxoAudio> fluxo;
    EmissorQuadros emissor;

    std::size_t pendentes() const { return emissor.pendentes(); }
    std::uint64_t aparadas() const { return emissor.aparadas(); }
};

inline constexpr std::chrono::milliseconds atraso_maximo_saida{200};

/// Abre e inicia a reprodução no dispositivo de nome `nome` (o padrão quando falta, está em
/// branco ou não existe), no `laco` dado ou numa thread da plataforma. `atraso_maximo` limita
/// o que espera pelo alto-falante. Bloqueia o tempo que o servidor levar para abrir o
/// dispositivo. Falha com a frase que a interface mostra ("Nenhuma saída de áudio disponível.", ...).
nucleo::Resultado<Reprodutor> abrir_saida_audio(PlataformaAudio& plataforma,
                                                const std::optional<std::string>& nome,
                                                std::chrono::milliseconds atraso_maximo = atraso_maximo_saida,
                                                LacoAudio* laco = nullptr);

}  // namespace brivo::midia
