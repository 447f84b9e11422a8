#pragma once
// A captura: um microfone vira uma fila de Quadro de 160 amostras a 8000 Hz, um a cada 20 ms,
// qualquer que seja a taxa, o número de canais e o formato do dispositivo.

#include "midia/plataforma_audio.hpp"
#include "midia/quadro.hpp"
#include "nucleo/resultado.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace brivo::midia {

namespace detalhe {
struct FilaCaptura;
}

/// A ponta que lê a fila de captura (um só consumidor, em qualquer thread fora do áudio).
/// A fila fecha quando o fluxo é solto.
class ReceptorQuadros {
public:
    explicit ReceptorQuadros(std::shared_ptr<detalhe::FilaCaptura> fila);
    ReceptorQuadros(ReceptorQuadros&&) noexcept = default;
    ReceptorQuadros& operator=(ReceptorQuadros&&) noexcept = default;
    ~ReceptorQuadros();

    /// Fora de um laço servido: bloqueia até um Quadro chegar, a fila fechar ou `limite`
    /// passar. nullopt no prazo vencido e na fila fechada; `fechado()` distingue os dois. Num laço
    /// servido quem o serve lê com `tentar_receber` logo depois de atendê-lo.
    std::optional<Quadro> receber_bloqueante(std::chrono::steady_clock::duration limite);
    std::optional<Quadro> tentar_receber();
    /// A fila fechou e não há mais nada nela.
    bool fechado() const;
    /// Amostras (a 8000 Hz) do quadro que ainda se completa: o que a captura já entregou além
    /// do último quadro inteiro.
    std::size_t parcial() const;
    /// Amostras (a 8000 Hz) do maior pedaço que a captura trouxe desde a última vez que isto
    /// foi perguntado.
    std::size_t maior_pedaco();
    /// Pede que as `amostras` mais antigas do quadro que ainda se completa (no máximo todas as
    /// que ele tem) saiam antes do próximo pedaço, se forem silêncio: o quadro fica pronto esse
    /// tanto mais tarde. `parcial` diz depois se saíram.
    void adiar_quadro(std::size_t amostras);

private:
    std::shared_ptr<detalhe::FilaCaptura> fila_;
};

/// Enquanto existir, o microfone captura. Soltá-la (em qualquer thread) para o fluxo.
struct Captura {
    std::unique_ptr<FluxoAudio> fluxo;
    ReceptorQuadros receptor;
};

/// Abre e inicia a captura do dispositivo de nome `nome` (o padrão quando falta, está em
/// branco ou não existe), no `laco` dado ou numa thread da plataforma. Bloqueia o tempo que o
/// servidor levar para abrir o dispositivo. Falha com a frase que a interface mostra
/// ("Nenhum microfone disponível.", ...).
nucleo::Resultado<Captura> abrir_captura_audio(PlataformaAudio& plataforma,
                                               const std::optional<std::string>& nome,
                                               LacoAudio* laco = nullptr);

}  // namespace brivo::midia
