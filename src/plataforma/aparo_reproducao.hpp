#pragma once
// Quando a reprodução de um laço servido apara a fila do servidor de som. Quem serve o laço
// escreve um quadro por tique; se o dispositivo anda mais devagar que o tique (relógios
// diferentes), ou se a fila ganhou um buraco do alto-falante parado, o que espera para tocar
// cresce e não desce mais sozinho. A decisão olha só a profundidade medida da fila (o que falta
// tocar, pela última hora do servidor, descontado o que tocou desde ela), nunca o ritmo dos
// pedidos do servidor: com a máquina carregada os pedidos chegam atrasados e a fila não está cheia.
// Pura: os testes a alimentam com profundidades inventadas.

#include <chrono>
#include <cstddef>
#include <optional>

namespace brivo::plataforma {

class AparoReproducao {
public:
    using duracao = std::chrono::microseconds;

    /// Uma janela é feita de `medidas_por_janela` medidas. Se a menor delas passa de
    /// `alvo + folga`, a fila desce de volta ao `alvo`, no máximo `teto` de uma vez.
    AparoReproducao(duracao alvo, duracao folga, duracao teto, std::size_t medidas_por_janela);

    /// Uma medida da profundidade, tomada antes de escrever um quadro; nenhuma enquanto o
    /// servidor ainda não deu a sua hora (não conta na janela). Devolve quanto do quadro que vai
    /// ser escrito deve ser jogado fora (zero quase sempre). A janela recomeça depois de cada
    /// decisão: as medidas de antes de um aparo não valem depois dele.
    duracao medir(std::optional<duracao> profundidade);

    duracao alvo() const { return alvo_; }

private:
    duracao alvo_;
    duracao folga_;
    duracao teto_;
    std::size_t medidas_por_janela_;
    std::size_t medidas_ = 0;
    duracao menor_ = duracao::max();
};

}  // namespace brivo::plataforma
