#pragma once
// Quando a reprodução de um laço servido apara a fila do servidor de som. Quem serve o laço
// escreve um quadro por tique; se o dispositivo anda mais devagar que o tique (relógios
// diferentes), ou se a fila ganhou um buraco do alto-falante parado, o que espera para tocar
// cresce e não desce mais sozinho. A decisão olha só a profundidade medida da fila (o que falta
// tocar, pela última hora do servidor, descontado o que tocou desde ela), nunca o ritmo dos
// pedidos do servidor: com a máquina carregada os pedidos chegam atrasados e a fila não está cheia.
// O contrário, o dispositivo mais rápido que o tique, esvazia a fila devagar até o alto-falante
// ficar sem som: a recarga pede então um quadro a mais a quem serve o laço.
// Um excesso grande (a grade que recupera um tique parado escreve vários quadros de uma vez sobre
// uma fila que já voltou ao alvo, e sem tempo real isso se repete) sai de uma vez no fim da janela
// em que ficou em todas as medidas. A deriva nunca chega lá: em regime, só o meio quadro por janela.
// Puras: os testes as alimentam com profundidades inventadas.

#include <chrono>
#include <cstddef>
#include <optional>

namespace brivo::plataforma {

class AparoReproducao {
public:
    using duracao = std::chrono::microseconds;

    /// O aparo depressa: se a menor medida da janela passa de `alvo + excesso`, a fila desce ao
    /// `alvo` no máximo `teto` de uma vez, no lugar do `teto` comum.
    struct Depressa {
        duracao excesso;
        duracao teto;
    };

    /// Uma janela é feita de `medidas_por_janela` medidas. Se a menor delas passa de
    /// `alvo + folga`, a fila desce de volta ao `alvo`, no máximo `teto` de uma vez. Com
    /// `depressa`, um excesso grande sai inteiro.
    AparoReproducao(duracao alvo, duracao folga, duracao teto, std::size_t medidas_por_janela,
                    std::optional<Depressa> depressa = std::nullopt);

    /// Uma medida da profundidade, tomada antes de escrever um quadro; nenhuma enquanto o
    /// servidor ainda não deu a sua hora (não conta na janela). Devolve quanto do que vai ser
    /// escrito deve ser jogado fora (zero quase sempre; mais que um quadro só no aparo depressa,
    /// e quem escreve o tira aos poucos). A janela recomeça depois de cada
    /// decisão: as medidas de antes de um aparo não valem depois dele.
    duracao medir(std::optional<duracao> profundidade);

    duracao alvo() const { return alvo_; }

private:
    duracao alvo_;
    duracao folga_;
    duracao teto_;
    std::size_t medidas_por_janela_;
    std::optional<Depressa> depressa_;
    std::size_t medidas_ = 0;
    duracao menor_ = duracao::max();

    void recomecar();
};

/// Quando a reprodução de um laço servido pede um quadro a mais: a fila medida abaixo de
/// `alvo - folga` em `medidas_seguidas` medidas seguidas. Mais curto que a janela do aparo: abaixo
/// do alvo o servidor logo pede mais que um quadro, e o que se escreve além do quadro é silêncio.
/// Mais de uma medida, porque um tique atrasado baixa a medida por um instante, e o que ele
/// atrasou ainda vem.
class RecargaReproducao {
public:
    using duracao = std::chrono::microseconds;

    RecargaReproducao(duracao alvo, duracao folga, std::size_t medidas_seguidas);

    /// Uma medida da profundidade, tomada antes de escrever um quadro; nenhuma enquanto o
    /// servidor ainda não deu a sua hora (não conta, nem interrompe a sequência). true: escrever
    /// um quadro a mais agora. A contagem recomeça depois de cada quadro a mais.
    bool medir(std::optional<duracao> profundidade);

private:
    duracao limite_;
    std::size_t medidas_seguidas_;
    std::size_t abaixo_ = 0;
};

}  // namespace brivo::plataforma
