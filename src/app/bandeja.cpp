#include "app/bandeja.hpp"

#include "nucleo/texto.hpp"

#include <fmt/format.h>

namespace brivo::app {

std::string compor_dica_bandeja(std::string_view situacao, const std::optional<std::string>& detalhe) {
    // O separador é espaço, U+00B7 (ponto médio) e espaço.
    if (situacao == "desconectado") return "Brivo Tui \u00b7 sem registro na central";
    // O detalhe é o nome de quem liga (o nome de exibição SIP, de fora): cortado e limpo.
    const auto nome = [&] { return nucleo::limpar_para_exibir(*detalhe, limite_detalhe_dica); };
    if (situacao == "em_chamada")
        return detalhe ? fmt::format("Brivo Tui \u00b7 em chamada com {}", nome())
                       : std::string("Brivo Tui \u00b7 em chamada");
    if (situacao == "tocando")
        return detalhe ? fmt::format("Brivo Tui \u00b7 chamada de {}", nome())
                       : std::string("Brivo Tui \u00b7 chamada recebida");
    return "Brivo Tui \u00b7 dispon\u00edvel";
}

}  // namespace brivo::app
