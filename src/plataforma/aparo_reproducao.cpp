#include "plataforma/aparo_reproducao.hpp"

#include <algorithm>

namespace brivo::plataforma {

AparoReproducao::AparoReproducao(duracao alvo, duracao folga, duracao teto, std::size_t medidas_por_janela,
                                 std::optional<Depressa> depressa)
    : alvo_(alvo), folga_(folga), teto_(teto), medidas_por_janela_(std::max<std::size_t>(medidas_por_janela, 1)),
      depressa_(depressa) {}

AparoReproducao::duracao AparoReproducao::medir(std::optional<duracao> profundidade) {
    if (!profundidade) return duracao::zero();
    // A menor da janela: um tique que escreve vários quadros de uma vez (a grade recuperando um
    // atraso) e o salto de uma hora nova do servidor só sobem a medida por um instante; o
    // excesso de verdade fica em todas.
    menor_ = std::min(menor_, *profundidade);
    if (++medidas_ < medidas_por_janela_) return duracao::zero();
    const auto menor = menor_;
    recomecar();
    if (menor <= alvo_ + folga_) return duracao::zero();
    // Um excesso grande em toda a janela sai de uma vez (quem escreve o espalha pelos quadros).
    if (depressa_ && menor > alvo_ + depressa_->excesso) return std::min(menor - alvo_, depressa_->teto);
    return std::min(menor - alvo_, teto_);
}

RecargaReproducao::RecargaReproducao(duracao alvo, duracao folga, std::size_t medidas_seguidas)
    : limite_(std::max(alvo - folga, duracao::zero())),
      medidas_seguidas_(std::max<std::size_t>(medidas_seguidas, 1)) {}

void AparoReproducao::recomecar() {
    medidas_ = 0;
    menor_ = duracao::max();
}

bool RecargaReproducao::medir(std::optional<duracao> profundidade) {
    if (!profundidade) return false;
    if (*profundidade >= limite_) {
        abaixo_ = 0;
        return false;
    }
    if (++abaixo_ < medidas_seguidas_) return false;
    abaixo_ = 0;
    return true;
}

}  // namespace brivo::plataforma
