#pragma once
// O ícone da bandeja visto pelo núcleo: só a dica (tooltip). O ícone, o menu e os cliques
// são da camada de plataforma, que implementa esta interface quando o ícone existe.

#include "nucleo/resultado.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::app {

/// Id do ícone da bandeja; `tray_situacao` procura o ícone por ele.
inline constexpr std::string_view id_icone_bandeja = "brivo-tui";

class Bandeja {
public:
    virtual ~Bandeja() = default;
    /// Troca a dica do ícone. Chamada na thread principal; a falha é o texto da plataforma.
    virtual nucleo::Resultado<void> definir_dica(std::string_view texto) = 0;
};

/// Caracteres do detalhe na dica, como os do nome na notificação da página: a dica do desktop não
/// quebra linha, e um nome de exibição SIP pode ter quase 16 KB.
inline constexpr std::size_t limite_detalhe_dica = 80;

/// A dica do ícone para a situação que a página informa. `detalhe` presente entra, mesmo vazio,
/// nas situações que o usam, limpo e cortado (nucleo::limpar_para_exibir).
std::string compor_dica_bandeja(std::string_view situacao, const std::optional<std::string>& detalhe);

}  // namespace brivo::app
