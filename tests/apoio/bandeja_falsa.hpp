#pragma once
// Bandeja em memória: guarda cada dica pedida e pode falhar com um texto dado.

#include "app/bandeja.hpp"

#include <optional>
#include <string>
#include <vector>

namespace brivo::testes {

class BandejaFalsa final : public app::Bandeja {
public:
    nucleo::Resultado<void> definir_dica(std::string_view texto) override {
        if (falha_) return nucleo::falha(*falha_);
        dicas.emplace_back(texto);
        return {};
    }
    void falhar_com(std::string texto) { falha_ = std::move(texto); }

    std::vector<std::string> dicas;

private:
    std::optional<std::string> falha_;
};

}  // namespace brivo::testes
